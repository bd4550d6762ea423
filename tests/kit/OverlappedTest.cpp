// Overlapped block motion compensation against a slow transcription of the
// weighted sum of ISO/IEC 14496-2 7.6.6.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kit/KitTypes.h"
#include "kit/MotionCopy.h"
#include "kit/Overlapped.h"
#include "tests/kit/MotionReference.h"

namespace m4v {
namespace {

// One stride serves both the source and the destination plane, which are 96 x 96 samples.
constexpr int kStep = 96;
// Offset of sample (40, 40), the block's origin. The random vectors reach at most 8 samples, so
// interpolation stays well inside the 40 samples before the block and the 48 after it.
constexpr int kBlock = 40 * kStep + 40;

// Weights of the block's own prediction. At each position the three tables add up to 8, which the
// final shift by 3 divides out: 4 + 2 + 2 at index 0, 5 + 1 + 2 at index 1, 6 + 1 + 1 at index 18.
constexpr int kCurrent[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    4, 5, 5, 5, 5, 5, 5, 4,
};
// Weights of the left or right neighbour's prediction, larger towards the outer columns.
constexpr int kLeftRight[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 1, 1, 1, 1, 1, 1, 2,
};
// Weights of the prediction from above or below, larger towards the outer rows.
constexpr int kAboveBelow[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,
};

// The 8x8 prediction at ref moved by v, with `shift` fraction bits per component.
std::vector<int> Prediction(const uint8_t* ref, MotionVector v, int shift, int rnd) {
    // The arithmetic shift floors and the mask keeps the non-negative remainder, so negative
    // vectors split correctly: -3 with shift 1 gives -2 whole samples and fraction 1, which is
    // -1.5.
    const int mask = (1 << shift) - 1;
    const uint8_t* moved = ref + (v.y >> shift) * kStep + (v.x >> shift);
    // The vertical fraction goes above the horizontal one, the packing that HalfPel and QuarterPel
    // unpack. With shift 2, the vector (5, -3) gives fractions 1 and 1, hence (1 << 2) | 1 = 5.
    const int frac = ((v.y & mask) << shift) | (v.x & mask);
    std::vector<int> out(64);
    if (shift == 1)
        reference::HalfPel(moved, kStep, 8, 8, frac, rnd, out.data());
    else
        reference::QuarterPel(moved, kStep, 8, 8, frac, rnd, out.data());
    return out;
}

using Overlapped = int (*)(const uint8_t*, int, uint8_t*, int, const MotionVector*, const MotionVector*,
                           const MotionVector*, const MotionVector*, const MotionVector*, int);

// Pairs a function under test with the fraction bits its vectors carry; the shift also selects the
// matching transcription in Prediction.
struct OverlapCase {
    const char* name;
    Overlapped predict;
    int shift;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class OverlappedPredict : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlappedPredict, MatchesWeightedSumOfFivePredictions) {
    const OverlapCase c = GetParam();
    std::mt19937 rng(c.shift);
    std::uniform_int_distribution<int> sample(0, 255);
    // 8 samples in the vector's own units: 16 half samples or 32 quarter samples.
    const int range = 8 << c.shift;
    std::uniform_int_distribution<int> component(-range, range);
    std::uniform_int_distribution<int> choice(0, 2);
    std::vector<uint8_t> plane(kStep * kStep);
    for (int trial = 0; trial < 400; ++trial) {
        for (uint8_t& s : plane) s = static_cast<uint8_t>(sample(rng));
        const MotionVector current{static_cast<int16_t>(component(rng)), static_cast<int16_t>(component(rng))};
        MotionVector others[4];
        // About a third of the neighbours repeat the current vector, so equal and differing
        // vectors are mixed within a block.
        for (MotionVector& v : others) {
            v = choice(rng) == 0
                    ? current
                    : MotionVector{static_cast<int16_t>(component(rng)), static_cast<int16_t>(component(rng))};
        }
        const int rnd = trial & 1;
        const uint8_t* ref = plane.data() + kBlock;
        const std::vector<int> own = Prediction(ref, current, c.shift, rnd);
        const std::vector<int> left = Prediction(ref, others[0], c.shift, rnd);
        const std::vector<int> right = Prediction(ref, others[1], c.shift, rnd);
        const std::vector<int> above = Prediction(ref, others[2], c.shift, rnd);
        const std::vector<int> below = Prediction(ref, others[3], c.shift, rnd);

        // The fill value marks samples that must stay untouched; the loop below scans the whole
        // plane for stray writes.
        std::vector<uint8_t> dst(kStep * kStep, 0x33);
        ASSERT_EQ(c.predict(ref, kStep, dst.data() + kBlock, kStep, &current, &others[0], &others[1], &others[2],
                            &others[3], rnd),
                  kOk);
        for (int y = 0; y < kStep; ++y)
            for (int x = 0; x < kStep; ++x) {
                const int bx = x - 40, by = y - 40;
                int expected = 0x33;
                if (bx >= 0 && bx < 8 && by >= 0 && by < 8) {
                    const int i = 8 * by + bx;
                    // The left neighbour governs columns 0 to 3 and the right one columns 4 to 7;
                    // rows are split the same way between above and below.
                    const int side = bx < 4 ? left[i] : right[i];
                    const int vertical = by < 4 ? above[i] : below[i];
                    expected = (kCurrent[i] * own[i] + kLeftRight[i] * side + kAboveBelow[i] * vertical + 4) >> 3;
                }
                ASSERT_EQ(dst[y * kStep + x], expected) << "trial " << trial << " at " << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Units, OverlappedPredict,
                         ::testing::Values(OverlapCase{"HalfPel", OverlappedPredict8x8HalfPel, 1},
                                           OverlapCase{"QuarterPel", OverlappedPredict8x8QuarterPel, 2}),
                         [](const ::testing::TestParamInfo<OverlapCase>& info) { return info.param.name; });

// With five equal vectors the weighted sum is (8p + 4) >> 3 = p, so the result must be the plain
// prediction. The plain copies get the whole and fractional parts split by hand: (5, -3) in half
// samples is (2, -2) plus fraction code 3.
TEST(OverlappedPredict, EqualVectorsGiveThePlainCopy) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> sample(0, 255);
    std::vector<uint8_t> plane(kStep * kStep);
    for (uint8_t& s : plane) s = static_cast<uint8_t>(sample(rng));
    const MotionVector v{5, -3};
    const uint8_t* ref = plane.data() + kBlock;
    uint8_t overlapped[64], plain[64];
    ASSERT_EQ(OverlappedPredict8x8HalfPel(ref, kStep, overlapped, 8, &v, &v, &v, &v, &v, 1), kOk);
    ASSERT_EQ(CopyBlock8x8HalfPel(ref + (-3 >> 1) * kStep + (5 >> 1), kStep, plain, 8, 3, 1), kOk);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(overlapped[i], plain[i]) << i;
    ASSERT_EQ(OverlappedPredict8x8QuarterPel(ref, kStep, overlapped, 8, &v, &v, &v, &v, &v, 0), kOk);
    ASSERT_EQ(CopyBlock8x8QuarterPel(ref + (-3 >> 2) * kStep + (5 >> 2), kStep, plain, 8, (1 << 2) | 1, 0), kOk);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(overlapped[i], plain[i]) << i;
}

// Source, destination and two of the neighbour vectors are nulled one at a time, so a check that
// covers just the first pointers does not pass.
TEST(OverlappedPredict, RefusesNullPointers) {
    uint8_t buf[32 * 32] = {};
    const MotionVector v{0, 0};
    for (Overlapped predict : {OverlappedPredict8x8HalfPel, OverlappedPredict8x8QuarterPel}) {
        EXPECT_EQ(predict(nullptr, 32, buf, 32, &v, &v, &v, &v, &v, 0), kNullPointer);
        EXPECT_EQ(predict(buf, 32, nullptr, 32, &v, &v, &v, &v, &v, 0), kNullPointer);
        EXPECT_EQ(predict(buf, 32, buf, 32, &v, &v, nullptr, &v, &v, 0), kNullPointer);
        EXPECT_EQ(predict(buf, 32, buf, 32, &v, &v, &v, &v, nullptr, 0), kNullPointer);
    }
}

}  // namespace
}  // namespace m4v
