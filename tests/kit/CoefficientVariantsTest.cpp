// The intra inverse quantisation's variants against a direct transcription
// of the second method, on every quantiser and levels over the whole int16
// range (decoded levels stay within +-2047; the rest checks the saturation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "kit/CoefficientsTable.h"
#include "kit/x86/CoefficientsX86.h"
#include "kit/CpuFeatures.h"

namespace m4v {
namespace {

// Computes the expected result in place. Index 0, the DC coefficient, is left alone and zero
// levels stay zero. With quant 4 and level -3 the magnitude is 2 * 4 * 3 + 4 = 28, less 1 because
// 4 is even, so the result is -27.
void Transcription(int16_t coeffs[64], int quant) {
    for (int i = 1; i < 64; ++i) {
        const int level = coeffs[i];
        if (level == 0) continue;
        // The work is done in int because a level of -32768 has no int16 magnitude; the largest
        // product, 2 * 31 * 32768 + 31, still fits.
        int f = 2 * quant * std::abs(level) + quant;
        if (quant % 2 == 0) f -= 1;
        coeffs[i] = static_cast<int16_t>(std::clamp(level < 0 ? -f : f, -2048, 2047));
    }
}

using Variant = void (*)(int16_t*, int);

struct VariantCase {
    const char* name;
    Variant dequantise;
    bool available;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class IntraAcDequantVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(IntraAcDequantVariant, EqualsTranscription) {
    const VariantCase c = GetParam();
    if (!c.available) GTEST_SKIP() << "this processor lacks " << c.name;
    std::mt19937 rng(41);
    for (int trial = 0; trial < 20000; ++trial) {
        const int quant = 1 + trial % 31;
        // The third range follows the quantiser so that levels straddle the saturation point: at
        // quant 10 it is 113, and 2 * 10 * 113 + 9 = 2269 lies just beyond 2047.
        const int range = trial % 4 == 0 ? 32768 : (trial % 4 == 1 ? 2048 : (trial % 4 == 2 ? 1100 / quant + 3 : 40));
        int16_t expected[64], actual[64];
        for (int16_t& v : expected) {
            const int level = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % (2 * range + 1)) - range;
            // A range of 32768 can draw +32768, which is brought back to 32767 before narrowing.
            v = static_cast<int16_t>(std::clamp(level, -32768, 32767));
        }
        // The copy must precede the in-place transcription. All 64 values are compared, so a
        // variant that changes index 0 fails too.
        std::memcpy(actual, expected, sizeof actual);
        Transcription(expected, quant);
        c.dequantise(actual, quant);
        ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0) << "trial " << trial << " quant " << quant;
    }
}

const VariantCase kVariants[] = {
    {"Portable", DequantiseIntraAcPortable, true},
#if defined(M4VDEC_KIT_X86)
    {"Sse2", DequantiseIntraAcSse2, (DetectedCpuLevel() >= kCpuSse2)},
#endif
};

INSTANTIATE_TEST_SUITE_P(Variants, IntraAcDequantVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

}  // namespace
}  // namespace m4v
