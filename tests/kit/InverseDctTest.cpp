// Accuracy of the inverse DCTs by the IEEE 1180-1990 procedure, agreement of
// the reduced variants with the full transform, and the residual addition.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "kit/InverseDct.h"
#include "kit/KitTypes.h"

namespace m4v {
namespace {

// C(x, u) = c(u) / 2 * cos((2x + 1) u pi / 16), c(0) = 1 / sqrt(2), else 1.
double Basis(int x, int u) {
    // The table is built once, on the first call, and then shared by both reference transforms;
    // computing a cosine for each of the 4096 terms of a block would make the tests much slower.
    static const auto table = [] {
        const double pi = std::acos(-1.0);
        std::array<double, 64> t{};
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 8; ++k)
                t[8 * i + k] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * i + 1) * k * pi / 16);
        return t;
    }();
    return table[8 * x + u];
}

// F(u, v) = sum over x, y of C(x, u) C(y, v) f(x, y), raster index 8v + u.
void ForwardDct(const double in[64], double out[64]) {
    // The sum is taken directly, without a fast factorisation, so that it is easy to verify. A
    // flat block of value p gives F(0, 0) = 64 * p / 8 = 8p and zeros elsewhere.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) sum += Basis(x, u) * Basis(y, v) * in[8 * y + x];
            out[8 * v + u] = sum;
        }
}

// The basis is orthonormal, so summing over frequencies instead of positions undoes ForwardDct up
// to double rounding. The two arrays must be distinct, because each output value reads all 64
// inputs.
void ReferenceIdct(const double in[64], double out[64]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) sum += Basis(x, u) * Basis(y, v) * in[8 * v + u];
            out[8 * y + x] = sum;
        }
}

// The pseudo-random generator of IEEE 1180-1990: uniform integers in -l..h.
class Ieee1180Random {
public:
    int Next(int l, int h) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed state
        // would overflow with undefined behaviour.
        state_ = state_ * 1103515245u + 12345u;
        // The masked numerator is at most 0x7ffffffe, so x stays below 1 and the result cannot
        // exceed h. From state 1 the first x is about 0.5139, which for l = 256 and h = 255 gives
        // 263 - 256 = 7.
        const double x = static_cast<double>(state_ & 0x7ffffffeu) / static_cast<double>(0x7fffffff);
        return static_cast<int>(x * (l + h + 1)) - l;
    }

private:
    uint32_t state_ = 1;
};

// The low bound is stored as a magnitude: 256 and 255 mean pixels from -256 to 255. A sign of -1
// negates each drawn pixel, turning that into -255 to 256.
struct AccuracyCase {
    int low;
    int high;
    int sign;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
    *os << (c.sign < 0 ? "negated " : "") << -c.low << ".." << c.high;
}

class InverseDctAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(InverseDctAccuracy, MeetsIeee1180Limits) {
    const AccuracyCase c = GetParam();
    constexpr int kBlocks = 10000;
    // The generator is created anew for each case, so a negated case sees the same sequence as its
    // positive partner with the signs reversed.
    Ieee1180Random random;
    int peak[64] = {};
    double errorSum[64] = {};
    double squareSum[64] = {};
    for (int block = 0; block < kBlocks; ++block) {
        double pixels[64], transformed[64], quantised[64], reference[64];
        for (double& p : pixels) p = c.sign * random.Next(c.low, c.high);
        ForwardDct(pixels, transformed);
        int16_t coeffs[64];
        for (int i = 0; i < 64; ++i) {
            // Coefficients are rounded to the nearest integer and limited to 12 bits before either
            // inverse transform sees them. Both therefore start from identical input, and the
            // error measured belongs to the inverse alone.
            const double rounded = std::clamp(std::floor(transformed[i] + 0.5), -2048.0, 2047.0);
            coeffs[i] = static_cast<int16_t>(rounded);
            quantised[i] = rounded;
        }
        ReferenceIdct(quantised, reference);
        // The transform overwrites its coefficients with the result, which is why the reference
        // works from the separate quantised copy.
        ASSERT_EQ(InverseDct8x8(coeffs), kOk);
        for (int i = 0; i < 64; ++i) {
            // Both results are limited to -256..255 before the subtraction, so differences wholly
            // outside that range do not count as errors. This matters for the cases with pixels up
            // to 300.
            const int expected = static_cast<int>(std::clamp(std::floor(reference[i] + 0.5), -256.0, 255.0));
            const int actual = std::clamp<int>(coeffs[i], -256, 255);
            const int error = actual - expected;
            peak[i] = std::max(peak[i], std::abs(error));
            // The signed sum reveals a bias towards one side, while the squared sum also counts
            // errors that cancel each other.
            errorSum[i] += error;
            squareSum[i] += error * error;
        }
    }
    double totalError = 0, totalSquare = 0;
    for (int i = 0; i < 64; ++i) {
        // These limits apply to each of the 64 positions. With errors of at most 1, a mean square
        // of 0.06 allows 600 wrong results in 10000 blocks, and a mean error of 0.015 allows a net
        // surplus of 150.
        EXPECT_LE(peak[i], 1) << "position " << i;
        EXPECT_LE(squareSum[i] / kBlocks, 0.06) << "position " << i;
        EXPECT_LE(std::fabs(errorSum[i]) / kBlocks, 0.015) << "position " << i;
        totalError += errorSum[i];
        totalSquare += squareSum[i];
    }
    // The pooled limits are tighter than those for one position: over 640000 results they allow a
    // squared sum of 12800 and a net error of 960.
    EXPECT_LE(totalSquare / (64.0 * kBlocks), 0.02);
    EXPECT_LE(std::fabs(totalError) / (64.0 * kBlocks), 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ieee1180, InverseDctAccuracy,
                         ::testing::Values(AccuracyCase{256, 255, 1}, AccuracyCase{256, 255, -1}, AccuracyCase{5, 5, 1},
                                           AccuracyCase{5, 5, -1}, AccuracyCase{300, 300, 1},
                                           AccuracyCase{300, 300, -1}));

using InPlaceIdct = int (*)(int16_t*);

TEST(InverseDct, ZeroInputGivesZeroOutput) {
    for (InPlaceIdct idct : {InverseDct8x8, InverseDct8x8Upper4x4, InverseDct8x8Upper2x2}) {
        int16_t block[64] = {};
        ASSERT_EQ(idct(block), kOk);
        for (int16_t v : block) EXPECT_EQ(v, 0);
    }
    const int16_t zero[64] = {};
    uint8_t pixels[64];
    // The nonzero fill shows that the zeros are really written to the output and were not there
    // beforehand.
    std::memset(pixels, 7, sizeof pixels);
    ASSERT_EQ(InverseDct8x8ToPixels(zero, pixels, 8), kOk);
    for (uint8_t p : pixels) EXPECT_EQ(p, 0);
}

// The callers replace DC-only blocks by (dc + 4) >> 3; the transform must agree,
// ties included.
TEST(InverseDct, DcOnlyBlockMatchesRoundedDivision) {
    // A lone DC coefficient contributes dc / 8 to each position. Ties go upwards: 12 gives 16 >> 3
    // = 2 for 1.5, and -12 gives -8 >> 3 = -1 for -1.5.
    for (int dc = -2048; dc <= 2047; ++dc) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(dc);
        ASSERT_EQ(InverseDct8x8(block), kOk);
        for (int16_t v : block) ASSERT_EQ(v, (dc + 4) >> 3) << "dc " << dc;
    }
}

TEST(InverseDct, ResultsMatchExactTransformRounded) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-2048, 2047);
    std::uniform_int_distribution<int> position(0, 63);
    int mismatches = 0;
    for (int block = 0; block < 2000; ++block) {
        int16_t coeffs[64] = {};
        double input[64] = {}, reference[64];
        const int count = 1 + block % 12;
        // Positions may repeat, in which case the later value replaces the earlier one, so count
        // is only an upper bound on the nonzero coefficients.
        for (int k = 0; k < count; ++k) coeffs[position(rng)] = static_cast<int16_t>(value(rng));
        for (int i = 0; i < 64; ++i) input[i] = coeffs[i];
        ReferenceIdct(input, reference);
        ASSERT_EQ(InverseDct8x8(coeffs), kOk);
        for (int i = 0; i < 64; ++i) {
            // Away from ties the rounded exact value is the only right answer.
            const double fraction = reference[i] - std::floor(reference[i]);
            // Close to a tie, the double error of the reference itself could put the sum on either
            // side of one half, so such positions decide nothing and are skipped.
            if (std::fabs(fraction - 0.5) < 1e-6) continue;
            mismatches += coeffs[i] != static_cast<int>(std::floor(reference[i] + 0.5)) ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(InverseDct, KeepsValuesOutsidePixelRangeAndSaturatesToInt16) {
    int16_t high[64] = {};
    // 2400 / 8 = 300 lies above any pixel or 9-bit residual, so the test fails if the in-place
    // transform clamps to such a range.
    high[0] = 2400;
    int16_t low[64] = {};
    low[0] = -2400;
    ASSERT_EQ(InverseDct8x8(high), kOk);
    ASSERT_EQ(InverseDct8x8(low), kOk);
    EXPECT_EQ(high[27], 300);
    EXPECT_EQ(low[27], -300);

    int16_t huge[64];
    // With all coefficients equal the basis terms add up at position 0 to about seven times 32767.
    // The result must stop at the int16 limit and not wrap around.
    std::fill(std::begin(huge), std::end(huge), int16_t{32767});
    ASSERT_EQ(InverseDct8x8(huge), kOk);
    EXPECT_EQ(huge[0], 32767);
}

TEST(InverseDct, ToPixelsIsTheClampedTransform) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(-400, 400);
    for (int block = 0; block < 500; ++block) {
        int16_t coeffs[64];
        // Every third block is scaled to about +-2000, which drives many more results past 0 and
        // 255 than the plain range does.
        for (int16_t& c : coeffs) c = static_cast<int16_t>(value(rng) * (block % 3 == 0 ? 5 : 1));
        int16_t transformed[64];
        // The expected values come from a transformed copy, because the pixel version needs the
        // original coefficients.
        std::memcpy(transformed, coeffs, sizeof coeffs);
        ASSERT_EQ(InverseDct8x8(transformed), kOk);
        uint8_t plane[8 * 24];
        std::memset(plane, 0xAA, sizeof plane);
        // The block goes to columns 4 to 11 of a plane 24 bytes wide. The bytes on both sides must
        // keep 0xAA, which catches wide stores that run past the block.
        ASSERT_EQ(InverseDct8x8ToPixels(coeffs, plane + 4, 24), kOk);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                const int expected = x >= 4 && x < 12 ? std::clamp<int>(transformed[8 * y + x - 4], 0, 255) : 0xAA;
                ASSERT_EQ(plane[24 * y + x], expected) << "row " << y << " column " << x;
            }
    }
}

// The support is the side of the upper-left square of coefficients that the variant may read.
struct ReducedCase {
    const char* name;
    InPlaceIdct idct;
    int support;
};

void PrintTo(const ReducedCase& c, std::ostream* os) { *os << c.name; }

class InverseDctReduced : public ::testing::TestWithParam<ReducedCase> {};

// Reduced variants read only their support and give the full transform's
// result, bit for bit, for the block that is zero outside it.
TEST_P(InverseDctReduced, EqualsFullTransformOfSupport) {
    const ReducedCase c = GetParam();
    std::mt19937 rng(c.support);
    std::uniform_int_distribution<int> value(-2048, 2047);
    for (int block = 0; block < 3000; ++block) {
        int16_t input[64], masked[64] = {};
        for (int i = 0; i < 64; ++i) {
            input[i] = static_cast<int16_t>(value(rng));
            // Three blocks in four keep the whole support; the fourth keeps only indices divisible
            // by 3, so that zeros inside the support are tried as well.
            if (i % 8 < c.support && i / 8 < c.support && (block % 4 != 0 || i % 3 == 0)) masked[i] = input[i];
        }
        // The input takes over the thinned support but keeps random values outside it, whereas the
        // masked block has zeros there. Equal results therefore show that the reduced variant
        // ignores the outside.
        for (int i = 0; i < 64; ++i)
            if (i % 8 < c.support && i / 8 < c.support) input[i] = masked[i];
        ASSERT_EQ(InverseDct8x8(masked), kOk);
        ASSERT_EQ(c.idct(input), kOk);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(input[i], masked[i]) << "block " << block << " position " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, InverseDctReduced,
                         ::testing::Values(ReducedCase{"Upper4x4", InverseDct8x8Upper4x4, 4},
                                           ReducedCase{"Upper2x2", InverseDct8x8Upper2x2, 2}),
                         [](const ::testing::TestParamInfo<ReducedCase>& info) { return info.param.name; });

TEST(InverseDct, AddResidualSaturates) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> residual(-600, 600);
    std::uniform_int_distribution<int> pixel(0, 255);
    // Residual rows 16 values apart, so half of each row is outside the block.
    int16_t res[8 * 16];
    for (int16_t& r : res) r = static_cast<int16_t>(residual(rng));
    uint8_t plane[10 * 20], before[10 * 20];
    for (uint8_t& p : plane) p = static_cast<uint8_t>(pixel(rng));
    std::memcpy(before, plane, sizeof plane);
    // The residual step is in bytes: 32 bytes are 16 int16 values. The destination starts at row
    // 1, column 1, leaving a border on all sides that must come through unchanged.
    ASSERT_EQ(AddResidual8x8(res, 32, plane + 20 + 1, 20), kOk);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = y >= 1 && y < 9 && x >= 1 && x < 9;
            // The sum is formed in int before clamping, so 255 + 600 ends at 255 and 0 - 600 at 0.
            const int expected =
                inside ? std::clamp(before[20 * y + x] + res[16 * (y - 1) + x - 1], 0, 255) : before[20 * y + x];
            ASSERT_EQ(plane[20 * y + x], expected) << "row " << y << " column " << x;
        }
}

TEST(InverseDct, RefusesNullPointers) {
    int16_t block[64] = {};
    uint8_t pixels[64];
    EXPECT_EQ(InverseDct8x8ToPixels(nullptr, pixels, 8), kNullPointer);
    EXPECT_EQ(InverseDct8x8ToPixels(block, nullptr, 8), kNullPointer);
    EXPECT_EQ(InverseDct8x8(nullptr), kNullPointer);
    EXPECT_EQ(InverseDct8x8Upper4x4(nullptr), kNullPointer);
    EXPECT_EQ(InverseDct8x8Upper2x2(nullptr), kNullPointer);
    EXPECT_EQ(AddResidual8x8(nullptr, 16, pixels, 8), kNullPointer);
    EXPECT_EQ(AddResidual8x8(block, 16, nullptr, 8), kNullPointer);
    EXPECT_EQ(InverseDct8x8Of(kInverseDctLavc, nullptr), kNullPointer);
    EXPECT_EQ(InverseDct8x8ToPixelsOf(kInverseDctLavc, block, nullptr, 8), kNullPointer);
    // The kinds run from 0 to kInverseDctKindCount - 1, so the count itself and -1 are the nearest
    // invalid values on each side.
    EXPECT_EQ(InverseDct8x8Of(kInverseDctKindCount, block), kBadArgument);
    EXPECT_EQ(InverseDct8x8Of(-1, block), kBadArgument);
}

// The decoder fills DC-only blocks row by row instead of transforming
// them; the rows must be what the transform gives.
TEST(InverseDct, DcOnlyRowsAreTheTransformOfTheDc) {
    for (int kind = 0; kind < kInverseDctKindCount; ++kind)
        for (int dc = -32768; dc <= 32767; dc += dc > -4096 && dc < 4096 ? 1 : 61) {
            int16_t block[64] = {};
            block[0] = static_cast<int16_t>(dc);
            ASSERT_EQ(InverseDct8x8Of(kind, block), kOk);
            int16_t rows[8];
            InverseDctDcOnlyRows(kind, dc, rows);
            // All eight columns of a row share one value, but the rows may differ from each other,
            // hence one entry per row and not a single value for the block.
            for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], rows[i / 8]) << "kind " << kind << " dc " << dc << " at " << i;
        }
}

// Xvid's rows 3 and 4 round a flat tie down, the others up.
TEST(InverseDct, XvidDcOnlyTiesAreNotFlat) {
    int16_t rows[8];
    InverseDctDcOnlyRows(kInverseDctXvid, 12, rows);  // 1.5
    for (int y = 0; y < 8; ++y) EXPECT_EQ(rows[y], y == 3 || y == 4 ? 1 : 2) << y;
    // 13 / 8 = 1.625 is no tie, so the rows agree again.
    InverseDctDcOnlyRows(kInverseDctXvid, 13, rows);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(rows[y], 2) << y;
}

// ffmpeg's encoders' transform rounds flat ties toward zero (its
// fixed-point DC weight lies just under 1/8); the rounded one upwards.
TEST(InverseDct, LavcFlatTiesRoundTowardZero) {
    // The values are 0.5, 1.5, -0.5 and -1.5. At -12 both kinds give -1, since rounding up and
    // rounding toward zero coincide for negative ties; the positive tie at 12 is what separates
    // them, 1 against 2.
    const struct {
        int kind, dc, value;
    } cases[] = {{kInverseDctLavc, 4, 0},     {kInverseDctLavc, 12, 1},     {kInverseDctLavc, -4, 0},
                 {kInverseDctLavc, -12, -1},  {kInverseDctRounded, 12, 2}, {kInverseDctRounded, -12, -1}};
    for (const auto& c : cases) {
        int16_t rows[8];
        InverseDctDcOnlyRows(c.kind, c.dc, rows);
        for (int16_t r : rows) EXPECT_EQ(r, c.value) << "kind " << c.kind << " dc " << c.dc;
    }
}

}  // namespace
}  // namespace m4v
