// Annex F deblocking and the deinterlacing blend: worked edges, and random
// pictures against slow transcriptions of the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kit/KitTypes.h"
#include "kit/PostFilter.h"

namespace m4v {
namespace {

// Shared by the worked lines and the random pictures. The expected values of the worked lines hold
// for these thresholds alone.
constexpr int kQp = 10, kThr1 = 2, kThr2 = 6;

using Line = std::array<int, 10>;

// x // 8 of ISO/IEC 14496-2: nearest integer, halves away from zero.
int RoundedEighth(int x) {
    // Eighths are exact in a double, so ties are seen exactly. Negative values are mirrored before
    // flooring: -20 / 8 = -2.5 becomes -3, where a bare floor(q + 0.5) would give -2.
    const double q = x / 8.0;
    return static_cast<int>(q >= 0 ? std::floor(q + 0.5) : -std::floor(-q + 0.5));
}

// ISO/IEC 14496-2 F.3.1 for one line v0..v9 across the edge between v4 and v5.
Line SlowDeblock(const Line& v, int qp, int thr1, int thr2) {
    // Counts the nearly equal pairs among the nine neighbouring pairs. Fewer than thr2 means
    // texture and selects the default mode; otherwise the line counts as flat and is smoothed as a
    // whole.
    int eqCnt = 0;
    for (int i = 0; i < 9; ++i)
        if (std::abs(v[i] - v[i + 1]) <= thr1) ++eqCnt;
    Line out = v;
    if (eqCnt < thr2) {
        // The same four-tap measure is taken across the edge (a30) and inside the block on either
        // side (a31, a32). A step that also occurs inside the blocks is taken for picture content.
        const int a30 = RoundedEighth(2 * v[3] - 5 * v[4] + 5 * v[5] - 2 * v[6]);
        const int a31 = RoundedEighth(2 * v[1] - 5 * v[2] + 5 * v[3] - 2 * v[4]);
        const int a32 = RoundedEighth(2 * v[5] - 5 * v[6] + 5 * v[7] - 2 * v[8]);
        if (std::abs(a30) < qp) {
            const int sign = a30 > 0 ? 1 : (a30 < 0 ? -1 : 0);
            // Keeps the sign of a30 but takes the smallest of the three magnitudes, so the edge is
            // reduced no further than the activity beside it.
            const int a30p = sign * std::min(std::abs(a30), std::min(std::abs(a31), std::abs(a32)));
            int d = RoundedEighth(5 * (a30p - a30));
            // The correction is limited to half the step and to its direction, so v4 and v5 can
            // meet but not cross. For 50 and 60 the bound is -5, which leaves d = -1 as it is and
            // yields 51 and 59.
            const int bound = (v[4] - v[5]) / 2;
            if (bound >= 0)
                d = std::clamp(d, 0, bound);
            else
                d = std::clamp(d, bound, 0);
            out[4] = v[4] - d;
            out[5] = v[5] + d;
        }
        return out;
    }
    // The range covers v1 to v8, the samples that may change; v0 and v9 serve as padding and do
    // not count.
    int lo = v[1], hi = v[1];
    for (int i = 1; i <= 8; ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
    if (hi - lo >= 2 * qp) return out;
    // Taps that fall outside v1..v8 repeat the outer sample if it is within qp of its neighbour,
    // else the neighbour itself, so a far outer sample does not bleed in.
    const auto p = [&](int m) {
        if (m < 1) return std::abs(v[1] - v[0]) < qp ? v[0] : v[1];
        if (m > 8) return std::abs(v[8] - v[9]) < qp ? v[9] : v[8];
        return v[m];
    };
    // The weights add up to 16, matched by the shift by 4. The sums read v and not out, so
    // filtered samples do not feed later ones. For SmoothStep at n = 4, the taps on 104 weigh 6:
    // (1600 + 24 + 8) >> 4 = 102.
    const int b[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int n = 1; n <= 8; ++n) {
        int sum = 0;
        for (int k = -4; k <= 4; ++k) sum += b[k + 4] * p(n + k);
        out[n] = (sum + 8) >> 4;
    }
    return out;
}

// Runs the horizontal-edge filter on a 10-row, 8-column patch whose every
// column is `line`; returns column 3.
Line FilterAcrossHorizontalEdge(const Line& line) {
    uint8_t patch[10 * 8];
    for (int k = 0; k < 10; ++k)
        for (int x = 0; x < 8; ++x) patch[k * 8 + x] = static_cast<uint8_t>(line[k]);
    // The pointer addresses the first row below the edge, so rows 0 to 4 of the patch are v0..v4
    // and rows 5 to 9 are v5..v9.
    EXPECT_EQ(DeblockHorizontalEdge(patch + 5 * 8, 8, kQp, kThr1, kThr2), kOk);
    Line out;
    for (int k = 0; k < 10; ++k) out[k] = patch[k * 8 + 3];
    return out;
}

// The transposed counterpart: each row holds the line, the pointer addresses the first column
// right of the edge, and row 6 is returned.
Line FilterAcrossVerticalEdge(const Line& line) {
    uint8_t patch[8 * 10];
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 10; ++k) patch[y * 10 + k] = static_cast<uint8_t>(line[k]);
    EXPECT_EQ(DeblockVerticalEdge(patch + 5, 10, kQp, kThr1, kThr2), kOk);
    Line out;
    for (int k = 0; k < 10; ++k) out[k] = patch[6 * 10 + k];
    return out;
}

struct EdgeCase {
    const char* name;
    Line in;
    Line out;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class DeblockEdge : public ::testing::TestWithParam<EdgeCase> {};

// The transcription is held to the same worked values as the two filters, which gives the random
// comparison below a checked yardstick.
TEST_P(DeblockEdge, FiltersWorkedLine) {
    const EdgeCase& c = GetParam();
    EXPECT_EQ(FilterAcrossHorizontalEdge(c.in), c.out);
    EXPECT_EQ(FilterAcrossVerticalEdge(c.in), c.out);
    EXPECT_EQ(SlowDeblock(c.in, kQp, kThr1, kThr2), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeblockEdge,
    ::testing::Values(
        // Flat sides, step 4: DC offset mode smooths v1..v8.
        EdgeCase{"SmoothStep",
                 {100, 100, 100, 100, 100, 104, 104, 104, 104, 104},
                 {100, 100, 101, 101, 102, 103, 103, 104, 104, 104}},
        // |v1 - v0| >= QP: the padding left of v1 repeats v1, not v0.
        EdgeCase{"OuterSampleFar",
                 {200, 100, 100, 100, 100, 104, 104, 104, 104, 104},
                 {200, 100, 101, 101, 102, 103, 103, 104, 104, 104}},
        // Flat sides but a range of 2 QP or more: left alone.
        EdgeCase{"StrongEdgeKept", {0, 0, 0, 0, 0, 30, 30, 30, 30, 30}, {0, 0, 0, 0, 0, 30, 30, 30, 30, 30}},
        // Texture: default mode, a3,0 = 7, a3,1 = a3,2 = 5, d = 5 * (5 - 7) // 8 = -1.
        EdgeCase{"TexturedEdge", {50, 56, 50, 56, 50, 60, 54, 60, 54, 60}, {50, 56, 50, 56, 51, 59, 54, 60, 54, 60}},
        // Texture with |a3,0| >= QP: left alone.
        EdgeCase{
            "TexturedStrongEdge", {10, 30, 10, 30, 10, 50, 30, 50, 30, 50}, {10, 30, 10, 30, 10, 50, 30, 50, 30, 50}}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// Random pictures of mild texture so that both modes and every branch occur;
// a grid of calls in the output stage's order sees earlier calls' results.
TEST(Deblock, RandomPictureMatchesSlowFilter) {
    std::mt19937 rng(17);
    constexpr int kSize = 48;
    for (int trial = 0; trial < 200; ++trial) {
        std::uniform_int_distribution<int> base(0, 255);
        // Amplitudes from 0 to 11 go from flat areas to noise well above kThr1, and the
        // checkerboard offset of up to 12 puts steps on the block edges.
        std::uniform_int_distribution<int> noise(-(trial % 12), trial % 12);
        std::vector<uint8_t> picture(kSize * kSize);
        const int level = base(rng);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const int blockOffset = ((x / 8 + y / 8) % 2) * (trial % 7) * 2;
                picture[y * kSize + x] = static_cast<uint8_t>(std::clamp(level + blockOffset + noise(rng), 0, 255));
            }
        std::vector<int> expected(picture.begin(), picture.end());
        // Starts at 1 because the picture's top has no edge and the filter needs five rows above
        // it. Lines of successive edges overlap: the edge at row 8 spans rows 3 to 12, the one at
        // row 16 rows 11 to 20, so both sides must filter in the same order.
        for (int by = 1; by < kSize / 8; ++by)
            for (int bx = 0; bx < kSize / 8; ++bx) {
                uint8_t* p = picture.data() + 8 * by * kSize + 8 * bx;
                ASSERT_EQ(DeblockHorizontalEdge(p, kSize, kQp, kThr1, kThr2), kOk);
                for (int x = 8 * bx; x < 8 * bx + 8; ++x) {
                    Line line;
                    for (int k = 0; k < 10; ++k) line[k] = expected[(8 * by - 5 + k) * kSize + x];
                    line = SlowDeblock(line, kQp, kThr1, kThr2);
                    for (int k = 0; k < 10; ++k) expected[(8 * by - 5 + k) * kSize + x] = line[k];
                }
            }
        // Runs after the horizontal edges are finished, so both the kit and the transcription read
        // samples already changed by the first pass.
        for (int by = 0; by < kSize / 8; ++by)
            for (int bx = 1; bx < kSize / 8; ++bx) {
                uint8_t* p = picture.data() + 8 * by * kSize + 8 * bx;
                ASSERT_EQ(DeblockVerticalEdge(p, kSize, kQp, kThr1, kThr2), kOk);
                for (int y = 8 * by; y < 8 * by + 8; ++y) {
                    Line line;
                    for (int k = 0; k < 10; ++k) line[k] = expected[y * kSize + 8 * bx - 5 + k];
                    line = SlowDeblock(line, kQp, kThr1, kThr2);
                    for (int k = 0; k < 10; ++k) expected[y * kSize + 8 * bx - 5 + k] = line[k];
                }
            }
        for (int i = 0; i < kSize * kSize; ++i) ASSERT_EQ(picture[i], expected[i]) << "trial " << trial << " at " << i;
    }
}

TEST(Deblock, RefusesNullPointer) {
    EXPECT_EQ(DeblockHorizontalEdge(nullptr, 16, kQp, kThr1, kThr2), kNullPointer);
    EXPECT_EQ(DeblockVerticalEdge(nullptr, 16, kQp, kThr1, kThr2), kNullPointer);
}

// Last argument of the accepted blend calls; a 4 in its place is refused below.
constexpr int kWholePicture = 21;

TEST(DeinterlaceBlend, AlternatingRowsBecomeTheirMean) {
    // The stride leaves three columns beyond the width, which must keep their fill of 9.
    constexpr int w = 5, h = 7, step = 8;
    std::vector<uint8_t> src(step * h, 0), dst(step * h, 9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * step + x] = y % 2 ? 255 : 0;
    const std::vector<uint8_t> original = src;
    ASSERT_EQ(DeinterlaceBlend(src.data(), step, dst.data(), step, w, h, 128, kWholePicture), kOk);
    EXPECT_EQ(src, original);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < step; ++x) {
            // Inner rows weigh 64, 128, 64: a row of 255 between zeros gives 128 * 255 >> 8 = 127,
            // and a row of 0 between 255s gives 64 * 510 >> 8 = 127. The first and last rows lack
            // a neighbour and are copied.
            const int expected = x >= w ? 9 : (y == 0 || y == h - 1 ? src[y * step + x] : 127);
            EXPECT_EQ(dst[y * step + x], expected) << x << "," << y;
        }
}

TEST(DeinterlaceBlend, MatchesWeightedSumInPlaceAndApart) {
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int centre : {128, 0, 100, 255, 256}) {
        constexpr int w = 300, h = 9, step = 304;
        std::vector<uint8_t> src(step * h);
        for (uint8_t& s : src) s = static_cast<uint8_t>(sample(rng));
        // An odd centre loses one unit of weight here: 255 gives side 0, so the weights total 255
        // and a sample of 255 becomes 254. With 256 the picture is unchanged.
        const int side = (256 - centre) >> 1;
        // Starting from the source fills in the outer rows and the columns past the width, which
        // the blend leaves equal to the source.
        std::vector<uint8_t> expected(src);
        for (int y = 1; y < h - 1; ++y)
            for (int x = 0; x < w; ++x)
                expected[y * step + x] = static_cast<uint8_t>(
                    (side * (src[(y - 1) * step + x] + src[(y + 1) * step + x]) + centre * src[y * step + x]) >> 8);
        std::vector<uint8_t> apart(src);
        ASSERT_EQ(DeinterlaceBlend(src.data(), step, apart.data(), step, w, h, centre, kWholePicture), kOk);
        EXPECT_EQ(apart, expected) << "centre " << centre;
        // The expected rows come from unblended neighbours, so blending in place passes only if
        // the row above is used as it was before being overwritten.
        std::vector<uint8_t> inPlace(src);
        ASSERT_EQ(DeinterlaceBlend(inPlace.data(), step, inPlace.data(), step, w, h, centre, kWholePicture), kOk);
        EXPECT_EQ(inPlace, expected) << "centre " << centre;
    }
}

// Null pointers, a height without an inner row, an empty width, a centre weight above 256 and an
// unaccepted last argument each have their refusal code checked.
TEST(DeinterlaceBlend, RefusesBadArguments) {
    uint8_t buf[64] = {};
    EXPECT_EQ(DeinterlaceBlend(nullptr, 8, buf, 8, 8, 8, 128, kWholePicture), kNullPointer);
    EXPECT_EQ(DeinterlaceBlend(buf, 8, nullptr, 8, 8, 8, 128, kWholePicture), kNullPointer);
    EXPECT_EQ(DeinterlaceBlend(buf, 8, buf, 8, 8, 2, 128, kWholePicture), kBadSize);
    EXPECT_EQ(DeinterlaceBlend(buf, 8, buf, 8, 0, 8, 128, kWholePicture), kBadSize);
    EXPECT_EQ(DeinterlaceBlend(buf, 8, buf, 8, 8, 8, 257, kWholePicture), kBadArgument);
    EXPECT_EQ(DeinterlaceBlend(buf, 8, buf, 8, 8, 8, 128, 4), kBadArgument);
}

}  // namespace
}  // namespace m4v
