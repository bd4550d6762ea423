// The block predictor against the interpolations of ISO/IEC 14496-2 7.6.2
// written out sample by sample: every motion shape, half and quarter
// sample, both roundings, with and without residual in frame and field DCT
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/MotionReference.h"
#include "motion/BlockPredictor.h"

namespace m4v {
namespace {

// Each trial builds a random reference picture and random motion, runs PredictMacroblock on them,
// and compares the resulting planes with what Model computes for the same input. Model splits the
// macroblock into blocks by motion shape, interpolates each through Predict, writes it with Place,
// and finally adds the coded residual blocks. Both sides work on 96x96 planes whose macroblock
// starts at (40, 40), which leaves room for displaced reads on every side.
constexpr int kStride = 96;  // every plane, luminance and chrominance
constexpr int kOrigin = 40;  // the macroblock's top-left sample, in rows and columns

// Luminance and chrominance share one stride and origin, so At serves all three planes.
struct Planes {
    std::vector<uint8_t> y, cb, cr;
    explicit Planes(std::mt19937& rng) : y(kStride * kStride), cb(kStride * kStride), cr(kStride * kStride) {
        for (auto* p : {&y, &cb, &cr})
            for (uint8_t& v : *p) v = static_cast<uint8_t>(rng());
    }
    // The zero fill matters: PredictMacroblock and Model both start from it, so a write outside
    // the macroblock shows up as a difference when whole planes are compared.
    Planes() : y(kStride * kStride, 0), cb(kStride * kStride, 0), cr(kStride * kStride, 0) {}
    static size_t At(int x, int y) { return static_cast<size_t>((kOrigin + y) * kStride + kOrigin + x); }
};

// Writes a w x h block into the plane at (x, y), `rowStep` plane rows apart.
void Place(const int* block, int w, int h, std::vector<uint8_t>& plane, int x, int y, int rowStep) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) plane[Planes::At(x + i, y + j * rowStep)] = static_cast<uint8_t>(block[j * w + i]);
}

// The shift rounds towards minus infinity and the mask keeps a non-negative fraction, so negative
// vectors split correctly. A quarter-sample x of -3 gives whole sample -1 and fraction 1, that is
// -4 + 1 = -3 quarters.
void Predict(const uint8_t* src, int step, int w, int h, MotionVector v, bool qpel, int rnd, int* out) {
    const int shift = qpel ? 2 : 1;
    const uint8_t* r = src + (v.y >> shift) * step + (v.x >> shift);
    if (qpel) {
        // The vertical fraction takes the upper two bits and the horizontal the lower two:
        // fractions y 2 and x 1 give 9.
        reference::QuarterPel(r, step, w, h, ((v.y & 3) << 2) | (v.x & 3), rnd, out);
    } else {
        reference::HalfPel(r, step, w, h, ((v.y & 1) << 1) | (v.x & 1), rnd, out);
    }
}

// The expected macroblock, written the standard's way.
Planes Model(const Planes& ref, const MacroblockMotion& m, const int16_t* residual, int cbp, int dctType) {
    Planes out;
    int block[16 * 16];
    const uint8_t* y0 = &ref.y[Planes::At(0, 0)];
    if (m.shape == MotionShape::kFrame) {
        Predict(y0, kStride, 16, 16, m.luma[0], m.quarterSample, m.rounding, block);
        Place(block, 16, 16, out.y, 0, 0, 1);
    } else if (m.shape == MotionShape::kFourVectors) {
        for (int k = 0; k < 4; ++k) {
            const int bx = 8 * (k & 1), by = 8 * (k >> 1);
            Predict(&ref.y[Planes::At(bx, by)], kStride, 8, 8, m.luma[k], m.quarterSample, m.rounding, block);
            Place(block, 8, 8, out.y, bx, by, 1);
        }
    } else {
        // Each field in two 8-wide halves, the quarter-sample filter
        // mirroring at the edges of each.
        for (int f = 0; f < 2; ++f)
            for (int half = 0; half < 2; ++half) {
                // Doubling the stride stays within one field. The source parity comes from
                // fieldRef[f] while the destination parity is f, so either field may be predicted
                // from the other.
                Predict(y0 + m.fieldRef[f] * kStride + 8 * half, 2 * kStride, 8, 8, m.luma[f], m.quarterSample,
                        m.rounding, block);
                Place(block, 8, 8, out.y, 8 * half, f, 2);
            }
    }
    for (int plane = 0; plane < 2; ++plane) {
        const std::vector<uint8_t>& src = plane ? ref.cr : ref.cb;
        std::vector<uint8_t>& dst = plane ? out.cr : out.cb;
        if (m.shape != MotionShape::kField) {
            // Chrominance is interpolated at half-sample precision even when luminance uses
            // quarter samples, and four-vector macroblocks use a single chrominance vector.
            Predict(&src[Planes::At(0, 0)], kStride, 8, 8, m.chroma[0], false, m.rounding, block);
            Place(block, 8, 8, dst, 0, 0, 1);
        } else {
            for (int f = 0; f < 2; ++f) {
                Predict(&src[Planes::At(0, m.fieldRef[f])], 2 * kStride, 8, 4, m.chroma[f], false, m.rounding, block);
                Place(block, 8, 4, dst, 0, f, 2);
            }
        }
    }
    if (!residual) return out;
    for (int b = 0; b < 6; ++b) {
        // The highest of the six bits belongs to block 0: a cbp of 33 (binary 100001) adds blocks
        // 0 and 5 only.
        if (!((cbp >> (5 - b)) & 1)) continue;
        std::vector<uint8_t>& plane = b < 4 ? out.y : (b == 4 ? out.cb : out.cr);
        const int bx = b < 4 ? 8 * (b & 1) : 0;
        // With field DCT, blocks 0 and 1 cover the even rows and blocks 2 and 3 the odd ones.
        // Block 2 then starts at row 1 and ends at row 15, instead of covering rows 8 to 15.
        // Chrominance ignores dctType.
        const int by = b < 4 ? (dctType ? (b >> 1) : 8 * (b >> 1)) : 0;
        const int rowStep = b < 4 && dctType ? 2 : 1;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) {
                uint8_t& s = plane[Planes::At(bx + i, by + j * rowStep)];
                // The sum is formed as int, so it can leave the 8-bit range before clamping: 250 +
                // 60 becomes 255.
                s = static_cast<uint8_t>(std::clamp(s + residual[64 * b + j * 8 + i], 0, 255));
            }
    }
    return out;
}

// dctType has no effect on the expected result unless withResidual is set.
struct Case {
    const char* name;
    MotionShape shape;
    bool quarterSample;
    bool withResidual;
    int dctType;
};

class BlockPredictorTest : public ::testing::TestWithParam<Case> {};

TEST_P(BlockPredictorTest, MatchesTheStandardsInterpolation) {
    const Case c = GetParam();
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; ++trial) {
        const Planes ref(rng);
        MacroblockMotion m{};
        m.shape = c.shape;
        m.quarterSample = c.quarterSample;
        m.rounding = static_cast<int>(rng() % 2);
        const auto vector = [&](int range) {
            // The remainder becomes int before the range is subtracted; a range of 20 yields -20
            // to 20 inclusive.
            return MotionVector{static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range),
                                static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range)};
        };
        // Both ranges reach 10 whole samples. In a field that is 20 plane rows, so reads start no
        // higher than row 20 of the plane.
        for (MotionVector& v : m.luma) v = vector(c.quarterSample ? 40 : 20);
        for (MotionVector& v : m.chroma) v = vector(16);
        m.fieldRef[0] = static_cast<int>(rng() % 2);
        m.fieldRef[1] = static_cast<int>(rng() % 2);
        // Six residual blocks of 8 rows of 8 values.
        std::vector<int16_t> residual(6 * 64);
        // Values from -60 to 60 on random samples reach both clamping limits. Blocks whose cbp bit
        // is clear hold values too, so adding one by mistake would be noticed.
        for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
        const int cbp = static_cast<int>(rng() % 64);

        Planes out;
        const MacroblockReference from{&ref.y[Planes::At(0, 0)], kStride, &ref.cb[Planes::At(0, 0)],
                                       &ref.cr[Planes::At(0, 0)], kStride};
        const MacroblockSamples to{&out.y[Planes::At(0, 0)], kStride, &out.cb[Planes::At(0, 0)],
                                   &out.cr[Planes::At(0, 0)], kStride};
        if (c.withResidual) {
            PredictMacroblock(from, m, to, MacroblockResidual{residual.data(), cbp, c.dctType});
        } else {
            PredictMacroblock(from, m, to);
        }
        const Planes expected = Model(ref, m, c.withResidual ? residual.data() : nullptr, cbp, c.dctType);
        ASSERT_EQ(out.y, expected.y) << c.name << " trial " << trial;
        ASSERT_EQ(out.cb, expected.cb) << c.name << " trial " << trial;
        ASSERT_EQ(out.cr, expected.cr) << c.name << " trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockPredictorTest,
                         ::testing::Values(Case{"frame half", MotionShape::kFrame, false, false, 0},
                                           Case{"frame half residual", MotionShape::kFrame, false, true, 0},
                                           Case{"frame half field DCT", MotionShape::kFrame, false, true, 1},
                                           Case{"frame quarter residual", MotionShape::kFrame, true, true, 0},
                                           Case{"four half residual", MotionShape::kFourVectors, false, true, 0},
                                           Case{"four quarter", MotionShape::kFourVectors, true, false, 0},
                                           Case{"four half field DCT", MotionShape::kFourVectors, false, true, 1},
                                           Case{"field half residual", MotionShape::kField, false, true, 1},
                                           Case{"field quarter", MotionShape::kField, true, false, 0},
                                           Case{"field quarter frame DCT", MotionShape::kField, true, true, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the spaces must go.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace m4v
