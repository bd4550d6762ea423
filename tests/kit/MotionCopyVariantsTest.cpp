// The motion copies' variants against the portable ones, bit for bit, on
// random samples: the quarter-sample filter stage at every fractional
// position, rounding, stride and length (lengths that are not multiples of
// the vector width included), and the half-sample predictions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/CpuFeatures.h"
#include "kit/MotionCopyTable.h"
#include "kit/x86/MotionCopyX86.h"
#include "tests/kit/MotionReference.h"

namespace m4v {
namespace {

#if defined(M4VDEC_KIT_X86)
TEST(QuarterStageVariant, Sse2EqualsPortable) {
    if (!(DetectedCpuLevel() >= kCpuSse2)) GTEST_SKIP() << "this processor lacks SSE2";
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

// Every block size, position and rounding against the standard's
// transcription, on extremes as often as middle values (the clipping) and on
// smooth ramps.
TEST(QuarterPelVariant, Ssse3EqualsTranscription) {
    if (!(DetectedCpuLevel() >= kCpuSsse3)) GTEST_SKIP() << "this processor lacks SSSE3";
    std::mt19937 rng(29);
    constexpr int kStep = 40;
    const int sizes[3][2] = {{8, 8}, {16, 8}, {16, 16}};
    for (int trial = 0; trial < 300; ++trial) {
        // Exactly the block and its extra row and column, so that a read
        // beyond them shows under a sanitizer.
        std::vector<uint8_t> ref(kStep * 16 + 17);
        for (size_t i = 0; i < ref.size(); ++i) {
            ref[i] = static_cast<uint8_t>(trial % 2 ? (rng() % 3 == 0 ? (rng() & 1) * 255 : rng())
                                                    : (i % kStep) * 7 + (i / kStep) * 3);
        }
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            for (int qp = 0; qp < 16; ++qp)
                for (int rnd = 0; rnd <= 1; ++rnd) {
                    std::vector<int> expected(static_cast<size_t>(w * h));
                    reference::QuarterPel(ref.data(), kStep, w, h, qp, rnd, expected.data());
                    uint8_t actual[16 * 16 + 8];
                    QuarterPelSsse3(ref.data(), kStep, actual, w, w, h, qp, rnd);
                    for (int i = 0; i < w * h; ++i) {
                        ASSERT_EQ(actual[i], expected[static_cast<size_t>(i)])
                            << w << "x" << h << " qp " << qp << " rnd " << rnd << " sample " << i;
                    }
                }
        }
    }
}

// Every size, position, rounding, with and without a residual; residuals
// reach far outside the pixel range to exercise the clamping.
TEST(HalfPelVariant, Sse2EqualsPortable) {
    if (!(DetectedCpuLevel() >= kCpuSse2)) GTEST_SKIP() << "this processor lacks SSE2";
    std::mt19937 rng(29);
    constexpr int kStep = 40;
    const int sizes[4][2] = {{8, 4}, {8, 8}, {16, 8}, {16, 16}};
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> ref(kStep * 18);
        for (uint8_t& v : ref) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
        int16_t residual[16 * 16];
        const int spread = trial % 3 == 0 ? 32768 : 300;
        for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread);
        for (const auto& size : sizes)
            for (int hp = 0; hp < 4; ++hp)
                for (int rnd = 0; rnd <= 1; ++rnd)
                    for (bool withResidual : {false, true}) {
                        std::vector<uint8_t> expected(kStep * 16, 7), actual(kStep * 16, 7);
                        const int16_t* r = withResidual ? residual : nullptr;
                        HalfPelPortable(ref.data() + 1, kStep, expected.data() + 2, kStep, size[0], size[1], hp, rnd,
                                        r, 32);
                        HalfPelSse2(ref.data() + 1, kStep, actual.data() + 2, kStep, size[0], size[1], hp, rnd, r,
                                    32);
                        ASSERT_EQ(actual, expected) << size[0] << "x" << size[1] << " hp " << hp << " rnd " << rnd
                                                    << " residual " << withResidual;
                    }
    }
}
#endif

}  // namespace
}  // namespace m4v
