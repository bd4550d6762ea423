// Motion-compensated block copies against slow transcriptions of the
// standard's interpolation, on blocks inside a bordered random plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "kit/KitTypes.h"
#include "kit/MotionCopy.h"
#include "tests/kit/MotionReference.h"

namespace m4v {
namespace {

constexpr int kStep = 64;
constexpr int kBlockX = 24, kBlockY = 20;

// Random samples, a quarter of them 0 in every other trial (for the
// averages of kRoundingLavc).
std::vector<uint8_t> RandomPlane(std::mt19937& rng, bool zeros = false) {
    std::uniform_int_distribution<int> sample(0, 255);
    std::vector<uint8_t> plane(kStep * kStep);
    for (uint8_t& s : plane) s = static_cast<uint8_t>(zeros && rng() % 4 == 0 ? 0 : sample(rng));
    return plane;
}

// The same plane with every sample outside the w x h area at the block
// position replaced, so a copy that reads beyond the area gives another result.
std::vector<uint8_t> ChangedOutside(const std::vector<uint8_t>& plane, int w, int h) {
    std::vector<uint8_t> other(plane);
    for (int y = 0; y < kStep; ++y)
        for (int x = 0; x < kStep; ++x) {
            const bool inside = x >= kBlockX && x < kBlockX + w && y >= kBlockY && y < kBlockY + h;
            if (!inside) other[y * kStep + x] = static_cast<uint8_t>(255 - plane[y * kStep + x]);
        }
    return other;
}

using Copy = int (*)(const uint8_t*, int, uint8_t*, int, int, int);
using AnyCopy = std::function<int(const uint8_t*, int, uint8_t*, int, int, int)>;

struct CopyCase {
    const char* name;
    Copy copy;
    int w, h;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// Runs a copy into a guarded destination plane and checks the block equals
// expected[] and nothing around it changed.
void ExpectCopy(const AnyCopy& copy, const uint8_t* ref, int w, int h, int frac, int rnd,
                const std::vector<int>& expected) {
    std::vector<uint8_t> dst(kStep * kStep, 0x5A);
    const int dx = 5, dy = 3;
    ASSERT_EQ(copy(ref, kStep, dst.data() + dy * kStep + dx, kStep, frac, rnd), kOk);
    for (int y = 0; y < kStep; ++y)
        for (int x = 0; x < kStep; ++x) {
            const bool inside = x >= dx && x < dx + w && y >= dy && y < dy + h;
            const int want = inside ? expected[(y - dy) * w + x - dx] : 0x5A;
            ASSERT_EQ(dst[y * kStep + x], want) << "position " << frac << " rnd " << rnd << " at " << x << "," << y;
        }
}

class HalfPelCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(HalfPelCopy, MatchesStandardInterpolation) {
    const CopyCase c = GetParam();
    std::mt19937 rng(c.w * 100 + c.h);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<uint8_t> plane = RandomPlane(rng, trial % 2 == 1);
        const std::vector<uint8_t> other = ChangedOutside(plane, c.w + 1, c.h + 1);
        const uint8_t* ref = plane.data() + kBlockY * kStep + kBlockX;
        for (int hp = 0; hp < 4; ++hp)
            for (int rnd = 0; rnd <= kRoundingLavc; ++rnd) {
                std::vector<int> expected(c.w * c.h);
                reference::HalfPel(ref, kStep, c.w, c.h, hp, rnd, expected.data());
                ExpectCopy(c.copy, ref, c.w, c.h, hp, rnd, expected);
                ExpectCopy(c.copy, other.data() + kBlockY * kStep + kBlockX, c.w, c.h, hp, rnd, expected);
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HalfPelCopy,
                         ::testing::Values(CopyCase{"Block8x8", CopyBlock8x8HalfPel, 8, 8},
                                           CopyCase{"Block8x4", CopyBlock8x4HalfPel, 8, 4},
                                           CopyCase{"Block16x8", CopyBlock16x8HalfPel, 16, 8},
                                           CopyCase{"Block16x16", CopyBlock16x16HalfPel, 16, 16}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

class QuarterPelCopy : public ::testing::TestWithParam<CopyCase> {};

// Also checks that nothing beyond the block+1 area is read: the filter taps
// outside it must come from mirroring.
TEST_P(QuarterPelCopy, MatchesStandardInterpolation) {
    const CopyCase c = GetParam();
    std::mt19937 rng(c.w * 10 + c.h);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<uint8_t> plane = RandomPlane(rng);
        const uint8_t* ref = plane.data() + kBlockY * kStep + kBlockX;
        for (int qp = 0; qp < 16; ++qp) {
            const int areaW = c.w + ((qp & 3) ? 1 : 0), areaH = c.h + ((qp >> 2) ? 1 : 0);
            const std::vector<uint8_t> other = ChangedOutside(plane, areaW, areaH);
            for (int rnd = 0; rnd < 2; ++rnd) {
                std::vector<int> expected(c.w * c.h);
                reference::QuarterPel(ref, kStep, c.w, c.h, qp, rnd, expected.data());
                ExpectCopy(c.copy, ref, c.w, c.h, qp, rnd, expected);
                ExpectCopy(c.copy, other.data() + kBlockY * kStep + kBlockX, c.w, c.h, qp, rnd, expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, QuarterPelCopy,
                         ::testing::Values(CopyCase{"Block8x8", CopyBlock8x8QuarterPel, 8, 8},
                                           CopyCase{"Block16x8", CopyBlock16x8QuarterPel, 16, 8},
                                           CopyCase{"Block16x16", CopyBlock16x16QuarterPel, 16, 16}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// A worked case: one bright sample at the block edge; the half-sample value
// right of column 0 takes its left taps from the mirrored edge.
TEST(QuarterPelCopy, MirrorsTapsAtTheAreaEdge) {
    uint8_t ref[9 * 9] = {};
    for (int y = 0; y < 9; ++y) ref[y * 9] = 100;
    uint8_t dst[64];
    ASSERT_EQ(CopyBlock8x8QuarterPel(ref, 9, dst, 8, 2, 0), kOk);
    // Column 0: taps at -3..4 read 0, 0, 100 (mirrored edge), 100, 0, 0, 0, 0:
    // (-48 + 160) * 100 = 11200, (11200 + 128) >> 8 = 44.
    EXPECT_EQ(dst[0], 44);
    // Column 1: (24 - 48) * 100 is negative and clips to 0.
    EXPECT_EQ(dst[1], 0);
    // Column 2: (-8 + 24) * 100 = 1600, (1600 + 128) >> 8 = 6.
    EXPECT_EQ(dst[2], 6);
}

TEST(HalfPelCopy, AddResidualClampsPredictionPlusResidual) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> residual(-300, 300);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<uint8_t> plane = RandomPlane(rng, trial % 2 == 1);
        const uint8_t* ref = plane.data() + kBlockY * kStep + kBlockX;
        int16_t res[8 * 16];
        for (int16_t& r : res) r = static_cast<int16_t>(residual(rng));
        for (int hp = 0; hp < 4; ++hp)
            for (int rnd = 0; rnd <= kRoundingLavc; ++rnd) {
                std::vector<int> expected(64);
                reference::HalfPel(ref, kStep, 8, 8, hp, rnd, expected.data());
                for (int i = 0; i < 64; ++i) expected[i] = std::clamp(expected[i] + res[16 * (i / 8) + i % 8], 0, 255);
                const AnyCopy copy = [&res](const uint8_t* r, int rs, uint8_t* d, int ds, int h, int n) {
                    return CopyBlock8x8HalfPelAddResidual(res, 32, r, rs, d, ds, h, n);
                };
                ExpectCopy(copy, ref, 8, 8, hp, rnd, expected);
            }
    }
}

// The pair of a chroma sample where ffmpeg's encoder and the standard part:
// (0, 25) gives 13 with kRoundingLavc and 12 with rounding_control 1; below
// a zero on an even row the vertical average stays 12, above it it is 13.
TEST(HalfPelCopy, LavcAveragesRoundUpBesideZero) {
    uint8_t ref[16 * 16];
    std::fill(std::begin(ref), std::end(ref), uint8_t{25});
    ref[0] = 0;       // row 0, left of (0, 25) and above 25
    ref[3 * 16] = 0;  // row 3: below 25 on row 2 and above 25 on row 4
    uint8_t dst[8 * 8];
    ASSERT_EQ(CopyBlock8x8HalfPel(ref, 16, dst, 8, 1, kRoundingLavc), kOk);
    EXPECT_EQ(dst[0], 13);
    EXPECT_EQ(dst[1], 25);
    ASSERT_EQ(CopyBlock8x8HalfPel(ref, 16, dst, 8, 1, 1), kOk);
    EXPECT_EQ(dst[0], 12);
    ASSERT_EQ(CopyBlock8x8HalfPel(ref, 16, dst, 8, 2, kRoundingLavc), kOk);
    EXPECT_EQ(dst[0], 12);       // 0 on row 0 (even): exact
    EXPECT_EQ(dst[2 * 8], 13);   // 0 on row 3 (odd), below row 2: rounds up
    EXPECT_EQ(dst[3 * 8], 13);   // 0 on row 3 (odd), above row 4: rounds up
    ASSERT_EQ(CopyBlock8x8HalfPel(ref, 16, dst, 8, 3, kRoundingLavc), kOk);
    EXPECT_EQ(dst[0], (0 + 25 + 25 + 25 + 1) / 4);  // diagonal: exact
}

TEST(PlainCopy, CopiesAndAverages) {
    std::mt19937 rng(9);
    const std::vector<uint8_t> a = RandomPlane(rng);
    const std::vector<uint8_t> b = RandomPlane(rng);
    for (int size : {8, 16}) {
        std::vector<uint8_t> copied(b), averaged(b);
        uint8_t* target = copied.data() + 2 * kStep + 3;
        uint8_t* both = averaged.data() + 2 * kStep + 3;
        const uint8_t* source = a.data() + 7 * kStep + 1;
        ASSERT_EQ(size == 8 ? CopyBlock8x8(source, kStep, target, kStep) : CopyBlock16x16(source, kStep, target, kStep),
                  kOk);
        ASSERT_EQ(
            size == 8 ? AverageBlock8x8(source, kStep, both, kStep) : AverageBlock16x16(source, kStep, both, kStep),
            kOk);
        for (int y = 0; y < kStep; ++y)
            for (int x = 0; x < kStep; ++x) {
                const int i = y * kStep + x;
                const bool inside = y >= 2 && y < 2 + size && x >= 3 && x < 3 + size;
                const int s = inside ? a[(y + 5) * kStep + x - 2] : 0;
                ASSERT_EQ(copied[i], inside ? s : b[i]) << size << " at " << x << "," << y;
                ASSERT_EQ(averaged[i], inside ? (s + b[i] + 1) >> 1 : b[i]) << size << " at " << x << "," << y;
            }
    }
}

TEST(MotionCopy, RefusesNullPointersAndBadPositions) {
    uint8_t buf[32 * 32] = {};
    int16_t res[64] = {};
    EXPECT_EQ(CopyBlock8x8HalfPel(nullptr, 32, buf, 32, 0, 0), kNullPointer);
    EXPECT_EQ(CopyBlock16x16HalfPel(buf, 32, nullptr, 32, 0, 0), kNullPointer);
    EXPECT_EQ(CopyBlock8x8HalfPelAddResidual(nullptr, 16, buf, 32, buf, 32, 0, 0), kNullPointer);
    EXPECT_EQ(CopyBlock8x8QuarterPel(nullptr, 32, buf, 32, 0, 0), kNullPointer);
    EXPECT_EQ(CopyBlock16x8QuarterPel(buf, 32, nullptr, 32, 0, 0), kNullPointer);
    EXPECT_EQ(CopyBlock8x8(nullptr, 32, buf, 32), kNullPointer);
    EXPECT_EQ(CopyBlock16x16(buf, 32, nullptr, 32), kNullPointer);
    EXPECT_EQ(AverageBlock8x8(nullptr, 32, buf, 32), kNullPointer);
    EXPECT_EQ(AverageBlock16x16(buf, 32, nullptr, 32), kNullPointer);
    EXPECT_EQ(CopyBlock8x4HalfPel(buf, 32, buf + 16, 32, 4, 0), kBadArgument);
    EXPECT_EQ(CopyBlock8x8HalfPel(buf, 32, buf + 16, 32, 1, kRoundingLavc + 1), kBadArgument);
    EXPECT_EQ(CopyBlock8x8HalfPelAddResidual(res, 16, buf, 32, buf + 16, 32, -1, 0), kBadArgument);
    EXPECT_EQ(CopyBlock16x16QuarterPel(buf, 32, buf + 16, 32, 16, 0), kBadArgument);
}

}  // namespace
}  // namespace m4v
