// GMC S-VOPs written bit by bit and decoded through the exported class,
// checked against the warping model of ISO/IEC 14496-2 7.8 and, for a few
// streams, against the peer decoder.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "end2end/IntraVopWriter.h"
#include "end2end/PeerDecoder.h"
#include "end2end/PredictionModel.h"
#include "end2end/VopWriter.h"
#include "end2end/WarpModel.h"

namespace m4v {
namespace test {
namespace {

using Vec = std::array<int, 2>;

enum Kind { kSkip, kGmc, kInter, kIntra };

struct MbPlan {
    Kind kind;
    int mbType;                  // mb_type of mcbpc (unused when skipped)
    int dquant;                  // dquant code of mb_type 1 and 4
    std::array<Vec, 4> mv;       // targets of ordinary inter macroblocks; mv[0] unless mb_type 2
    std::array<int, 6> levels;   // DC level of each coded inter block, 0 = not coded
    int dctType;                 // interlaced VOLs: field DCT of the luminance residual
};

struct Layout {
    int mbWidth;
    int mbHeight;
    std::vector<MbPlan> mbs;
    std::vector<int> packetStarts = {};  // first macroblock of each video packet after the first (combined mode)
    std::vector<int> packetQuant = {};   // its quant_scale
    std::vector<int> packetHec = {};     // its header_extension_code

    int PacketOf(int index) const {
        int p = 0;
        for (int start : packetStarts) p += index >= start;
        return p;
    }
};

// Vectors of every macroblock as the decoder keeps them, and the vector
// differences written for the ordinary inter macroblocks.
struct VopVectors {
    std::vector<std::array<Vec, 4>> mv;
    std::vector<std::vector<Vec>> differences;
};

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Vector prediction of one block (7.6.5); candidates of earlier video
// packets are not available.
Vec PredictVector(const Layout& l, const std::vector<std::array<Vec, 4>>& mv, int r, int c, int block) {
    struct Candidate {
        int dr, dc, blk;
    };
    static const Candidate table[4][3] = {
        {{0, -1, 1}, {-1, 0, 2}, {-1, 1, 2}},
        {{0, 0, 0}, {-1, 0, 3}, {-1, 1, 2}},
        {{0, -1, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    Vec out{0, 0};
    for (int comp = 0; comp < 2; ++comp) {
        int values[3] = {0, 0, 0};
        int count = 0, last = 0;
        for (int k = 0; k < 3; ++k) {
            const Candidate& cd = table[block][k];
            const int rr = r + cd.dr, cc = c + cd.dc;
            if (rr < 0 || cc < 0 || cc >= l.mbWidth) continue;
            if (l.PacketOf(rr * l.mbWidth + cc) != l.PacketOf(r * l.mbWidth + c)) continue;
            values[k] = mv[rr * l.mbWidth + cc][cd.blk][comp];
            last = values[k];
            ++count;
        }
        out[comp] = count == 0 ? 0 : (count == 1 ? last : Median(values[0], values[1], values[2]));
    }
    return out;
}

VopVectors DeriveVectors(const Layout& l, const WarpModel& m, int fcode) {
    VopVectors v;
    v.mv.resize(l.mbs.size());
    v.differences.resize(l.mbs.size());
    for (int r = 0; r < l.mbHeight; ++r) {
        for (int c = 0; c < l.mbWidth; ++c) {
            const int i = r * l.mbWidth + c;
            const MbPlan& p = l.mbs[i];
            auto& cur = v.mv[i];
            cur = {};
            if (p.kind == kSkip || p.kind == kGmc) {
                Vec g;
                m.GmcVector(16 * c, 16 * r, g[0], g[1]);
                cur = {g, g, g, g};
            } else if (p.kind == kInter) {
                const int blocks = p.mbType == 2 ? 4 : 1;
                for (int b = 0; b < blocks; ++b) {
                    const Vec pred = PredictVector(l, v.mv, r, c, b);
                    const Vec target = p.mv[b];
                    v.differences[i].push_back(
                        {VectorDifference(pred[0], target[0], fcode), VectorDifference(pred[1], target[1], fcode)});
                    cur[b] = target;
                }
                if (blocks == 1) cur = {p.mv[0], p.mv[0], p.mv[0], p.mv[0]};
            }
        }
    }
    return v;
}

int Cbpc(const MbPlan& p) { return (p.levels[4] != 0) * 2 + (p.levels[5] != 0); }
int Cbpy(const MbPlan& p) {
    return (p.levels[0] != 0) * 8 + (p.levels[1] != 0) * 4 + (p.levels[2] != 0) * 2 + (p.levels[3] != 0);
}

void WriteBlocks(BitWriter& w, const MbPlan& p) {
    if (p.kind == kIntra) return;
    for (int b = 0; b < 6; ++b)
        if (p.levels[b]) WriteTcoefEscape3(w, 1, 0, p.levels[b]);
}

void WriteIntraDcs(BitWriter& w) {
    for (int b = 0; b < 6; ++b) WriteIntraDc(w, 0, b >= 4);
}

// Video packet header of a P- or S-VOP; with header_extension_code 1 it
// repeats the VOP's time, type, intra_dc_vlc_thr, trajectory and fcode.
void WritePacketHeader(BitWriter& w, const VolParams& vol, const VopParams& vop, int macroblockNumber, int mbCount,
                       int quantScale, int hec) {
    w.PutBit(0);
    w.Align(1);
    w.Put(1, 16 + vop.fcodeForward);
    w.Put(macroblockNumber, BitsFor(mbCount));
    w.Put(quantScale, 5);
    w.PutBit(hec);
    if (!hec) return;
    for (int i = 0; i < vop.moduloTimeBase; ++i) w.PutBit(1);
    w.PutBit(0);
    w.PutBit(1);
    w.Put(vop.timeIncrement, BitsFor(vol.timeResolution));
    w.PutBit(1);
    w.Put(vop.codingType, 2);
    w.Put(vop.intraDcVlcThr, 3);
    if (vop.codingType == 3 && vol.spriteEnable == 2) {
        for (int i = 0; i < vol.warpingPoints; ++i) {
            WriteWarpingCode(w, vop.du[i]);
            w.PutBit(1);
            WriteWarpingCode(w, vop.dv[i]);
            w.PutBit(1);
        }
    }
    w.Put(vop.fcodeForward, 3);
}

// Macroblock data of a GMC S-VOP (or of a P-VOP), in the VOL's layout;
// intra macroblocks carry zero DC differentials and no coefficients.
void WriteMacroblocks(BitWriter& w, const VolParams& vol, const VopParams& vop, const Layout& l, const VopVectors& v) {
    const int fcode = vop.fcodeForward;
    const bool partitioned = vol.dataPartitioned;
    const bool sVop = vop.codingType == 3;
    const bool interlaced = vol.interlaced;
    auto header = [&](const MbPlan& p, size_t i, bool withTail) {
        w.PutBit(0);
        WriteInterMcbpc(w, p.mbType, p.kind == kIntra ? 0 : Cbpc(p));
        if (sVop && p.mbType < 2) w.PutBit(p.kind == kGmc);
        if (withTail) {
            if (p.kind == kIntra) w.PutBit(0);  // ac_pred_flag
            WriteCbpy(w, p.kind == kIntra ? 0 : 15 - Cbpy(p));
            if (p.mbType == 1 || p.mbType == 4) w.Put(p.dquant, 2);
            if (interlaced) {
                if (p.kind == kIntra || Cbpc(p) + Cbpy(p) != 0) w.PutBit(p.dctType);
                if (p.kind == kInter && p.mbType < 2) w.PutBit(0);  // field_prediction
            }
        }
        for (const Vec& d : v.differences[i]) WriteVectorDifference(w, d[0], d[1], fcode);
    };
    if (!partitioned) {
        for (size_t i = 0; i < l.mbs.size(); ++i) {
            const MbPlan& p = l.mbs[i];
            if (p.kind == kSkip) {
                w.PutBit(1);
            } else {
                header(p, i, true);
                if (p.kind == kIntra) WriteIntraDcs(w);
                WriteBlocks(w, p);
            }
            for (size_t k = 0; k < l.packetStarts.size(); ++k)
                if (static_cast<size_t>(l.packetStarts[k]) == i + 1)
                    WritePacketHeader(w, vol, vop, l.packetStarts[k], static_cast<int>(l.mbs.size()), l.packetQuant[k],
                                      l.packetHec[k]);
        }
        return;
    }
    for (size_t i = 0; i < l.mbs.size(); ++i) {
        if (l.mbs[i].kind == kSkip) {
            w.PutBit(1);
        } else {
            header(l.mbs[i], i, false);
        }
    }
    WriteMotionMarker(w);
    for (const MbPlan& p : l.mbs) {
        if (p.kind == kSkip) continue;
        if (p.kind == kIntra) w.PutBit(0);
        WriteCbpy(w, p.kind == kIntra ? 0 : 15 - Cbpy(p));
        if (p.mbType == 1 || p.mbType == 4) w.Put(p.dquant, 2);
        if (p.kind == kIntra) WriteIntraDcs(w);
    }
    for (const MbPlan& p : l.mbs) WriteBlocks(w, p);
}

int NextQuant(int quant, int code) {
    static const int delta[4] = {-1, -2, 1, 2};
    const int q = quant + delta[code];
    return q < 1 ? 1 : (q > 31 ? 31 : q);
}

// Residual of an inter block holding only a DC level (quant_type 0): the
// inverse quantised value over 8, rounded as the inverse DCT rounds it.
int ResidualDc(int quant, int level) {
    const int a = level < 0 ? -level : level;
    const int f = quant * (2 * a + 1) - (quant % 2 == 0 ? 1 : 0);
    EXPECT_NE(f % 8, 4) << "a residual half-way between two integers depends on the inverse DCT";
    return (level < 0 ? (-f + 4) : (f + 4)) >> 3;
}

// An intra block whose DC differential is 0 and whose predictor is 1024.
int IntraFlat(int quant, bool chroma) {
    int s;
    if (chroma) {
        s = quant < 5 ? 8 : (quant < 25 ? (quant + 13) / 2 : quant - 6);
    } else {
        s = quant < 5 ? 8 : (quant < 9 ? 2 * quant : (quant < 25 ? quant + 8 : 2 * quant - 16));
    }
    const int f = (1024 + s / 2) / s * s;
    EXPECT_NE(f % 8, 4) << "a flat intra block half-way between two integers depends on the inverse DCT";
    return (f + 4) >> 3;
}

// Quantiser of each macroblock: the VOP's, changed by dquant and replaced by
// each video packet's quant_scale.
std::vector<int> MacroblockQuants(const Layout& l, int vopQuant) {
    std::vector<int> quants;
    int quant = vopQuant;
    for (size_t i = 0; i < l.mbs.size(); ++i) {
        for (size_t k = 0; k < l.packetStarts.size(); ++k)
            if (static_cast<size_t>(l.packetStarts[k]) == i) quant = l.packetQuant[k];
        const MbPlan& p = l.mbs[i];
        if (p.kind != kSkip && (p.mbType == 1 || p.mbType == 4)) quant = NextQuant(quant, p.dquant);
        quants.push_back(quant);
    }
    return quants;
}

int Clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

int ChromaOf1(int v, bool qpel) {
    if (qpel) v /= 2;
    return (v >> 1) | (v & 1);
}

int ChromaOf4(const std::array<Vec, 4>& mv, int comp, bool qpel) {
    int sum = 0;
    for (const Vec& b : mv) sum += qpel ? b[comp] / 2 : b[comp];
    return ChromaComponent4(sum);
}

// Luminance sample of an ordinary inter block; quarter-sample vectors are
// kept to whole samples by the layouts.
int InterLuma(const Picture& ref, int x, int y, const Vec& v, bool qpel, int rnd) {
    if (!qpel) return HalfSample(ref, 0, x, y, v[0], v[1], rnd);
    EXPECT_TRUE(v[0] % 4 == 0 && v[1] % 4 == 0);
    return ref.At(0, x + v[0] / 4, y + v[1] / 4);
}

Picture ModelVop(const Picture& ref, const Layout& l, const VopVectors& v, const WarpModel& m, int vopQuant,
                 int rnd, bool qpel) {
    Picture out = ref;
    const std::vector<int> quants = MacroblockQuants(l, vopQuant);
    for (int r = 0; r < l.mbHeight; ++r) {
        for (int c = 0; c < l.mbWidth; ++c) {
            const int i = r * l.mbWidth + c;
            const MbPlan& p = l.mbs[i];
            const int quant = quants[i];
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int px = 16 * c + x, py = 16 * r + y;
                    const int block = (y / 8) * 2 + x / 8;
                    int value;
                    if (p.kind == kIntra) {
                        value = IntraFlat(quant, false);
                    } else if (p.kind == kInter) {
                        value = InterLuma(ref, px, py, v.mv[i][block], qpel, rnd);
                    } else {
                        value = m.LumaSample(ref, px, py);
                    }
                    const int coded = p.dctType ? (y & 1) * 2 + x / 8 : block;
                    if (p.kind != kIntra && p.kind != kSkip && p.levels[coded])
                        value = Clip255(value + ResidualDc(quant, p.levels[coded]));
                    if (px < out.width && py < out.height) out.Set(0, px, py, value);
                }
            }
            for (int plane = 1; plane <= 2; ++plane) {
                Vec cv{0, 0};
                if (p.kind == kInter) {
                    for (int comp = 0; comp < 2; ++comp)
                        cv[comp] = p.mbType == 2 ? ChromaOf4(v.mv[i], comp, qpel) : ChromaOf1(v.mv[i][0][comp], qpel);
                }
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const int px = 8 * c + x, py = 8 * r + y;
                        int value;
                        if (p.kind == kIntra) {
                            value = IntraFlat(quant, true);
                        } else if (p.kind == kInter) {
                            value = HalfSample(ref, plane, px, py, cv[0], cv[1], rnd);
                        } else {
                            value = m.ChromaSample(ref, plane, px, py);
                        }
                        const int level = p.levels[3 + plane];
                        if (p.kind != kIntra && p.kind != kSkip && level)
                            value = Clip255(value + ResidualDc(quant, level));
                        if (px < out.width / 2 && py < out.height / 2) out.Set(plane, px, py, value);
                    }
                }
            }
        }
    }
    return out;
}

MbPlan Skip() { return MbPlan{kSkip, 0, 0, {}, {}, 0}; }
MbPlan Global(int mbType, int dquant, std::array<int, 6> levels, int dctType = 0) {
    return MbPlan{kGmc, mbType, dquant, {}, levels, dctType};
}
MbPlan Inter(int mbType, int dquant, std::array<Vec, 4> mv, std::array<int, 6> levels) {
    return MbPlan{kInter, mbType, dquant, mv, levels, 0};
}
MbPlan Intra(int mbType, int dquant) { return MbPlan{kIntra, mbType, dquant, {}, {}, 1}; }

// Nine macroblocks: skipped and coded GMC macroblocks (with and without
// residual and dquant) beside ordinary one- and four-vector macroblocks whose
// vectors are predicted from the GMC vectors, and an intra macroblock.
// Quarter-sample layouts keep the ordinary vectors on whole samples.
Layout MixedLayout(bool qpel) {
    const int u = qpel ? 4 : 1;
    return Layout{3,
                  3,
                  {Skip(), Global(0, 0, {0, 0, 0, 0, 0, 0}),
                   Inter(0, 0, {{{3 * u, -2 * u}}}, {2, 0, 0, 0, -1, 0}),
                   Global(1, 3, {1, 0, 0, -2, 0, 1}), Intra(3, 0),
                   Inter(2, 0, {{{0, u}, {2 * u, -u}, {-u, 3 * u}, {u, -2 * u}}}, {0, 0, 0, 0, 0, 0}),
                   Inter(1, 0, {{{-4 * u, 5 * u}}}, {0, 1, 0, 0, 0, 0}), Skip(), Global(0, 0, {0, 0, 3, 0, -1, 0})}};
}

struct GmcCase {
    std::string name;
    int points;
    int accuracy;
    int rounding;
    int quarterSample;
    int partitioned;
    int fcode;
    int width;
    int height;
    std::array<int, 3> du;
    std::array<int, 3> dv;
};

struct GmcStream {
    VolParams vol;
    VopParams sv;
    Layout layout;
    WarpModel model;
    VopVectors vectors;
    std::vector<uint8_t> first;   // headers and the intra VOP
    std::vector<std::vector<uint8_t>> texturing;  // P-VOPs between them (StreamOptions::texturingVops)
    std::vector<uint8_t> second;  // the S-VOP
};

// How a test stream is made.
struct StreamOptions {
    // The intra VOP is textured (up to three AC coefficients per block) or,
    // for comparisons with the peer, flat per block, which every inverse DCT
    // reconstructs alike.
    bool flatIntra = false;
    int lowDelay = -1;
    bool obmc = false;
    bool interlaced = false;
    bool packets = false;  // combined mode: three video packets, the second with header extension
    // P-VOPs of random four-vector motion without residual between the flat
    // intra VOP and the S-VOP: they blend its blocks into texture that every
    // decoder reconstructs alike, so the warp's rounding shows on every sample.
    int texturingVops = 0;
};

GmcStream MakeStream(const GmcCase& tc, const StreamOptions& o) {
    const bool flatIntra = o.flatIntra;
    GmcStream st;
    st.vol.lowDelay = o.lowDelay;
    st.vol.obmcDisable = !o.obmc;
    st.vol.interlaced = o.interlaced;
    st.vol.width = tc.width;
    st.vol.height = tc.height;
    st.vol.spriteEnable = 2;
    st.vol.warpingPoints = tc.points;
    st.vol.warpingAccuracy = tc.accuracy;
    st.vol.quarterSample = tc.quarterSample;
    st.vol.dataPartitioned = tc.partitioned;
    st.vol.resyncMarkerDisable = tc.partitioned || o.packets ? 0 : 1;

    std::mt19937 rng(77 + tc.points * 4 + tc.accuracy);
    BitWriter first;
    WriteStreamHeaders(first);
    WriteVol(first, st.vol);
    st.first = first.Bytes();
    VopParams iv;
    iv.quant = 4;
    const int count = ((tc.width + 15) / 16) * ((tc.height + 15) / 16);
    const auto intra =
        WriteIntraVopOf(st.vol, iv, RandomIntraContent(count, 12, flatIntra ? 0 : 3, rng), TcoefCode::kVlcEscape);
    st.first.insert(st.first.end(), intra.begin(), intra.end());

    for (int k = 1; k <= o.texturingVops; ++k) {
        VopParams pv;
        pv.codingType = 1;
        pv.timeIncrement = k;
        pv.roundingType = k & 1;
        pv.quant = 4;
        st.texturing.push_back(
            test::WritePVop(st.vol, pv, test::TexturingLayout((tc.width + 15) / 16, (tc.height + 15) / 16, rng)));
    }

    st.sv.codingType = 3;
    st.sv.timeIncrement = 1 + o.texturingVops;
    st.sv.roundingType = tc.rounding;
    st.sv.quant = 8;
    st.sv.fcodeForward = tc.fcode;
    for (int k = 0; k < 3; ++k) {
        st.sv.du[k] = tc.du[k];
        st.sv.dv[k] = tc.dv[k];
    }

    WarpModel& m = st.model;
    m.points = tc.points;
    m.accuracy = tc.accuracy;
    m.rounding = tc.rounding;
    m.quarterSample = tc.quarterSample;
    m.fcode = tc.fcode;
    m.width = m.refW = tc.width;
    m.height = m.refH = tc.height;
    for (int k = 0; k < 3; ++k) {
        m.du[k] = tc.du[k];
        m.dv[k] = tc.dv[k];
    }
    m.Init();

    st.layout = MixedLayout(tc.quarterSample);
    st.layout.mbWidth = (tc.width + 15) / 16;
    st.layout.mbHeight = (tc.height + 15) / 16;
    st.layout.mbs.resize(st.layout.mbWidth * st.layout.mbHeight, Global(0, 0, {0, 0, 0, 0, 0, 0}));
    if (o.packets) {
        st.layout.packetStarts = {4, 6};
        st.layout.packetQuant = {10, 11};
        st.layout.packetHec = {1, 0};
    }
    st.vectors = DeriveVectors(st.layout, m, tc.fcode);

    BitWriter w;
    WriteVopHeader(w, st.vol, st.sv);
    if (o.interlaced) {
        // Field DCT in the GMC macroblocks with residual.
        for (MbPlan& p : st.layout.mbs)
            if (p.kind == kGmc && Cbpy(p) != 0) p.dctType = 1;
    }
    WriteMacroblocks(w, st.vol, st.sv, st.layout, st.vectors);
    FinishVop(w);
    st.second = w.Bytes();
    return st;
}

void PrintTo(const GmcCase& c, std::ostream* os) { *os << c.name; }

void ExpectPicture(const Picture& got, const Picture& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const std::string d = FirstDifference(got, want);
    EXPECT_TRUE(d.empty()) << "decoded vs model: " << d;
}

// What a GMC S-VOP leaves for the B-VOPs after it: every record not coded 0,
// GMC and skipped macroblocks of type 3 with their global motion vector.
void ExpectMacroblockRecords(const DecoderState& state, const Layout& l, const VopVectors& v) {
    for (size_t i = 0; i < l.mbs.size(); ++i) {
        const MacroblockInfo& info = state.mb.info[i];
        const MbPlan& p = l.mbs[i];
        const int type = (p.kind == kSkip || p.kind == kGmc) ? 3 : p.mbType;
        EXPECT_EQ(info.notCoded, 0) << "macroblock " << i;
        EXPECT_EQ(info.mbType, type) << "macroblock " << i;
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(info.mv[b].x, v.mv[i][b][0]) << "macroblock " << i << " block " << b;
            EXPECT_EQ(info.mv[b].y, v.mv[i][b][1]) << "macroblock " << i << " block " << b;
        }
    }
}

class Gmc : public ::testing::TestWithParam<GmcCase> {};

TEST_P(Gmc, MatchesWarpModel) {
    const GmcCase& tc = GetParam();
    const GmcStream st = MakeStream(tc, StreamOptions{});
    TestDecoder dec;
    // The model reads the visible picture clamped at its edge: the VOP-edge
    // padding rule (the peer tests below take the default, aligned one).
    dec.Object().SetPaddingMode(M4VDEC_PADDING_VOP);
    ASSERT_EQ(dec.Decode(st.first), 1);
    const Picture ref = dec.Last();
    ASSERT_EQ(dec.Decode(st.second), 1);
    ExpectPicture(dec.Last(), ModelVop(ref, st.layout, st.vectors, st.model, st.sv.quant, tc.rounding,
                                       tc.quarterSample));
    ExpectMacroblockRecords(dec.State(), st.layout, st.vectors);
}

std::vector<GmcCase> GmcCases() {
    std::vector<GmcCase> cases;
    const std::array<int, 3> du{5, -7, 3}, dv{-3, 4, 6};
    for (int points = 0; points <= 3; ++points)
        for (int accuracy = 0; accuracy <= 3; ++accuracy)
            cases.push_back({"Points" + std::to_string(points) + "Accuracy" + std::to_string(accuracy), points,
                             accuracy, (points + accuracy) & 1, 0, 0, 1, 48, 48, du, dv});
    cases.push_back({"Partitioned2Points", 2, 3, 1, 0, 1, 1, 48, 48, du, dv});
    cases.push_back({"Partitioned3Points", 3, 1, 0, 0, 1, 2, 48, 48, {-9, 6, -4}, {2, -5, 7}});
    cases.push_back({"QuarterSample2Points", 2, 2, 0, 1, 0, 1, 48, 48, du, dv});
    cases.push_back({"QuarterSample3Points", 3, 3, 1, 1, 0, 1, 48, 48, {4, 9, -6}, {-7, -3, 5}});
    cases.push_back({"QuarterSamplePartitioned", 3, 0, 1, 1, 1, 1, 48, 48, du, dv});
    cases.push_back({"ClippedTranslation", 1, 2, 0, 0, 0, 1, 48, 48, {45, 0, 0}, {-38, 0, 0}});
    cases.push_back({"WideTranslation", 1, 3, 1, 0, 0, 2, 48, 48, {45, 0, 0}, {-38, 0, 0}});
    cases.push_back({"PowerOfTwoSize3Points", 3, 2, 1, 0, 0, 1, 64, 32, {-6, 10, 5}, {3, -4, -9}});
    cases.push_back({"StrongAffine", 3, 3, 0, 0, 0, 3, 80, 48, {-20, 60, -30}, {16, 44, -52}});
    cases.push_back({"HalfwayPositions", 2, 2, 0, 0, 0, 1, 48, 32, {-30, 9, 0}, {12, -5, 0}});
    // A picture that is not a whole number of macroblocks: the reference is
    // clamped at its visible edge.
    cases.push_back({"PartialMacroblocks", 3, 3, 1, 0, 0, 1, 40, 40, {7, -5, 4}, {-6, 3, 8}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Trajectories, Gmc, ::testing::ValuesIn(GmcCases()),
                         [](const ::testing::TestParamInfo<GmcCase>& i) { return i.param.name; });

// The peer decoder accepts GMC streams of up to three points in combined
// mode (it conceals data-partitioned S-VOPs); its pictures must equal ours
// sample for sample. At partial macroblocks both predict (warped or not) from
// the decoded samples beyond the visible edge, this decoder by default.
// Decodes the stream (intra VOP, texturing P-VOPs, S-VOP) with this decoder
// and with the peer; every picture must be the same.
void ExpectPeerPictures(const GmcCase& tc, const GmcStream& st) {
    std::vector<std::vector<uint8_t>> units{st.first};
    units.insert(units.end(), st.texturing.begin(), st.texturing.end());
    units.push_back(st.second);
    TestDecoder dec;
    std::vector<Picture> ours;
    std::vector<uint8_t> stream;
    for (const auto& u : units) {
        ASSERT_EQ(dec.Decode(u), 1);
        ours.push_back(dec.Last());
        stream.insert(stream.end(), u.begin(), u.end());
    }
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(stream, tc.width, tc.height, peer, error)) << error;
    ASSERT_EQ(peer.size(), ours.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        const char* what = k == 0 ? "intra VOP" : (k + 1 == ours.size() ? "S-VOP" : "texturing P-VOP");
        EXPECT_EQ(FirstDifference(ours[k], peer[k]), "") << what << " " << k;
    }
}

class GmcPeer : public ::testing::TestWithParam<GmcCase> {};

TEST_P(GmcPeer, MatchesPeerDecoder) {
    const GmcCase& tc = GetParam();
    StreamOptions o{true};
    // Partial macroblocks warp from the samples below and right of the VOP,
    // where the two decoders' texturing P-VOPs differ (see PeerCases).
    o.texturingVops = tc.width % 16 || tc.height % 16 ? 0 : 2;
    ExpectPeerPictures(tc, MakeStream(tc, o));
}

std::vector<GmcCase> PeerCases() {
    return {
        {"Translation", 1, 3, 1, 0, 0, 1, 48, 48, {5, 0, 0}, {-3, 0, 0}},
        {"TwoPoints", 2, 1, 0, 0, 0, 1, 48, 48, {5, -7, 0}, {-3, 4, 0}},
        {"ThreePoints", 3, 2, 1, 0, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}},
        {"NoPoints", 0, 3, 1, 0, 0, 1, 48, 48, {0, 0, 0}, {0, 0, 0}},
        {"HalfwayPositions", 2, 2, 0, 0, 0, 1, 48, 32, {-30, 9, 0}, {12, -5, 0}},
        {"ThreePointsFcode2", 3, 3, 0, 0, 0, 2, 48, 48, {-9, 6, -4}, {2, -5, 7}},
        {"StrongAffine", 3, 1, 1, 0, 0, 3, 80, 48, {-20, 60, -30}, {16, 44, -52}},
        {"ThreePointsQuarterSample", 3, 0, 1, 1, 0, 1, 48, 48, {4, 9, -6}, {-7, -3, 5}},
        // Flat per block: after a P-VOP whose bottom blocks (all below the
        // VOP) predict from beyond the aligned picture, the peer's samples
        // there differ from this decoder's, which the warp then reads.
        {"PartialMacroblocks", 3, 3, 1, 0, 0, 1, 40, 40, {7, -5, 4}, {-6, 3, 8}},
    };
}

INSTANTIATE_TEST_SUITE_P(Streams, GmcPeer, ::testing::ValuesIn(PeerCases()),
                         [](const ::testing::TestParamInfo<GmcCase>& i) { return i.param.name; });


// With OBMC, the ordinary inter macroblocks of an S-VOP are overlapped while
// GMC and skipped macroblocks are warped without overlap; for the overlap of
// a neighbour, a GMC macroblock (type 3) counts as intra, so the neighbour
// uses its own vector in that direction.
TEST(GmcObmc, OrdinaryMacroblocksAreOverlappedGmcOnesAreNot) {
    for (int qpel = 0; qpel <= 1; ++qpel) {
        const GmcCase tc{"Obmc", 3, 2, 1, qpel, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}};
        const GmcStream st = MakeStream(tc, StreamOptions{false, -1, true});
        TestDecoder dec;
        ASSERT_EQ(dec.Decode(st.first), 1);
        const Picture ref = dec.Last();
        ASSERT_EQ(dec.Decode(st.second), 1);

        Picture want = ModelVop(ref, st.layout, st.vectors, st.model, st.sv.quant, tc.rounding, qpel);
        test::PLayout overlap;
        overlap.mbWidth = st.layout.mbWidth;
        overlap.mbHeight = st.layout.mbHeight;
        for (size_t i = 0; i < st.layout.mbs.size(); ++i) {
            const MbPlan& p = st.layout.mbs[i];
            const auto& v = st.vectors.mv[i];
            auto mv = [&](int b) { return test::Mv{v[b][0], v[b][1]}; };
            overlap.mbs.push_back(p.kind != kInter ? test::Intra()
                                                   : (p.mbType == 2 ? test::Four(mv(0), mv(1), mv(2), mv(3))
                                                                    : test::One(v[0][0], v[0][1])));
        }
        test::ModelTools tools;
        tools.width = tc.width;
        tools.height = tc.height;
        tools.obmc = true;
        tools.quarter = qpel;
        tools.rounding = tc.rounding;
        const test::Frame reference = test::Frame::Of(ref);
        test::Frame overlapped(tc.width, tc.height);
        const std::vector<int> quants = MacroblockQuants(st.layout, st.sv.quant);
        for (int r = 0; r < overlap.mbHeight; ++r) {
            for (int c = 0; c < overlap.mbWidth; ++c) {
                const MbPlan& p = st.layout.mbs[r * overlap.mbWidth + c];
                const int quant = quants[r * overlap.mbWidth + c];
                if (p.kind != kInter) continue;
                const auto& stored = overlap.At(r, c).Stored();
                for (int k = 0; k < 4; ++k) {
                    test::ModelObmcBlock(reference, overlapped, overlap, tools, r, c, k, stored, false);
                    const int bx = 16 * c + 8 * (k & 1), by = 16 * r + 8 * (k >> 1);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            int value = overlapped.At(0, bx + x, by + y);
                            if (p.levels[k]) value = Clip255(value + ResidualDc(quant, p.levels[k]));
                            want.Set(0, bx + x, by + y, value);
                        }
                }
            }
        }
        ExpectPicture(dec.Last(), want);
    }
}

// Interlaced VOL: GMC macroblocks read dct_type but no field_prediction, and
// their field-DCT residual interleaves with the warped rows.
TEST(GmcInterlaced, FieldDctResidualOnWarpedMacroblocks) {
    const GmcCase tc{"Interlaced", 2, 3, 0, 0, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}};
    const GmcStream st = MakeStream(tc, StreamOptions{false, -1, false, true});
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(st.first), 1);
    const Picture ref = dec.Last();
    ASSERT_EQ(dec.Decode(st.second), 1);
    ExpectPicture(dec.Last(), ModelVop(ref, st.layout, st.vectors, st.model, st.sv.quant, tc.rounding, false));
    ExpectMacroblockRecords(dec.State(), st.layout, st.vectors);
}

TEST(GmcInterlaced, MatchesPeerDecoder) {
    const GmcCase tc{"Interlaced", 3, 1, 1, 0, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}};
    ExpectPeerPictures(tc, MakeStream(tc, StreamOptions{true, -1, false, true}));
}

// Video packets in a GMC S-VOP: the second one repeats the VOP header with
// the sprite trajectory (header_extension_code 1), the third changes the
// quantiser; vectors are not predicted across packet edges.
TEST(GmcPackets, HeaderExtensionRepeatsTheTrajectory) {
    const GmcCase tc{"Packets", 3, 2, 1, 0, 0, 2, 48, 48, {5, -7, 3}, {-3, 4, 6}};
    StreamOptions o;
    o.packets = true;
    const GmcStream st = MakeStream(tc, o);
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(st.first), 1);
    const Picture ref = dec.Last();
    ASSERT_EQ(dec.Decode(st.second), 1);
    ExpectPicture(dec.Last(), ModelVop(ref, st.layout, st.vectors, st.model, st.sv.quant, tc.rounding, false));
    ExpectMacroblockRecords(dec.State(), st.layout, st.vectors);

    o.flatIntra = true;
    const GmcStream flat = MakeStream(tc, o);
    TestDecoder ours;
    ASSERT_EQ(ours.Decode(flat.first), 1);
    const Picture intra = ours.Last();
    ASSERT_EQ(ours.Decode(flat.second), 1);
    std::vector<uint8_t> stream = flat.first;
    stream.insert(stream.end(), flat.second.begin(), flat.second.end());
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(stream, tc.width, tc.height, peer, error)) << error;
    ASSERT_EQ(peer.size(), 2u);
    EXPECT_EQ(FirstDifference(intra, peer[0]), "") << "intra VOP";
    EXPECT_EQ(FirstDifference(ours.Last(), peer[1]), "") << "S-VOP";
}

// A P-VOP of skipped macroblocks shows its reference.
std::vector<uint8_t> SkippedPVop(const VolParams& vol, int timeIncrement, int mbCount) {
    VopParams pv;
    pv.codingType = 1;
    pv.timeIncrement = timeIncrement;
    BitWriter w;
    WriteVopHeader(w, vol, pv);
    for (int i = 0; i < mbCount; ++i) w.PutBit(1);
    FinishVop(w);
    return w.Bytes();
}

// A GMC S-VOP is an anchor: the next P-VOP predicts from it, except in the
// reference mode objects are constructed with, where P-VOPs after anything
// but an I-VOP keep the reference they had (the intra VOP).
TEST(GmcAnchor, PVopAfterSVop) {
    const GmcCase tc{"Anchor", 2, 1, 0, 0, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}};
    const GmcStream st = MakeStream(tc, StreamOptions{});
    for (unsigned char mode : {0, 1}) {
        TestDecoder dec(mode);
        ASSERT_EQ(dec.Decode(st.first), 1);
        const Picture intra = dec.Last();
        ASSERT_EQ(dec.Decode(st.second), 1);
        const Picture sprite = dec.Last();
        ASSERT_NE(FirstDifference(intra, sprite), "");
        ASSERT_EQ(dec.Decode(SkippedPVop(st.vol, 2, 9)), 1);
        EXPECT_EQ(FirstDifference(dec.Last(), mode == 0 ? sprite : intra), "") << "mode " << int(mode);
    }
}

// An uncoded S-VOP shows the last anchor again, and the next S-VOP warps that.
TEST(GmcAnchor, UncodedSVopRepeatsTheLastAnchor) {
    const GmcCase tc{"Uncoded", 1, 3, 1, 0, 0, 1, 48, 48, {5, 0, 0}, {-3, 0, 0}};
    const GmcStream st = MakeStream(tc, StreamOptions{});
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(st.first), 1);
    ASSERT_EQ(dec.Decode(st.second), 1);
    const Picture first = dec.Last();
    VopParams uncoded = st.sv;
    uncoded.coded = 0;
    uncoded.timeIncrement = 2;
    BitWriter u;
    WriteVopHeader(u, st.vol, uncoded);
    FinishVop(u);
    ASSERT_EQ(dec.Decode(u.Bytes()), 1);
    EXPECT_EQ(FirstDifference(dec.Last(), first), "");
    GmcStream again = st;
    again.sv.timeIncrement = 3;
    BitWriter w;
    WriteVopHeader(w, again.vol, again.sv);
    WriteMacroblocks(w, again.vol, again.sv, again.layout, again.vectors);
    FinishVop(w);
    ASSERT_EQ(dec.Decode(w.Bytes()), 1);
    ExpectPicture(dec.Last(), ModelVop(first, st.layout, st.vectors, st.model, st.sv.quant, tc.rounding, false));
}

// A B-VOP between the intra VOP and a GMC S-VOP: direct macroblocks take the
// S-VOP's records (global motion vectors of GMC and skipped macroblocks,
// which are never co-located skips), beside one forward and one backward
// macroblock.
enum BKindB { kDirect, kForward, kBackward };

struct BMb {
    BKindB kind;
    Vec vector;  // direct: the delta (0, 0 = modb 1); else the vector (first of its row)
};

std::vector<BMb> BLayoutAfterMixed() {
    return {{kDirect, {0, 0}},  {kDirect, {1, -1}}, {kDirect, {0, 0}},
            {kForward, {3, 1}}, {kDirect, {0, 0}},  {kDirect, {0, 0}},
            {kBackward, {-2, 3}}, {kDirect, {0, 0}}, {kDirect, {-2, 0}}};
}

std::vector<uint8_t> WriteBVopAfterGmc(const VolParams& vol, const std::vector<BMb>& mbs) {
    VopParams bv;
    bv.codingType = 2;
    bv.timeIncrement = 1;
    bv.quant = 8;
    BitWriter w;
    WriteVopHeader(w, vol, bv);
    for (const BMb& m : mbs) {
        if (m.kind == kDirect && m.vector == Vec{0, 0}) {
            WriteModb(w, 0);
            continue;
        }
        WriteModb(w, 1);
        WriteBMbType(w, m.kind == kDirect ? 0 : (m.kind == kBackward ? 2 : 3));
        WriteVectorDifference(w, m.vector[0], m.vector[1], 1);
    }
    FinishVop(w);
    return w.Bytes();
}

// Quarter-sample direct macroblocks are predicted as four 8 x 8 blocks, the
// forward and backward ones as one 16 x 16 block.
Picture ModelBVop(const Picture& past, const Picture& future, const Layout& colocated, const VopVectors& colVectors,
                  const std::vector<BMb>& mbs, int trb, int trd, bool qpel) {
    Picture out = past;
    const test::Frame pastFrame = test::Frame::Of(past), futureFrame = test::Frame::Of(future);
    for (int r = 0; r < colocated.mbHeight; ++r) {
        for (int c = 0; c < colocated.mbWidth; ++c) {
            const int i = r * colocated.mbWidth + c;
            const BMb& m = mbs[i];
            std::array<Vec, 4> fwd{}, bwd{};
            bool fourVectors = false;
            if (m.kind == kDirect) {
                const MbPlan& col = colocated.mbs[i];
                fourVectors = col.kind == kInter && col.mbType == 2;
                for (int b = 0; b < 4; ++b) {
                    const Vec mv = colVectors.mv[i][fourVectors ? b : 0];
                    for (int k = 0; k < 2; ++k) {
                        const int d = m.vector[k];
                        fwd[b][k] = trb * mv[k] / trd + d;
                        bwd[b][k] = d != 0 ? fwd[b][k] - mv[k] : (trb - trd) * mv[k] / trd;
                    }
                }
            } else {
                fwd = bwd = {m.vector, m.vector, m.vector, m.vector};
            }
            // Luminance per 8 x 8 block (16 x 16 for the one-vector directions).
            std::array<std::vector<int>, 4> pf, pb;
            const bool blocks = m.kind == kDirect;
            for (int b = 0; b < (blocks ? 4 : 1); ++b) {
                const int bx = 16 * c + (blocks ? 8 * (b & 1) : 0), by = 16 * r + (blocks ? 8 * (b >> 1) : 0);
                const int n = blocks ? 8 : 16;
                pf[b] = test::PredictBlock(pastFrame.planes[0], bx, by, n, test::Mv{fwd[b][0], fwd[b][1]}, 0, qpel);
                pb[b] = test::PredictBlock(futureFrame.planes[0], bx, by, n, test::Mv{bwd[b][0], bwd[b][1]}, 0, qpel);
            }
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int b = blocks ? (y / 8) * 2 + x / 8 : 0;
                    const int at = blocks ? 8 * (y % 8) + x % 8 : 16 * y + x;
                    const int f = pf[b][at], k = pb[b][at];
                    out.Set(0, 16 * c + x, 16 * r + y,
                            m.kind == kForward ? f : (m.kind == kBackward ? k : (f + k + 1) >> 1));
                }
            Vec cf, cb;
            for (int k = 0; k < 2; ++k) {
                cf[k] = fourVectors || (blocks && qpel) ? ChromaOf4(fwd, k, qpel) : ChromaOf1(fwd[0][k], qpel);
                cb[k] = fourVectors || (blocks && qpel) ? ChromaOf4(bwd, k, qpel) : ChromaOf1(bwd[0][k], qpel);
            }
            for (int plane = 1; plane <= 2; ++plane)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const int px = 8 * c + x, py = 8 * r + y;
                        const int f = HalfSample(past, plane, px, py, cf[0], cf[1], 0);
                        const int k = HalfSample(future, plane, px, py, cb[0], cb[1], 0);
                        out.Set(plane, px, py, m.kind == kForward ? f : (m.kind == kBackward ? k : (f + k + 1) >> 1));
                    }
        }
    }
    return out;
}

GmcCase BidirectionalCase() { return {"Bidirectional", 3, 2, 1, 0, 0, 1, 48, 48, {5, -7, 3}, {-3, 4, 6}}; }

// The S-VOP at time 2, the B-VOP at time 1.
std::vector<uint8_t> RetimedSVop(GmcStream& st) {
    st.sv.timeIncrement = 2;
    BitWriter w;
    WriteVopHeader(w, st.vol, st.sv);
    WriteMacroblocks(w, st.vol, st.sv, st.layout, st.vectors);
    FinishVop(w);
    return w.Bytes();
}

GmcCase HalfwayVectorsCase() { return {"HalfwayVectors", 2, 0, 0, 0, 0, 1, 48, 48, {-8, -8, 0}, {-6, 0, 0}}; }
GmcCase QuarterSampleBidirectionalCase() {
    return {"QuarterSample", 3, 3, 0, 1, 0, 1, 48, 48, {7, -6, 4}, {-5, 3, 9}};
}

class GmcBidirectional : public ::testing::TestWithParam<GmcCase> {};

TEST_P(GmcBidirectional, DirectModeUsesGlobalMotionVectors) {
    GmcStream st = MakeStream(GetParam(), StreamOptions{});
    const std::vector<uint8_t> sVop = RetimedSVop(st);
    const std::vector<BMb> bLayout = BLayoutAfterMixed();
    TestDecoder dec;
    ASSERT_EQ(dec.Decode(st.first), 1);
    const Picture past = dec.Last();
    ASSERT_EQ(dec.Decode(sVop), 1);
    const Picture future = dec.Last();
    ExpectPicture(future, ModelVop(past, st.layout, st.vectors, st.model, st.sv.quant, st.sv.roundingType,
                                   GetParam().quarterSample));
    ASSERT_EQ(dec.Decode(WriteBVopAfterGmc(st.vol, bLayout)), 1);
    ExpectPicture(dec.Last(), ModelBVop(past, future, st.layout, st.vectors, bLayout, 1, 2, GetParam().quarterSample));
    // The B-VOP leaves the S-VOP's records as they were.
    ExpectMacroblockRecords(dec.State(), st.layout, st.vectors);
}

INSTANTIATE_TEST_SUITE_P(Trajectories, GmcBidirectional,
                         ::testing::Values(BidirectionalCase(), HalfwayVectorsCase(), QuarterSampleBidirectionalCase()),
                         [](const ::testing::TestParamInfo<GmcCase>& i) { return i.param.name; });

// The second trajectory gives GMC macroblocks mean displacements half-way
// between two vector values (negative halves), which direct mode with a
// delta vector passes on to the backward vector.
class GmcBidirectionalPeer : public ::testing::TestWithParam<GmcCase> {};

TEST_P(GmcBidirectionalPeer, MatchesPeerDecoder) {
    // low_delay 0 tells the peer that B-VOPs follow, so that it shows each
    // picture once.
    GmcStream st = MakeStream(GetParam(), StreamOptions{true, 0});
    const std::vector<uint8_t> sVop = RetimedSVop(st);
    const std::vector<uint8_t> bVop = WriteBVopAfterGmc(st.vol, BLayoutAfterMixed());
    TestDecoder dec;
    std::vector<Picture> ours;
    for (const std::vector<uint8_t>& unit : {st.first, sVop, bVop}) {
        ASSERT_EQ(dec.Decode(unit), 1);
        ours.push_back(dec.Last());
    }
    std::vector<uint8_t> stream = st.first;
    stream.insert(stream.end(), sVop.begin(), sVop.end());
    stream.insert(stream.end(), bVop.begin(), bVop.end());
    std::vector<Picture> peer;
    std::string error;
    ASSERT_TRUE(PeerDecode(stream, 48, 48, peer, error)) << error;
    ASSERT_EQ(peer.size(), 3u);
    // The peer shows display order: intra, B, S.
    EXPECT_EQ(FirstDifference(ours[0], peer[0]), "") << "intra VOP";
    EXPECT_EQ(FirstDifference(ours[2], peer[1]), "") << "B-VOP";
    EXPECT_EQ(FirstDifference(ours[1], peer[2]), "") << "S-VOP";
}

INSTANTIATE_TEST_SUITE_P(Trajectories, GmcBidirectionalPeer,
                         ::testing::Values(BidirectionalCase(), HalfwayVectorsCase(), QuarterSampleBidirectionalCase()),
                         [](const ::testing::TestParamInfo<GmcCase>& i) { return i.param.name; });

}  // namespace
}  // namespace test
}  // namespace m4v
