// Every entry of every kit table at every level the processor has, against
// the portable table, bit for bit on random inputs; and the chooser of the
// level, forced down by the environment and by the setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kit/CoefficientsTable.h"
#include "kit/ColourTable.h"
#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/MotionCopy.h"
#include "kit/MotionCopyTable.h"
#include "kit/PostFilterTable.h"
#include "kit/WarpTable.h"

namespace m4v {
namespace {

// Extremes as often as middle values, to reach every clipping.
uint8_t RandomSample(std::mt19937& rng) {
    // One draw in three gives 0 or 255, since (rng() & 1) * 255 has only those two values. The
    // others keep the low 8 bits of a fresh draw.
    return static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
}

std::vector<uint8_t> RandomSamples(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& s : v) s = RandomSample(rng);
    return v;
}

// The parameter is a processor level. Each test takes one function from the table of that level
// and one from the kCpuPortable table, gives both the same input and separate copies of the same
// starting buffer, and compares whole buffers. A write outside the block therefore fails the test
// just as a wrong sample does.
class KitTable : public ::testing::TestWithParam<int> {
protected:
    // A skip in SetUp keeps the test body from running, so functions built for a higher level are
    // never called on a processor that would fault on their instructions. This relies on levels
    // being ordered, each number above the detected one being unsupported.
    void SetUp() override {
        if (GetParam() > DetectedCpuLevel()) GTEST_SKIP() << "this processor lacks " << CpuLevelName(GetParam());
    }
    int level() const { return GetParam(); }
};

TEST_P(KitTable, HalfPelEqualsPortable) {
    const HalfPelFunction actual = MakeMotionCopyTable(level()).halfPel;
    const HalfPelFunction expected = MakeMotionCopyTable(kCpuPortable).halfPel;
    // The fixed seed repeats the same draws on each run, so a failing trial can be reproduced.
    std::mt19937 rng(3);
    constexpr int kStep = 48;
    const int sizes[4][2] = {{8, 4}, {8, 8}, {16, 8}, {16, 16}};
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<uint8_t> ref = RandomSamples(rng, kStep * 18);
        if (trial % 2 == 1)  // zeros for the averages of kRoundingLavc
            for (uint8_t& s : ref)
                if (rng() % 4 == 0) s = 0;
        std::vector<int16_t> residual(16 * 16);
        const int spread = trial % 3 == 0 ? 32768 : 300;
        // The remainder is cast to int before the subtraction because rng() is unsigned and would
        // wrap. A spread of 300 gives -300..299; 32768 gives the whole int16 range, where
        // prediction plus residual goes far past both ends of a sample.
        for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread);
        const std::vector<uint8_t> before = RandomSamples(rng, kStep * 16);
        for (const auto& size : sizes)
            for (int hp = 0; hp < 4; ++hp)
                for (int rnd = 0; rnd <= kRoundingLavc; ++rnd)
                    for (const int16_t* r : {static_cast<const int16_t*>(nullptr), static_cast<const int16_t*>(residual.data())}) {
                        // Both calls start from the same random bytes rather than a constant fill,
                        // so any stray write is very likely to change something.
                        std::vector<uint8_t> want = before, got = before;
                        // The residual step is in bytes: 32 bytes are 16 int16_t values, so the 16
                        // x 16 array just covers the largest block. With a null r the same block
                        // is predicted without a residual. The offsets 1 and 3 keep source and
                        // destination off aligned addresses.
                        expected(ref.data() + 1, kStep, want.data() + 3, kStep, size[0], size[1], hp, rnd, r, 32);
                        actual(ref.data() + 1, kStep, got.data() + 3, kStep, size[0], size[1], hp, rnd, r, 32);
                        ASSERT_EQ(got, want) << size[0] << "x" << size[1] << " hp " << hp << " rnd " << rnd
                                             << " residual " << (r != nullptr);
                    }
    }
}

// The low two bits of qp are the horizontal quarter position and the high two the vertical one, so
// 0..15 covers each pair. The reference has 48 * 16 + 17 = 785 samples, so for a 16 x 16 block the
// corner of the extra row and column, index 16 * 48 + 16 = 784, is the last element.
TEST_P(KitTable, QuarterPelEqualsPortable) {
    const QuarterPelFunction actual = MakeMotionCopyTable(level()).quarterPel;
    const QuarterPelFunction expected = MakeMotionCopyTable(kCpuPortable).quarterPel;
    std::mt19937 rng(5);
    constexpr int kStep = 48;
    const int sizes[3][2] = {{8, 8}, {16, 8}, {16, 16}};
    for (int trial = 0; trial < 60; ++trial) {
        // The block, its extra row and column and nothing more, so that a
        // read beyond them shows under a sanitizer.
        const std::vector<uint8_t> ref = RandomSamples(rng, kStep * 16 + 17);
        const std::vector<uint8_t> before = RandomSamples(rng, kStep * 16);
        for (const auto& size : sizes)
            for (int qp = 0; qp < 16; ++qp)
                for (int rnd = 0; rnd <= 1; ++rnd) {
                    std::vector<uint8_t> want = before, got = before;
                    expected(ref.data(), kStep, want.data() + 5, kStep, size[0], size[1], qp, rnd);
                    actual(ref.data(), kStep, got.data() + 5, kStep, size[0], size[1], qp, rnd);
                    ASSERT_EQ(got, want) << size[0] << "x" << size[1] << " qp " << qp << " rnd " << rnd;
                }
    }
}

// An average reads the destination as well as writing it, so the starting bytes are an input here
// and must be equal for both calls.
TEST_P(KitTable, AverageEqualsPortable) {
    const AverageFunction actual = MakeMotionCopyTable(level()).average;
    const AverageFunction expected = MakeMotionCopyTable(kCpuPortable).average;
    std::mt19937 rng(7);
    constexpr int kStep = 40;
    for (int trial = 0; trial < 100; ++trial) {
        const std::vector<uint8_t> src = RandomSamples(rng, kStep * 17);
        const std::vector<uint8_t> before = RandomSamples(rng, kStep * 17);
        for (int size : {8, 16}) {
            std::vector<uint8_t> want = before, got = before;
            expected(src.data() + 1, kStep, want.data() + 2, kStep, size);
            actual(src.data() + 1, kStep, got.data() + 2, kStep, size);
            ASSERT_EQ(got, want) << size;
        }
    }
}

// Each kind of transform takes 64 coefficients and a support, the side of the top-left square that
// may hold nonzero ones, and writes 64 values. The support lets an implementation skip work, so
// sides 2, 4 and 8 are each compared.
TEST_P(KitTable, InverseTransformsEqualPortable) {
    const InverseDctTable actual = MakeInverseDctTable(level());
    const InverseDctTable expected = MakeInverseDctTable(kCpuPortable);
    std::mt19937 rng(11);
    for (int kind = 0; kind < kInverseDctKindCount; ++kind)
        // Enough blocks that a rounding term one off in one row of an
        // integer transform shows (about one block in 2000 then differs).
        for (int trial = 0; trial < 60000; ++trial) {
            const int support = trial % 3 == 0 ? 2 : (trial % 3 == 1 ? 4 : 8);
            // Now and then the whole int16 range, where sums wrap and
            // results saturate, and rows of a lone first coefficient.
            const int range = trial % 4 == 0 ? 2048 : (trial % 8 == 1 ? 32768 : (trial % 8 == 3 ? 8192 : 64));
            // Cells outside the support square must stay zero, because a transform may rely on
            // that. The loop below writes only inside the square.
            int16_t coeffs[64] = {};
            // count is an upper bound on the nonzero coefficients: draws can hit the same cell
            // again, where the later value wins, and a drawn value can be zero.
            const int count = trial % 16 == 5 ? 1 : 1 + static_cast<int>(rng() % (support * support));
            for (int k = 0; k < count; ++k) {
                // With a single coefficient, p is rounded down to a multiple of support, which
                // puts it in the first column. With support 8 a draw of 29 becomes 29 / 8 * 8 =
                // 24, the start of row 3. Otherwise p stays as drawn.
                const int p = static_cast<int>(rng() % (support * support)) / (count == 1 ? support : 1) *
                              (count == 1 ? support : 1);
                // This maps a cell of the small square to the 8-wide block: with support 4, p = 6
                // is row 1, column 2, and lands at index 10.
                coeffs[8 * (p / support) + p % support] =
                    static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
            }
            // The outputs start uninitialised, so a transform must write all 64 values. Both calls
            // read the same coeffs, so neither may change its input. The vectors are there because
            // == on plain arrays would compare addresses.
            int16_t want[64], got[64];
            expected.transform[kind](coeffs, support, want);
            actual.transform[kind](coeffs, support, got);
            ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want, want + 64))
                << "kind " << kind << " support " << support;
        }
}

TEST_P(KitTable, AddResidualEqualsPortable) {
    const AddResidualFunction actual = MakeInverseDctTable(level()).addResidual;
    const AddResidualFunction expected = MakeInverseDctTable(kCpuPortable).addResidual;
    std::mt19937 rng(13);
    constexpr int kStep = 24;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int16_t> residual(8 * 12);
        const int spread = trial % 3 == 0 ? 32768 : 300;
        for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread);
        const std::vector<uint8_t> before = RandomSamples(rng, kStep * 9);
        std::vector<uint8_t> want = before, got = before;
        // Steps are in bytes: 16 is eight packed int16_t values, 24 leaves four unused values
        // after each row. Eight rows of 12 values fill the 96-element array exactly.
        const int residualStep = trial % 2 ? 16 : 24;
        expected(residual.data(), residualStep, want.data() + 1, kStep);
        actual(residual.data(), residualStep, got.data() + 1, kStep);
        ASSERT_EQ(got, want) << "residual step " << residualStep;
    }
}

TEST_P(KitTable, StorePixelsEqualsPortable) {
    const StorePixelsFunction actual = MakeInverseDctTable(level()).storePixels;
    const StorePixelsFunction expected = MakeInverseDctTable(kCpuPortable).storePixels;
    std::mt19937 rng(31);
    constexpr int kStep = 24;
    for (int trial = 0; trial < 100; ++trial) {
        int16_t values[64];
        // Values of -400..399 lie on both sides of the 0..255 sample range, and every third trial
        // uses all of int16.
        const int spread = trial % 3 == 0 ? 32768 : 400;
        for (int16_t& v : values) v = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread)) - spread);
        const std::vector<uint8_t> before = RandomSamples(rng, kStep * 9);
        std::vector<uint8_t> want = before, got = before;
        expected(values, want.data() + 3, kStep);
        actual(values, got.data() + 3, kStep);
        ASSERT_EQ(got, want);
    }
}

// The function works in place, so want and got are input and output at once and must hold equal
// values before either call. Every quantiser from 1 to 31 is run with small and with large
// coefficients.
TEST_P(KitTable, DequantiseIntraAcEqualsPortable) {
    const DequantiseIntraAcFunction actual = MakeCoefficientsTable(level()).dequantiseIntraAc;
    const DequantiseIntraAcFunction expected = MakeCoefficientsTable(kCpuPortable).dequantiseIntraAc;
    std::mt19937 rng(17);
    for (int quant = 1; quant <= 31; ++quant)
        for (int trial = 0; trial < 20; ++trial) {
            int16_t want[64], got[64];
            for (int i = 0; i < 64; ++i) {
                const int range = trial % 2 ? 2048 : 40;
                // About a third of the values are zero, so zeros, positives and negatives are
                // mixed within the same group of neighbouring coefficients.
                want[i] = rng() % 3 == 0 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
                got[i] = want[i];
            }
            expected(want, quant);
            actual(got, quant);
            ASSERT_EQ(std::vector<int16_t>(got, got + 64), std::vector<int16_t>(want, want + 64)) << "quant " << quant;
        }
}

// Zooms, shears and rotations whose every position lies well
// inside the reference.
TEST_P(KitTable, WarpAffineEqualsPortable) {
    const WarpAffineFunction actual = MakeWarpTable(level()).warpAffine;
    const WarpAffineFunction expected = MakeWarpTable(kCpuPortable).warpAffine;
    std::mt19937 rng(19);
    constexpr int kRefSize = 80, kRefStep = 96, kDstStep = 40;
    const std::vector<uint8_t> ref0 = RandomSamples(rng, kRefStep * kRefSize);
    const std::vector<uint8_t> ref1 = RandomSamples(rng, kRefStep * kRefSize);
    std::uniform_real_distribution<double> slope(-0.5, 0.5);
    for (int trial = 0; trial < 300; ++trial) {
        AffineBlock b{};
        b.bits = 1 + static_cast<int>(rng() % 4);
        b.shift = static_cast<int>(rng() % 20);
        const int s = 1 << b.bits;
        // The term is half of s * s or one less: with bits 2, s is 4 and the term is 8 or 7, so
        // exact halves are rounded both ways.
        b.roundingTerm = s * s / 2 - static_cast<int>(rng() % 2);
        b.refX = 0;
        b.refY = 0;
        b.refWidth = kRefSize;
        b.width = 1 + static_cast<int>(rng() % 24);
        b.height = 1 + static_cast<int>(rng() % 24);
        // One whole sample in the numerators' fixed-point scale. With bits 2 and shift 10 it is
        // 4096, so a step of 0.75 samples is stored as 3072.
        const double unit = static_cast<double>(int64_t{1} << (b.shift + b.bits));
        // along decides which of the two steps gets the larger, always positive slope. It is true
        // for f and false for g, so the two coordinates advance mainly in different directions.
        const auto numerator = [&](bool along) {
            // Starts at 14..22 samples, steps of 0.25..1.25 samples along and
            // -0.5..0.5 across, so that a 24 x 24 block stays inside the 80 x
            // 80 reference.
            const double own = 0.75 + slope(rng);
            const double cross = slope(rng);
            return AffineNumerator{static_cast<int64_t>((14 + rng() % 8) * unit) + static_cast<int64_t>(rng() % 97),
                                   static_cast<int64_t>((along ? own : cross) * unit),
                                   static_cast<int64_t>((along ? cross : own) * unit)};
        };
        b.f = numerator(true);
        b.g = numerator(false);
        // In half of the trials g does not change with i, so warps without that term are compared
        // as well as general ones.
        if (rng() % 2 == 0) b.g.perI = 0;
        const int count = 1 + static_cast<int>(rng() % 2);
        // The buffer holds two destinations of 24 rows each, the second starting at byte 40 * 24 =
        // 960. Blocks are at most 24 wide, so at least 16 bytes of each row must keep the value 9,
        // and with count 1 so must the whole second half.
        std::vector<uint8_t> want(kDstStep * 2 * 24, 9), got = want;
        const auto planes = [&](std::vector<uint8_t>& out) {
            return AffinePlanes{{ref0.data(), ref1.data()},
                                {kRefStep, kRefStep},
                                {out.data(), out.data() + kDstStep * 24},
                                {kDstStep, kDstStep},
                                count};
        };
        expected(planes(want), b);
        actual(planes(got), b);
        ASSERT_EQ(got, want) << "trial " << trial;
    }
}

TEST_P(KitTable, PostFiltersEqualPortable) {
    const PostFilterTable actual = MakePostFilterTable(level());
    const PostFilterTable expected = MakePostFilterTable(kCpuPortable);
    std::mt19937 rng(23);
    constexpr int kStep = 32;
    for (int trial = 0; trial < 200; ++trial) {
        // Smooth areas with small steps reach both filter modes.
        std::vector<uint8_t> before(kStep * 24);
        // Odd trials vary by at most 3 around the base, even ones by up to 63. With base 250 and
        // wobble 20 the sums reach 269 and are held at 255 rather than wrapping to dark samples.
        const int base = static_cast<int>(rng() % 256), wobble = 1 + static_cast<int>(rng() % (trial % 2 ? 4 : 64));
        for (uint8_t& v : before) v = static_cast<uint8_t>(std::min(255, base + static_cast<int>(rng() % wobble)));
        const int qp = 1 + static_cast<int>(rng() % 31);
        for (bool across : {false, true}) {
            std::vector<uint8_t> want = before, got = before;
            // Starting at row 8, column 8 leaves room on both sides of the edge, since deblocking
            // changes samples in place before and after it. Swapping the two steps runs the same
            // filter on a horizontal and on a vertical edge.
            uint8_t* p = want.data() + 8 * kStep + 8;
            uint8_t* q = got.data() + 8 * kStep + 8;
            expected.deblock(p, across ? kStep : 1, across ? 1 : kStep, qp, 2, 6);
            actual.deblock(q, across ? kStep : 1, across ? 1 : kStep, qp, 2, 6);
            ASSERT_EQ(got, want) << "qp " << qp;
        }
        std::vector<uint8_t> want = before, got = before;
        const int weight = static_cast<int>(rng() % 257);
        // Unlike deblock, this reads one buffer and writes another. A width of 29 is no multiple
        // of 8 or 16, so code working on whole vectors has a remainder to handle, and the last
        // three bytes of each 32-byte row must stay as they were. The weight runs over 0..256,
        // both ends included.
        expected.deinterlace(before.data(), kStep, want.data(), kStep, 29, 24, weight);
        actual.deinterlace(before.data(), kStep, got.data(), kStep, 29, 24, weight);
        ASSERT_EQ(got, want) << "weight " << weight;
    }
}

TEST_P(KitTable, ColourConversionsEqualPortable) {
    const ColourTable actual = MakeColourTable(level());
    const ColourTable expected = MakeColourTable(kCpuPortable);
    std::mt19937 rng(29);
    // The width of 22 leaves a remainder after 8 or 16 pixels. Chroma is halved both ways, 11 x 5
    // = 55 samples, which is w * h / 4.
    const int w = 22, h = 10;
    const std::vector<uint8_t> y = RandomSamples(rng, w * h), cb = RandomSamples(rng, w * h / 4),
                               cr = RandomSamples(rng, w * h / 4);
    for (bool four : {false, true}) {
        const ColourFunction a = four ? actual.toBgr32 : actual.toBgr24;
        const ColourFunction e = four ? expected.toBgr32 : expected.toBgr24;
        // Both formats use rows of 4 * w = 88 bytes. The 24-bit one fills 66 of them, so the other
        // 22 must still hold 1.
        std::vector<uint8_t> want(4 * w * h, 1), got = want;
        e(y.data(), cb.data(), cr.data(), w, w / 2, w / 2, want.data(), 4 * w, w, h);
        a(y.data(), cb.data(), cr.data(), w, w / 2, w / 2, got.data(), 4 * w, w, h);
        ASSERT_EQ(got, want) << (four ? "bgr32" : "bgr24");
    }
}

// Range leaves out its end, so the last level run is kCpuLevelCount - 1. The generator's strings
// become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Levels, KitTable, ::testing::Range(1, static_cast<int>(kCpuLevelCount)),
                         [](const ::testing::TestParamInfo<int>& info) { return CpuLevelName(info.param); });

// The choice is the lowest of the detected level, the level named by the environment and the
// limit. An unknown name counts as none, and a limit below the portable level gives portable.
// Detection is passed in as an argument, so the cases do not depend on the processor running them.
TEST(CpuLevel, EnvironmentAndLimitOnlyLower) {
    struct Case {
        int detected;
        const char* environment;
        int limit;
        int chosen;
    };
    const Case cases[] = {
        {kCpuAvx2, nullptr, kCpuLevelCount, kCpuAvx2},
        {kCpuAvx2, "portable", kCpuLevelCount, kCpuPortable},
        {kCpuAvx2, "sse2", kCpuLevelCount, kCpuSse2},
        {kCpuAvx2, "ssse3", kCpuLevelCount, kCpuSsse3},
        {kCpuAvx2, "avx", kCpuLevelCount, kCpuAvx},
        {kCpuSse2, "avx2", kCpuLevelCount, kCpuSse2},  // never above the processor
        {kCpuAvx, "bogus", kCpuLevelCount, kCpuAvx},
        {kCpuAvx2, "avx", kCpuSse2, kCpuSse2},
        {kCpuSsse3, "sse2", kCpuAvx, kCpuSse2},
        {kCpuAvx2, nullptr, kCpuPortable, kCpuPortable},
        {kCpuAvx2, nullptr, -3, kCpuPortable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseCpuLevel(c.detected, c.environment, c.limit), c.chosen)
            << CpuLevelName(c.detected) << " " << (c.environment ? c.environment : "(none)") << " limit " << c.limit;
    }
}

// The tables in use follow the forced level and come back with the limit
// lifted.
TEST(CpuLevel, LimitRefillsTheTables) {
    // The variable can lower the level below the limit set here, and the equalities below would
    // then fail for no fault of the tables.
    if (std::getenv("M4VDEC_CPU") != nullptr) GTEST_SKIP() << "M4VDEC_CPU is set";
    for (int level = kCpuPortable; level <= DetectedCpuLevel(); ++level) {
        // The limit is shared state that outlives this test. The checks in the loop are EXPECT,
        // not ASSERT, so a failure still reaches the call that lifts the limit again.
        SetKitCpuLimit(level);
        EXPECT_EQ(KitCpuLevel(), level);
        const MotionCopyTable made = MakeMotionCopyTable(level);
        // Comparing function addresses shows which table is in use without running it. The
        // accessor is called again after each change of limit, as the entries differ between
        // levels.
        EXPECT_EQ(MotionCopyFunctions().quarterPel, made.quarterPel) << CpuLevelName(level);
        EXPECT_EQ(MotionCopyFunctions().halfPel, made.halfPel) << CpuLevelName(level);
        EXPECT_EQ(InverseDctFunctions().transform[kInverseDctRounded],
                  MakeInverseDctTable(level).transform[kInverseDctRounded])
            << CpuLevelName(level);
        EXPECT_EQ(WarpFunctions().warpAffine, MakeWarpTable(level).warpAffine) << CpuLevelName(level);
        EXPECT_EQ(CoefficientsFunctions().dequantiseIntraAc, MakeCoefficientsTable(level).dequantiseIntraAc)
            << CpuLevelName(level);
    }
    SetKitCpuLimit(kCpuLevelCount);
    EXPECT_EQ(KitCpuLevel(), DetectedCpuLevel());
    EXPECT_EQ(MotionCopyFunctions().quarterPel, MakeMotionCopyTable(DetectedCpuLevel()).quarterPel);
    // If both levels had the same function, the equalities above would prove nothing, so this
    // confirms that the addresses really differ.
    if (DetectedCpuLevel() >= kCpuSsse3) {
        EXPECT_NE(MakeMotionCopyTable(kCpuPortable).quarterPel, MakeMotionCopyTable(kCpuSsse3).quarterPel);
    }
}

}  // namespace
}  // namespace m4v
