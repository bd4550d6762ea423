// Reference model of motion-compensated prediction for the end-to-end tests:
// half- and quarter-sample interpolation, vector clipping, chrominance vectors
// and overlapped block motion compensation of ISO/IEC 14496-2, written
// sample by sample from the standard's formulas. Every predicted macroblock
// of these tests has no residual, so the prediction is the picture.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "end2end/EndToEnd.h"

namespace m4v {
namespace test {

struct Mv {
    int x = 0;
    int y = 0;
    bool operator==(const Mv& o) const { return x == o.x && y == o.y; }
};

// One plane whose reads are clamped into it: the reference with its border
// replication (or an edge fill, when the plane is made one sample larger).
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;

    Plane() = default;
    Plane(int w, int h, int fill = 0) : width(w), height(h), samples(static_cast<size_t>(w) * h, uint8_t(fill)) {}
    int At(int x, int y) const {
        x = std::min(std::max(x, 0), width - 1);
        y = std::min(std::max(y, 0), height - 1);
        return samples[static_cast<size_t>(y) * width + x];
    }
    void Set(int x, int y, int v) {
        if (x >= 0 && y >= 0 && x < width && y < height) samples[static_cast<size_t>(y) * width + x] = uint8_t(v);
    }
};

struct Frame {
    std::array<Plane, 3> planes;  // Y, Cb, Cr

    Frame() = default;
    Frame(int w, int h, int fill = 0) : planes{Plane(w, h, fill), Plane(w / 2, h / 2, fill), Plane(w / 2, h / 2, fill)} {}
    static Frame Of(const Picture& p) {
        Frame f(p.width, p.height);
        f.planes[0].samples = p.y;
        f.planes[1].samples = p.u;
        f.planes[2].samples = p.v;
        return f;
    }
    int At(int plane, int x, int y) const { return planes[plane].At(x, y); }
};

// The first differing sample of a decoded picture and a model frame, or an
// empty string when they agree in every plane.
inline std::string FirstDifference(const Picture& got, const Frame& want) {
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? got.width / 2 : got.width;
        const int h = plane ? got.height / 2 : got.height;
        if (want.planes[plane].width != w || want.planes[plane].height != h) return "plane sizes differ";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (got.At(plane, x, y) != want.At(plane, x, y))
                    return "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                           "): decoded " + std::to_string(got.At(plane, x, y)) + ", model " +
                           std::to_string(want.At(plane, x, y));
    }
    return "";
}

// Half-sample interpolation of one sample.
inline int HalfPel(const Plane& ref, int x, int y, Mv v, int rnd) {
    const int ix = x + (v.x >> 1);
    const int iy = y + (v.y >> 1);
    const int a = ref.At(ix, iy), b = ref.At(ix + 1, iy), c = ref.At(ix, iy + 1), d = ref.At(ix + 1, iy + 1);
    const bool fx = v.x & 1, fy = v.y & 1;
    if (fx && fy) return (a + b + c + d + 2 - rnd) >> 2;
    if (fx) return (a + b + 1 - rnd) >> 1;
    if (fy) return (a + c + 1 - rnd) >> 1;
    return a;
}

// Quarter-sample interpolation of an n x n block at (bx, by): the
// 8-tap half-sample filter on the block's reference area (n, plus one column
// or row where the position is fractional), whose taps beyond the area take
// mirrored samples; quarter positions average the half-sample value with the
// nearer full-sample value. Horizontal stage first, vertical stage on its
// results. out holds n x n samples, row by row.
inline void QuarterPelBlock(const Plane& ref, int bx, int by, int n, Mv v, int rnd, std::vector<int>& out) {
    static const int taps[8] = {-8, 24, -48, 160, 160, -48, 24, -8};
    const int fx = v.x & 3, fy = v.y & 3;
    const int ax = bx + (v.x >> 2), ay = by + (v.y >> 2);
    const int cols = n + (fx ? 1 : 0), rows = n + (fy ? 1 : 0);
    auto mirror = [](int k, int size) { return k < 0 ? -k - 1 : (k >= size ? 2 * size - 1 - k : k); };
    auto clip = [](int s) { return std::min(std::max(s, 0), 255); };
    std::vector<int> h(static_cast<size_t>(rows) * n);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < n; ++i) {
            auto sample = [&](int k) { return ref.At(ax + mirror(k, cols), ay + j); };
            int value = sample(i);
            if (fx) {
                int sum = 0;
                for (int t = 0; t < 8; ++t) sum += taps[t] * sample(i - 3 + t);
                const int half = clip((sum + 128 - rnd) >> 8);
                value = fx == 2 ? half : (half + sample(fx == 1 ? i : i + 1) + 1 - rnd) >> 1;
            }
            h[static_cast<size_t>(j) * n + i] = value;
        }
    }
    out.assign(static_cast<size_t>(n) * n, 0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            auto sample = [&](int k) { return h[static_cast<size_t>(mirror(k, rows)) * n + i]; };
            int value = sample(j);
            if (fy) {
                int sum = 0;
                for (int t = 0; t < 8; ++t) sum += taps[t] * sample(j - 3 + t);
                const int half = clip((sum + 128 - rnd) >> 8);
                value = fy == 2 ? half : (half + sample(fy == 1 ? j : j + 1) + 1 - rnd) >> 1;
            }
            out[static_cast<size_t>(j) * n + i] = value;
        }
    }
}

// An n x n prediction at (bx, by) with vector v, half- or quarter-sample.
inline std::vector<int> PredictBlock(const Plane& ref, int bx, int by, int n, Mv v, int rnd, bool quarter) {
    std::vector<int> out;
    if (quarter) {
        QuarterPelBlock(ref, bx, by, n, v, rnd, out);
        return out;
    }
    out.resize(static_cast<size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) out[static_cast<size_t>(y) * n + x] = HalfPel(ref, bx + x, by + y, v, rnd);
    return out;
}

// Vector clipping into the bordered reference (16 luminance / 8 chrominance
// samples around the picture); unit 2 half-sample, 4 quarter-sample.
inline Mv ClipToBorder(Mv v, int bx, int by, int n, int unit, int planeWidth, int planeHeight, int border) {
    auto clip = [&](int c, int b, int size) {
        const int lo = unit * (-border - b);
        const int hi = unit * (-border + size + 2 * border - n - b);
        return c < lo ? lo : (c >= hi ? hi : c);
    };
    return Mv{clip(v.x, bx, planeWidth), clip(v.y, by, planeHeight)};
}

inline int TruncHalf(int v) { return v / 2; }

// Chrominance vector of a one-vector macroblock.
inline Mv ChromaOf1(Mv v, bool quarter) {
    if (quarter) v = Mv{TruncHalf(v.x), TruncHalf(v.y)};
    return Mv{ChromaComponent1(v.x), ChromaComponent1(v.y)};
}

// Chrominance vector of a four-vector macroblock.
inline Mv ChromaOf4(const std::array<Mv, 4>& v, bool quarter) {
    int sx = 0, sy = 0;
    for (const Mv& b : v) {
        sx += quarter ? TruncHalf(b.x) : b.x;
        sy += quarter ? TruncHalf(b.y) : b.y;
    }
    return Mv{ChromaComponent4(sx), ChromaComponent4(sy)};
}

// Picture and coding tools that a P-VOP model needs.
struct ModelTools {
    int width = 0;
    int height = 0;
    bool obmc = false;
    bool quarter = false;
    int rounding = 0;
};

enum MbKind { kInter1, kInter4, kSkipped, kIntra };

// Plan of one P-VOP macroblock: its kind and decoded luminance vectors
// (half or quarter samples; a one-vector macroblock uses mv[0]).
struct MbPlan {
    MbKind kind = kSkipped;
    std::array<Mv, 4> mv{};
    int stuffingBefore = 0;  // stuffing mcbpc codes written before the macroblock

    std::array<Mv, 4> Stored() const {
        if (kind == kInter4) return mv;
        if (kind == kInter1) return {mv[0], mv[0], mv[0], mv[0]};
        return {};
    }
};

inline MbPlan One(int x, int y) { return MbPlan{kInter1, {{{x, y}, {x, y}, {x, y}, {x, y}}}, 0}; }
inline MbPlan Four(Mv a, Mv b, Mv c, Mv d) { return MbPlan{kInter4, {{a, b, c, d}}, 0}; }
inline MbPlan Skip() { return MbPlan{kSkipped, {}, 0}; }
inline MbPlan Intra() { return MbPlan{kIntra, {}, 0}; }

// Macroblocks of a P-VOP in raster order, with the first macroblock of every
// video packet after the first.
struct PLayout {
    int mbWidth = 1;
    int mbHeight = 1;
    std::vector<MbPlan> mbs;
    std::vector<int> packetStarts;
    int stuffingAtPacketEnd = 0;  // stuffing codes before each resync (or motion) marker

    const MbPlan& At(int r, int c) const { return mbs[static_cast<size_t>(r) * mbWidth + c]; }
    int PacketOf(int index) const {
        int p = 0;
        for (int s : packetStarts)
            if (index >= s) ++p;
        return p;
    }
    bool LastOfPacket(int index) const {
        return index + 1 < static_cast<int>(mbs.size()) &&
               std::find(packetStarts.begin(), packetStarts.end(), index + 1) != packetStarts.end();
    }
};

// Luminance of one 8x8 block by OBMC (7.6.6): the weighted sum of the
// predictions with the block's own vector and the vectors of the blocks left
// or right and above or below it. rightIsIntra marks a right neighbour that
// counts as intra although its plan is not (the record after a
// data-partitioned packet).
inline void ModelObmcBlock(const Frame& ref, Frame& out, const PLayout& l, const ModelTools& t, int r, int c, int k,
                           const std::array<Mv, 4>& own, bool rightIsIntra) {
    static const int w0[8][8] = {{4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                 {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4}};
    static const int w1[8][8] = {{2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                 {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2}};
    static const int w2[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                 {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
    auto inter = [&](int rr, int cc) { return rr >= 0 && cc >= 0 && cc < l.mbWidth && l.At(rr, cc).kind != kIntra; };
    const bool hasLeft = inter(r, c - 1);
    const bool hasRight = inter(r, c + 1) && !rightIsIntra;
    const bool hasAbove = inter(r - 1, c);
    Mv left, right, above, below;
    switch (k) {
        case 0:
            left = hasLeft ? l.At(r, c - 1).Stored()[1] : own[0];
            right = own[1];
            above = hasAbove ? l.At(r - 1, c).Stored()[2] : own[0];
            below = own[2];
            break;
        case 1:
            left = own[0];
            right = hasRight ? l.At(r, c + 1).Stored()[0] : own[1];
            above = hasAbove ? l.At(r - 1, c).Stored()[3] : own[1];
            below = own[3];
            break;
        case 2:
            left = hasLeft ? l.At(r, c - 1).Stored()[3] : own[2];
            right = own[3];
            above = own[0];
            below = own[2];
            break;
        default:
            left = own[2];
            right = hasRight ? l.At(r, c + 1).Stored()[2] : own[3];
            above = own[1];
            below = own[3];
            break;
    }
    const int bx = 16 * c + 8 * (k & 1);
    const int by = 16 * r + 8 * (k >> 1);
    const int unit = t.quarter ? 4 : 2;
    auto predict = [&](Mv v, bool clip) {
        if (clip) v = ClipToBorder(v, bx, by, 8, unit, t.width, t.height, 16);
        return PredictBlock(ref.planes[0], bx, by, 8, v, t.rounding, t.quarter);
    };
    const auto p0 = predict(own[k], false);
    const auto pl = predict(left, true), pr = predict(right, true), pa = predict(above, true), pb = predict(below, true);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int i = 8 * y + x;
            const int p1 = x < 4 ? pl[i] : pr[i];
            const int p2 = y < 4 ? pa[i] : pb[i];
            out.planes[0].Set(bx + x, by + y, (w0[y][x] * p0[i] + w1[y][x] * p1 + w2[y][x] * p2 + 4) >> 3);
        }
    }
}

// Whole P-VOP without residuals: intra macroblocks written with zero DC
// differentials at a quantiser of at most 4 are flat 128.
inline Frame ModelPVop(const Frame& ref, const PLayout& l, const ModelTools& t, bool partitioned = false) {
    Frame out(t.width, t.height);
    const int unit = t.quarter ? 4 : 2;
    for (int r = 0; r < l.mbHeight; ++r) {
        for (int c = 0; c < l.mbWidth; ++c) {
            const int index = r * l.mbWidth + c;
            const MbPlan& p = l.At(r, c);
            if (p.kind == kIntra) {
                for (int plane = 0; plane < 3; ++plane) {
                    const int n = plane ? 8 : 16;
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x) out.planes[plane].Set(n * c + x, n * r + y, 128);
                }
                continue;
            }
            std::array<Mv, 4> own{};
            Mv chroma{};
            if (p.kind == kInter1) {
                const Mv v = ClipToBorder(p.mv[0], 16 * c, 16 * r, 16, unit, t.width, t.height, 16);
                own = {v, v, v, v};
                chroma = ChromaOf1(v, t.quarter);
            } else if (p.kind == kInter4) {
                for (int k = 0; k < 4; ++k)
                    own[k] = ClipToBorder(p.mv[k], 16 * c + 8 * (k & 1), 16 * r + 8 * (k >> 1), 8, unit, t.width,
                                          t.height, 16);
                chroma = ClipToBorder(ChromaOf4(p.mv, t.quarter), 8 * c, 8 * r, 8, 2, t.width >> 1, t.height >> 1, 8);
            }
            if (t.obmc) {
                const bool rightIsIntra = partitioned && l.LastOfPacket(index);
                for (int k = 0; k < 4; ++k) ModelObmcBlock(ref, out, l, t, r, c, k, own, rightIsIntra);
            } else if (p.kind == kInter4 || p.kind == kSkipped) {
                for (int k = 0; k < 4; ++k) {
                    const int bx = 16 * c + 8 * (k & 1), by = 16 * r + 8 * (k >> 1);
                    const auto b = PredictBlock(ref.planes[0], bx, by, 8, own[k], t.rounding, t.quarter);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) out.planes[0].Set(bx + x, by + y, b[8 * y + x]);
                }
            } else {
                const auto b = PredictBlock(ref.planes[0], 16 * c, 16 * r, 16, own[0], t.rounding, t.quarter);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) out.planes[0].Set(16 * c + x, 16 * r + y, b[16 * y + x]);
            }
            for (int plane = 1; plane <= 2; ++plane)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        out.planes[plane].Set(8 * c + x, 8 * r + y,
                                              HalfPel(ref.planes[plane], 8 * c + x, 8 * r + y, chroma, t.rounding));
        }
    }
    return out;
}

}  // namespace test
}  // namespace m4v
