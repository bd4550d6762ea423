// The inverse DCT's variants against the full double-precision transform
// that leaves no zero term out: every variant must give the same int16
// results bit for bit. The residual addition's variants against the
// portable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/x86/InverseDctX86.h"

namespace m4v {
namespace {

// The 8-point transform on all eight inputs, in the order of operations the
// variants promise.
void FullTransform1d(const double* in, int step, double* out) {
    const InverseDctBasis& k = kInverseDctBasis;
    // All eight inputs are read before anything is written, so in and out may be the same array.
    // The step selects a row (1) or a column (8).
    const double f0 = in[0], f1 = in[step], f2 = in[2 * step], f3 = in[3 * step];
    const double f4 = in[4 * step], f5 = in[5 * step], f6 = in[6 * step], f7 = in[7 * step];
    // The even inputs form e0 to e3 and the odd ones o0 to o3. Output i is e + o and output 7 - i
    // is e - o of the same pair, by the symmetry of the cosines.
    const double a0 = f0 + f4, a1 = f0 - f4;
    const double b0 = k.c2 * f2 + k.c6 * f6, b1 = k.c6 * f2 - k.c2 * f6;
    // The sums run from left to right. Regrouping them can change the last bit of a double, and a
    // result close to a rounding tie could then differ from the variants.
    const double o0 = k.c1 * f1 + k.c3 * f3 + k.c5 * f5 + k.c7 * f7;
    const double o1 = k.c3 * f1 - k.c7 * f3 - k.c1 * f5 - k.c5 * f7;
    const double o2 = k.c5 * f1 - k.c1 * f3 + k.c7 * f5 + k.c3 * f7;
    const double o3 = k.c7 * f1 - k.c5 * f3 + k.c3 * f5 - k.c1 * f7;
    const double e0 = a0 + b0, e3 = a0 - b0, e1 = a1 + b1, e2 = a1 - b1;
    const double results[8] = {e0 + o0, e1 + o1, e2 + o2, e3 + o3, e3 - o3, e2 - o2, e1 - o1, e0 - o0};
    for (int i = 0; i < 8; ++i) out[i * step] = results[i];
}

// Coefficients outside the support square are replaced by zeros and still take part in the
// arithmetic. The row pass works in place and the column pass reads its output, so their order is
// part of the definition.
void FullTransform(const int16_t coeffs[64], int support, int16_t out[64]) {
    double rows[64], result[64];
    for (int i = 0; i < 64; ++i) rows[i] = i % 8 < support && i / 8 < support ? coeffs[i] : 0.0;
    for (int v = 0; v < 8; ++v) FullTransform1d(rows + 8 * v, 1, rows + 8 * v);
    for (int x = 0; x < 8; ++x) FullTransform1d(rows + x, 8, result + x);
    // The passes leave the DC term unweighted, so the factor 0.125 supplies the whole scale: a
    // lone 12 becomes 1.5 and rounds up to 2. Clamping happens in double, before the narrowing
    // that could not represent larger values.
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::floor(result[i] * 0.125 + 0.5), -32768.0, 32767.0));
}

// Blocks of every sparsity: each row keeps a random number of leading
// coefficients, some rows none; values up to the full int16 range.
std::vector<int16_t> RandomBlocks(int count, unsigned seed) {
    std::mt19937 rng(seed);
    // The vector starts as zeros, so coefficients that are not drawn below stay zero without
    // further work.
    std::vector<int16_t> blocks(64 * static_cast<size_t>(count));
    for (int b = 0; b < count; ++b) {
        // The range cycles through four sizes: the largest provoke saturation, while the smallest
        // give small results where rounding decides the outcome.
        const int range = (b % 4 == 0) ? 32767 : (b % 4 == 1 ? 2048 : (b % 4 == 2 ? 300 : 8));
        std::uniform_int_distribution<int> value(-range, range);
        const int rows = 1 + static_cast<int>(rng() % 8);
        for (int v = 0; v < rows; ++v) {
            const int length = static_cast<int>(rng() % 9);
            for (int u = 0; u < length; ++u) blocks[64 * b + 8 * v + u] = static_cast<int16_t>(value(rng));
        }
    }
    return blocks;
}

using Variant = void (*)(const int16_t*, int, int16_t*);

// The availability flag lets a variant be listed on a processor that cannot run it; the tests then
// skip it before the first call, which could otherwise stop on an illegal instruction.
struct VariantCase {
    const char* name;
    Variant transform;
    bool available;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class InverseDctVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(InverseDctVariant, EqualsFullTransformBitForBit) {
    const VariantCase c = GetParam();
    if (!c.available) GTEST_SKIP() << "this processor lacks " << c.name;
    const std::vector<int16_t> blocks = RandomBlocks(20000, 5);
    // The same blocks serve all three supports. Many have nonzero coefficients outside the 4 x 4
    // or 2 x 2 square, so a variant that reads beyond its support is caught.
    for (int support : {8, 4, 2}) {
        for (size_t b = 0; b < blocks.size() / 64; ++b) {
            const int16_t* block = blocks.data() + 64 * b;
            int16_t expected[64], actual[64];
            FullTransform(block, support, expected);
            c.transform(block, support, actual);
            ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0) << "support " << support << " block " << b;
        }
    }
}

TEST_P(InverseDctVariant, TransformsInPlace) {
    const VariantCase c = GetParam();
    if (!c.available) GTEST_SKIP() << "this processor lacks " << c.name;
    const std::vector<int16_t> blocks = RandomBlocks(200, 9);
    for (size_t b = 0; b < blocks.size() / 64; ++b) {
        int16_t expected[64], block[64];
        // The expected result and the working copy both come from the untouched source, since the
        // call below overwrites its own input. A variant that stores a row before reading all it
        // needs fails here.
        FullTransform(blocks.data() + 64 * b, 8, expected);
        std::memcpy(block, blocks.data() + 64 * b, sizeof block);
        c.transform(block, 8, block);
        ASSERT_EQ(std::memcmp(block, expected, sizeof block), 0) << "block " << b;
    }
}

#if defined(M4VDEC_KIT_X86)
// Residuals far outside the pixel range too, for the clamping.
TEST(AddResidualVariant, Sse2EqualsPortable) {
    if (!(DetectedCpuLevel() >= kCpuSse2)) GTEST_SKIP() << "this processor lacks SSE2";
    std::mt19937 rng(31);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t residual[8 * 12];
        // A spread of 32768 draws from -32768 to 32767, the whole int16 range, so an addition that
        // wraps in 16 bits before clamping shows up. The other spread, -300 to 299, mixes clamped
        // and unclamped pixels.
        const int spread = trial % 3 == 0 ? 32768 : 300;
        for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread);
        uint8_t expected[10 * 16], actual[10 * 16];
        for (uint8_t& p : expected) p = static_cast<uint8_t>(rng());
        std::memcpy(actual, expected, sizeof actual);
        // The residual rows are 24 bytes apart, 12 values of which 8 are used. The destination
        // begins at row 1, column 3, so it is not aligned to the row, and comparing the whole
        // plane also exposes writes outside the block.
        AddResidualPortable(residual, 24, expected + 16 + 3, 16);
        AddResidualSse2(residual, 24, actual + 16 + 3, 16);
        ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0) << "trial " << trial;
    }
}
#endif

// The levels are ordered, so a processor that reaches the AVX level also runs the SSE2 entry.
// Builds without M4VDEC_KIT_X86 keep only the portable one.
const VariantCase kVariants[] = {
    {"Portable", InverseTransformPortable, true},
#if defined(M4VDEC_KIT_X86)
    {"Sse2", InverseTransformSse2, (DetectedCpuLevel() >= kCpuSse2)},
    {"Avx", InverseTransformAvx, (DetectedCpuLevel() >= kCpuAvx)},
#endif
};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, InverseDctVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

}  // namespace
}  // namespace m4v
