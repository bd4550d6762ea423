/*
 * Checks the intra block dequantiser against results worked out independently of it: a table of DC
 * scalers, random blocks put through slow reference formulas, small hand-computed blocks, and
 * rejected arguments. IntraSpec builds the QuantSpec for each test, where a null matrix selects
 * the second inverse quantisation method and a real one the first. Dequantising happens in place,
 * so each test fills an array with levels and reads the results from that same array.
 */
#include <gtest/gtest.h>

#include <random>

#include "kit/Coefficients.h"
#include "kit/KitTypes.h"
#include "kit/QuantSetup.h"
#include "tests/kit/CoefficientEncoder.h"

namespace m4v {
namespace {

namespace tc = test::coefficients;

// dc_scaler of ISO/IEC 14496-2, written out by quantiser range.
int ReferenceDcScaler(int quant, bool chroma) {
    if (chroma) {
        if (quant <= 4) return 8;
        // Integer division rounds down, so quant 5 gives 18 / 2 = 9 and quant 8 gives 21 / 2 = 10.
        if (quant <= 24) return (quant + 13) / 2;
        return quant - 6;
    }
    if (quant <= 4) return 8;
    if (quant <= 8) return 2 * quant;
    if (quant <= 24) return quant + 8;
    return 2 * quant - 16;
}

QuantSpec IntraSpec(const uint8_t* matrix) {
    QuantSpec spec;
    // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function that
    // returns a value.
    EXPECT_EQ(InitIntraQuantSpec(matrix, &spec, 8), 0);
    return spec;
}

TEST(IntraDequantise, DcScalerByQuantiser) {
    // The quantisers sit on both sides of each range boundary, so a limit that is off by one shows
    // up.
    const struct {
        int quant;
        int luma;
        int chroma;
    } cases[] = {{1, 8, 8},   {4, 8, 8},   {5, 10, 9},  {8, 16, 10}, {9, 17, 11},
                 {24, 32, 18}, {25, 34, 19}, {31, 46, 25}};
    const QuantSpec h263 = IntraSpec(nullptr);
    for (const auto& c : cases) {
        for (int chroma = 0; chroma < 2; ++chroma) {
            // Only the DC level is set, and to 1, so the output is the scaler itself.
            int16_t coeffs[64] = {1};
            ASSERT_EQ(DequantiseIntraBlock(coeffs, 63, &h263, c.quant, chroma), 0);
            EXPECT_EQ(coeffs[0], chroma ? c.chroma : c.luma) << c.quant;
        }
    }
}

// Random blocks against the slow formulas: DC by dc_scaler, AC by the second
// method or by the first with the intra matrix plus mismatch control, all
// saturated.
TEST(IntraDequantise, RandomBlocksAgainstReferenceFormulas) {
    std::mt19937 rng(3);
    for (int iteration = 0; iteration < 5000; ++iteration) {
        // The two flags cycle through all four method and plane pairs every four iterations;
        // iteration 3, for example, is first method with chroma.
        const bool mpeg = iteration % 2;
        const bool chroma = (iteration / 2) % 2;
        const int quant = 1 + int(rng() % 31);
        uint8_t matrix[64];
        for (uint8_t& m : matrix) m = uint8_t(1 + rng() % 255);
        const QuantSpec spec = IntraSpec(mpeg ? matrix : nullptr);
        int16_t coeffs[64];
        int expected[64];
        const int density = 1 + int(rng() % 8);
        for (int k = 0; k < 64; ++k) {
            int level = 0;
            if (rng() % density == 0) {
                // A quarter of the drawn levels span -2048 to 2047 to force saturation; the rest
                // stay within 10 of zero.
                level = (rng() % 4 == 0) ? int(rng() % 4096) - 2048 : int(rng() % 21) - 10;
            }
            coeffs[k] = int16_t(level);
            if (k == 0) {
                expected[k] = tc::Saturate2048(level * ReferenceDcScaler(quant, chroma));
            } else {
                expected[k] = mpeg ? tc::ReferenceMpeg(level, matrix[k], quant, true) : tc::ReferenceH263(level, quant);
            }
        }
        // Must follow the loop, since it sums all 64 saturated values before it may change the
        // last one.
        if (mpeg) tc::ReferenceMismatch(expected);
        ASSERT_EQ(DequantiseIntraBlock(coeffs, 63, &spec, quant, chroma), 0);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(coeffs[k], expected[k]) << iteration << " at " << k;
    }
}

// The intra first method has no sign term: F = (2 QF W q) / 16, truncated
// toward zero on both sides; mismatch control counts the DC too.
TEST(IntraDequantise, MpegMethodTruncationAndMismatch) {
    uint8_t matrix[64];
    for (uint8_t& m : matrix) m = 3;
    const QuantSpec spec = IntraSpec(matrix);
    int16_t coeffs[64] = {};
    coeffs[0] = 1;   // DC 8 at quant 3: even
    coeffs[1] = 1;   // 2 * 1 * 3 * 3 / 16 = 18 / 16 -> 1
    coeffs[2] = -1;  // -18 / 16 -> -1
    coeffs[8] = 5;   // 90 / 16 -> 5
    ASSERT_EQ(DequantiseIntraBlock(coeffs, 63, &spec, 3, 0), 0);
    EXPECT_EQ(coeffs[0], 8);
    EXPECT_EQ(coeffs[1], 1);
    EXPECT_EQ(coeffs[2], -1);
    EXPECT_EQ(coeffs[8], 5);
    EXPECT_EQ(coeffs[63], 0) << "sum 13 is odd";
    int16_t even[64] = {};
    even[0] = 1;
    ASSERT_EQ(DequantiseIntraBlock(even, 63, &spec, 3, 0), 0);
    EXPECT_EQ(even[63], 1) << "sum 8 is even";
    int16_t unchecked[64] = {};
    unchecked[0] = 1;
    // The trailing 0 switches mismatch control off, so the same even sum of 8 now leaves position
    // 63 alone.
    ASSERT_EQ(DequantiseIntraBlock(unchecked, 63, &spec, 3, 0, 0), 0);
    EXPECT_EQ(unchecked[63], 0) << "without mismatch control";
}

TEST(IntraDequantise, BadArguments) {
    const QuantSpec spec = IntraSpec(nullptr);
    int16_t coeffs[64] = {};
    // Each call breaks one argument: quant must lie in 1 to 31 and the last index in 0 to 63.
    EXPECT_EQ(DequantiseIntraBlock(coeffs, 63, &spec, 0, 0), kBadArgument);
    EXPECT_EQ(DequantiseIntraBlock(coeffs, 63, &spec, 32, 0), kBadArgument);
    EXPECT_EQ(DequantiseIntraBlock(coeffs, 64, &spec, 4, 0), kBadArgument);
    EXPECT_EQ(DequantiseIntraBlock(coeffs, -1, &spec, 4, 0), kBadArgument);
    EXPECT_EQ(DequantiseIntraBlock(coeffs, 63, nullptr, 4, 0), kNullPointer);
    EXPECT_EQ(DequantiseIntraBlock(nullptr, 63, &spec, 4, 0), kNullPointer);
}

}  // namespace
}  // namespace m4v
