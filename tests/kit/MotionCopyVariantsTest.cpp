// The quarter-sample filter stage's variants against the portable one, bit
// for bit, on random samples at every fractional position, rounding,
// stride and length (lengths that are not multiples of the vector width
// included).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/CpuFeatures.h"
#include "kit/MotionCopyVariants.h"

namespace m4v {
namespace {

#if defined(M4VDEC_KIT_X86)
TEST(QuarterStageVariant, Sse2EqualsPortable) {
    if (!CpuHasSse2()) GTEST_SKIP() << "this processor lacks SSE2";
    std::mt19937 rng(23);
    for (int stride : {1, 8, 16}) {
        for (int trial = 0; trial < 400; ++trial) {
            const int n = 1 + static_cast<int>(rng() % 420);
            // Extremes as often as middle values, to reach the clipping.
            std::vector<uint8_t> in(static_cast<size_t>(n + 7 * stride));
            for (uint8_t& v : in) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
            for (int f = 1; f <= 3; ++f)
                for (int rnd = 0; rnd <= 1; ++rnd) {
                    std::vector<uint8_t> expected(n), actual(n);
                    QuarterStagePortable(in.data(), n, stride, f, rnd, expected.data());
                    QuarterStageSse2(in.data(), n, stride, f, rnd, actual.data());
                    ASSERT_EQ(actual, expected) << "stride " << stride << " n " << n << " f " << f << " rnd " << rnd;
                }
        }
    }
}
#endif

}  // namespace
}  // namespace m4v
