// Overlapped block motion compensation decoded from written P-VOPs and
// checked against the standard's OBMC formula (7.6.6) computed here.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "end2end/EndToEnd.h"

namespace m4v {
namespace test {
namespace {

enum Kind { kInter1, kInter4, kSkipped, kIntra };

struct MbPlan {
    Kind kind;
    std::array<std::array<int, 2>, 4> mv;  // half-sample vectors, blocks 0..3
};

struct Layout {
    int mbWidth;
    int mbHeight;
    std::vector<MbPlan> mbs;
    const MbPlan& At(int r, int c) const { return mbs[r * mbWidth + c]; }
};

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Median prediction of one block vector (7.6.5) with every macroblock of the
// VOP available (no video packets).
std::array<int, 2> Predict(const Layout& l, const std::vector<std::array<std::array<int, 2>, 4>>& mv, int r, int c,
                           int block) {
    struct Candidate {
        int dr, dc, blk;  // dr = dc = 0: current macroblock
    };
    static const Candidate table[4][3] = {
        {{0, -1, 1}, {-1, 0, 2}, {-1, 1, 2}},
        {{0, 0, 0}, {-1, 0, 3}, {-1, 1, 2}},
        {{0, -1, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    std::array<int, 2> out{0, 0};
    for (int comp = 0; comp < 2; ++comp) {
        int values[3];
        bool ok[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const Candidate& cd = table[block][k];
            const int rr = r + cd.dr;
            const int cc = c + cd.dc;
            const bool inside = rr >= 0 && cc >= 0 && cc < l.mbWidth && !(cd.dr == -1 && cd.dc == 1 && c == l.mbWidth - 1);
            ok[k] = inside;
            values[k] = inside ? mv[rr * l.mbWidth + cc][cd.blk][comp] : 0;
            count += inside;
        }
        if (count == 0) {
            out[comp] = 0;
        } else if (count == 1) {
            for (int k = 0; k < 3; ++k)
                if (ok[k]) out[comp] = values[k];
        } else {
            out[comp] = Median(values[0], values[1], values[2]);  // unavailable ones are 0
        }
    }
    return out;
}

std::vector<uint8_t> WritePVop(const VolParams& vol, const VopParams& vop, const Layout& l, std::mt19937& rng) {
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    std::vector<std::array<std::array<int, 2>, 4>> mv(l.mbs.size());
    std::uniform_int_distribution<int> dc(-8, 8);
    for (int r = 0; r < l.mbHeight; ++r) {
        for (int c = 0; c < l.mbWidth; ++c) {
            const MbPlan& p = l.At(r, c);
            auto& cur = mv[r * l.mbWidth + c];
            cur = {};
            if (p.kind == kSkipped) {
                w.PutBit(1);
                continue;
            }
            w.PutBit(0);
            if (p.kind == kIntra) {
                WriteInterMcbpc(w, 3, 0);
                w.PutBit(0);      // ac_pred_flag
                WriteCbpy(w, 0);  // no luminance block coded
                for (int b = 0; b < 6; ++b) WriteIntraDc(w, dc(rng), b >= 4);
                continue;
            }
            WriteInterMcbpc(w, p.kind == kInter4 ? 2 : 0, 0);
            WriteCbpy(w, 15);  // inter cbpy 0
            const int blocks = p.kind == kInter4 ? 4 : 1;
            for (int b = 0; b < blocks; ++b) {
                const auto pred = Predict(l, mv, r, c, b);
                WriteVectorDifference(w, VectorDifference(pred[0], p.mv[b][0], vop.fcodeForward),
                                      VectorDifference(pred[1], p.mv[b][1], vop.fcodeForward), vop.fcodeForward);
                cur[b] = p.mv[b];
                if (p.kind == kInter1) cur = {p.mv[0], p.mv[0], p.mv[0], p.mv[0]};
            }
        }
    }
    FinishVop(w);
    return w.Bytes();
}

// Luminance of one 8x8 block by OBMC with the weights of 7.6.6.
void ModelObmcBlock(const Picture& ref, Picture& out, const Layout& l, int r, int c, int k, int rnd) {
    static const int w0[8][8] = {{4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4}};
    static const int w1[8][8] = {{2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2}};
    static const int w2[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
    auto vectors = [&](int rr, int cc) {
        const MbPlan& p = l.At(rr, cc);
        std::array<std::array<int, 2>, 4> v{};
        if (p.kind == kInter1) v = {p.mv[0], p.mv[0], p.mv[0], p.mv[0]};
        if (p.kind == kInter4) v = p.mv;
        return v;
    };
    auto interAt = [&](int rr, int cc) {
        return rr >= 0 && cc >= 0 && cc < l.mbWidth && l.At(rr, cc).kind != kIntra;
    };
    const auto own = vectors(r, c);
    // Sources per block: left, right, above, below (table of 7.6.6).
    std::array<int, 2> left, right, above, below;
    const bool hasLeft = interAt(r, c - 1), hasRight = interAt(r, c + 1), hasAbove = interAt(r - 1, c);
    switch (k) {
        case 0:
            left = hasLeft ? vectors(r, c - 1)[1] : own[0];
            right = own[1];
            above = hasAbove ? vectors(r - 1, c)[2] : own[0];
            below = own[2];
            break;
        case 1:
            left = own[0];
            right = hasRight ? vectors(r, c + 1)[0] : own[1];
            above = hasAbove ? vectors(r - 1, c)[3] : own[1];
            below = own[3];
            break;
        case 2:
            left = hasLeft ? vectors(r, c - 1)[3] : own[2];
            right = own[3];
            above = own[0];
            below = own[2];
            break;
        default:
            left = own[2];
            right = hasRight ? vectors(r, c + 1)[2] : own[3];
            above = own[1];
            below = own[3];
            break;
    }
    const int bx = 16 * c + 8 * (k & 1);
    const int by = 16 * r + 8 * (k >> 1);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const auto& h = x < 4 ? left : right;
            const auto& v = y < 4 ? above : below;
            const int p0 = HalfSample(ref, 0, bx + x, by + y, own[k][0], own[k][1], rnd);
            const int p1 = HalfSample(ref, 0, bx + x, by + y, h[0], h[1], rnd);
            const int p2 = HalfSample(ref, 0, bx + x, by + y, v[0], v[1], rnd);
            out.Set(0, bx + x, by + y, (w0[y][x] * p0 + w1[y][x] * p1 + w2[y][x] * p2 + 4) >> 3);
        }
    }
}

void ModelChroma(const Picture& ref, Picture& out, const Layout& l, int r, int c, int rnd) {
    const MbPlan& p = l.At(r, c);
    int cx = 0, cy = 0;
    if (p.kind == kInter1) {
        cx = ChromaComponent1(p.mv[0][0]);
        cy = ChromaComponent1(p.mv[0][1]);
    } else if (p.kind == kInter4) {
        cx = ChromaComponent4(p.mv[0][0] + p.mv[1][0] + p.mv[2][0] + p.mv[3][0]);
        cy = ChromaComponent4(p.mv[0][1] + p.mv[1][1] + p.mv[2][1] + p.mv[3][1]);
    }
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                out.Set(plane, 8 * c + x, 8 * r + y,
                        p.kind == kSkipped ? ref.At(plane, 8 * c + x, 8 * r + y)
                                           : HalfSample(ref, plane, 8 * c + x, 8 * r + y, cx, cy, rnd));
}

struct ObmcCase {
    const char* name;
    int rounding;
    Layout layout;
};

Layout MixedLayout() {
    auto one = [](int x, int y) { return MbPlan{kInter1, {{{x, y}, {x, y}, {x, y}, {x, y}}}}; };
    auto four = [](std::array<std::array<int, 2>, 4> v) { return MbPlan{kInter4, v}; };
    const MbPlan skip{kSkipped, {}};
    const MbPlan intra{kIntra, {}};
    return Layout{4,
                  3,
                  {one(3, -2), four({{{1, 1}, {-4, 2}, {5, -3}, {0, 6}}}), skip, one(-5, 4),
                   intra, one(2, 2), one(0, -3), four({{{-2, -7}, {3, 0}, {1, 5}, {-6, -1}}}),
                   skip, four({{{7, 3}, {-1, -1}, {2, -5}, {4, 4}}}), intra, one(7, 1)}};
}

class Obmc : public ::testing::TestWithParam<ObmcCase> {};

TEST_P(Obmc, MatchesOverlappedPredictionFormula) {
    const ObmcCase& tc = GetParam();
    std::mt19937 rng(1234);
    VolParams vol;
    vol.width = 16 * tc.layout.mbWidth;
    vol.height = 16 * tc.layout.mbHeight;
    vol.obmcDisable = 0;

    BitWriter first;
    WriteStreamHeaders(first);
    WriteVol(first, vol);
    VopParams iv;
    iv.quant = 4;
    WriteTexturedIntraVop(first, vol, iv, rng);

    TestDecoder dec(0);
    ASSERT_EQ(dec.Decode(first.Bytes()), 1);
    const Picture ref = dec.Last();

    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = 1;
    pv.roundingType = tc.rounding;
    pv.quant = 4;
    ASSERT_EQ(dec.Decode(WritePVop(vol, pv, tc.layout, rng)), 1);
    const Picture& got = dec.Last();

    Picture want = got;
    for (int r = 0; r < tc.layout.mbHeight; ++r) {
        for (int c = 0; c < tc.layout.mbWidth; ++c) {
            if (tc.layout.At(r, c).kind == kIntra) continue;
            for (int k = 0; k < 4; ++k) ModelObmcBlock(ref, want, tc.layout, r, c, k, tc.rounding);
            ModelChroma(ref, want, tc.layout, r, c, tc.rounding);
        }
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? vol.width / 2 : vol.width;
        const int h = plane ? vol.height / 2 : vol.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(got.At(plane, x, y), want.At(plane, x, y)) << "plane " << plane << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Obmc,
                         ::testing::Values(ObmcCase{"MixedRounding0", 0, MixedLayout()},
                                           ObmcCase{"MixedRounding1", 1, MixedLayout()}),
                         [](const ::testing::TestParamInfo<ObmcCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace test
}  // namespace m4v
