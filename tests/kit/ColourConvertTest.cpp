// YUV 4:2:0 to BGR conversions and plane copies: worked colours, random
// pictures against the fixed-point formulas, pairs and unwritten edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/ColourConvert.h"
#include "kit/KitTypes.h"

namespace m4v {
namespace {

struct Bgr {
    int b, g, r;
};

// The 16-bit fixed-point matrix: rounding 0 for 24-bit, 32768 for 32-bit output.
Bgr SlowConvert(int y, int cb, int cr, int rounding) {
    // Chrominance is centred on 128, so a grey sample has u = v = 0 and all three channels equal
    // y.
    const int u = cb - 128, v = cr - 128;
    const auto clip = [](int x) { return std::clamp(x, 0, 255); };
    // Y 100, Cb 150, Cr 90 give u = 22 and v = -38. Blue is (6553600 + 2929718) / 65536 = 144.7,
    // which becomes 144 with rounding 0 and 145 with rounding 32768. Clipping comes after the
    // shift, so negative sums end at 0.
    return {clip((y * 65536 + 133169 * u + rounding) >> 16), clip((y * 65536 - 25821 * u - 38076 * v + rounding) >> 16),
            clip((y * 65536 + 74711 * v + rounding) >> 16)};
}

// One input colour with separate expectations for the two output formats, because one truncates
// and the other rounds; a channel can therefore differ by one between them.
struct ColourCase {
    int y, cb, cr;
    Bgr bgr24;
    Bgr bgr32;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr; }

class ColourConvert : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourConvert, ConvertsFlatPicture) {
    const ColourCase c = GetParam();
    const std::vector<uint8_t> y(4 * 4, static_cast<uint8_t>(c.y));
    const std::vector<uint8_t> cb(2 * 2, static_cast<uint8_t>(c.cb)), cr(2 * 2, static_cast<uint8_t>(c.cr));
    // The 0xEE fill makes the later check for a zero fourth byte meaningful: a converter that
    // skipped that byte would leave 0xEE behind.
    std::vector<uint8_t> out24(3 * 16), out32(4 * 16, 0xEE);
    // Steps are in bytes: 4 for luminance, 2 for each chrominance plane and 12 for four pixels of
    // three bytes. The width and height in pixels come last.
    ASSERT_EQ(ConvertYuv420ToBgr24(y.data(), cb.data(), cr.data(), 4, 2, 2, out24.data(), 12, 4, 4), kOk);
    ASSERT_EQ(ConvertYuv420ToBgr32(y.data(), cb.data(), cr.data(), 4, 2, 2, out32.data(), 16, 4, 4), kOk);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out24[3 * i + 0], c.bgr24.b);
        EXPECT_EQ(out24[3 * i + 1], c.bgr24.g);
        EXPECT_EQ(out24[3 * i + 2], c.bgr24.r);
        EXPECT_EQ(out32[4 * i + 0], c.bgr32.b);
        EXPECT_EQ(out32[4 * i + 1], c.bgr32.g);
        EXPECT_EQ(out32[4 * i + 2], c.bgr32.r);
        EXPECT_EQ(out32[4 * i + 3], 0);
    }
}

// The last colour exercises clipping at zero: with v = -128 red is negative and becomes 0, while
// green gains 38076 * 128 / 65536 = 74.4 and becomes 74 in both formats.
INSTANTIATE_TEST_SUITE_P(Colours, ColourConvert,
                         ::testing::Values(ColourCase{128, 128, 128, {128, 128, 128}, {128, 128, 128}},
                                           ColourCase{100, 150, 90, {144, 113, 56}, {145, 113, 57}},
                                           ColourCase{81, 90, 240, {3, 30, 208}, {4, 31, 209}},
                                           ColourCase{0, 128, 0, {0, 74, 0}, {0, 74, 0}}));

// Planes are packed without padding, so the luminance step is w and the chrominance step is w / 2.
// Halves round down: a picture 17 wide has 8 chrominance columns, and its last luminance column
// has no chrominance of its own.
struct Picture {
    int w, h;
    std::vector<uint8_t> y, cb, cr;
};

Picture RandomPicture(int w, int h, std::mt19937& rng) {
    std::uniform_int_distribution<int> sample(0, 255);
    Picture p{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>((w / 2) * (h / 2)),
              std::vector<uint8_t>((w / 2) * (h / 2))};
    // The planes are filled in a fixed order from one generator, so a given seed reproduces the
    // same picture.
    for (auto* plane : {&p.y, &p.cb, &p.cr})
        for (uint8_t& s : *plane) s = static_cast<uint8_t>(sample(rng));
    return p;
}

class ColourConvertSize : public ::testing::TestWithParam<std::pair<int, int>> {};

// The output stage's bottom-up call: sources at their last rows, negated steps.
TEST_P(ColourConvertSize, Bgr24BottomUpPairsAndUnwrittenEdges) {
    const auto [w, h] = GetParam();
    std::mt19937 rng(w * 31 + h);
    const Picture p = RandomPicture(w, h, rng);
    const int cw = w / 2, ch = h / 2;
    // The seven bytes beyond the picture, like the odd edges, keep the 0x77 fill unless the
    // converter writes too far.
    std::vector<uint8_t> out(3 * w * h + 7, 0x77);
    // With negative steps each plane pointer must name the start of its last row, from which the
    // converter walks back to row 0. The output step stays positive, so output row 0 holds the
    // picture's last row.
    ASSERT_EQ(ConvertYuv420ToBgr24(p.y.data() + (h - 1) * w, p.cb.data() + (ch - 1) * cw, p.cr.data() + (ch - 1) * cw,
                                   -w, -cw, -cw, out.data(), 3 * w, w, h),
              kOk);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = &out[3 * (row * w + x)];
            // Only complete 2 x 2 groups are converted. At width 17 column 16 must stay untouched,
            // and at height 13 so must output row 12.
            if (x >= 2 * cw || row >= 2 * ch) {
                EXPECT_TRUE(px[0] == 0x77 && px[1] == 0x77 && px[2] == 0x77) << "unwritten " << x << "," << row;
                continue;
            }
            const int pictureRow = h - 1 - row;
            // Row pairs are counted from where the walk starts, not from the top of the picture.
            // At height 13 output rows 0 and 1 read luminance rows 12 and 11, both with
            // chrominance row 5; deriving the chrominance row from pictureRow / 2 would give 6,
            // outside the plane.
            const int chromaRow = ch - 1 - row / 2;
            const Bgr e =
                SlowConvert(p.y[pictureRow * w + x], p.cb[chromaRow * cw + x / 2], p.cr[chromaRow * cw + x / 2], 0);
            ASSERT_EQ(px[0], e.b) << x << "," << row;
            ASSERT_EQ(px[1], e.g) << x << "," << row;
            ASSERT_EQ(px[2], e.r) << x << "," << row;
        }
    for (int i = 3 * w * h; i < 3 * w * h + 7; ++i) EXPECT_EQ(out[i], 0x77);
}

TEST_P(ColourConvertSize, Bgr32TopDownPairsAndUnwrittenEdges) {
    const auto [w, h] = GetParam();
    std::mt19937 rng(w * 17 + h);
    const Picture p = RandomPicture(w, h, rng);
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> out(4 * w * h + 7, 0x77);
    ASSERT_EQ(ConvertYuv420ToBgr32(p.y.data(), p.cb.data(), p.cr.data(), w, cw, cw, out.data(), 4 * w, w, h), kOk);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = &out[4 * (row * w + x)];
            // The fourth byte is part of the check: it must be 0 in a converted pixel but keep
            // 0x77 in an unconverted one.
            if (x >= 2 * cw || row >= 2 * ch) {
                EXPECT_TRUE(px[0] == 0x77 && px[1] == 0x77 && px[2] == 0x77 && px[3] == 0x77)
                    << "unwritten " << x << "," << row;
                continue;
            }
            // One chrominance sample serves a 2 x 2 group. At width 17, x = 5 and row = 3 give (3
            // / 2) * 8 + 5 / 2 = 10.
            const int c = (row / 2) * cw + x / 2;
            const Bgr e = SlowConvert(p.y[row * w + x], p.cb[c], p.cr[c], 32768);
            ASSERT_EQ(px[0], e.b) << x << "," << row;
            ASSERT_EQ(px[1], e.g) << x << "," << row;
            ASSERT_EQ(px[2], e.r) << x << "," << row;
            ASSERT_EQ(px[3], 0) << x << "," << row;
        }
    for (int i = 4 * w * h; i < 4 * w * h + 7; ++i) EXPECT_EQ(out[i], 0x77);
}

// The sizes cover both dimensions even, each one odd alone, both odd, and the smallest picture
// that holds a complete group.
INSTANTIATE_TEST_SUITE_P(Sizes, ColourConvertSize,
                         ::testing::Values(std::pair{16, 12}, std::pair{17, 12}, std::pair{16, 13}, std::pair{3, 3},
                                           std::pair{2, 2}));

// Every chrominance pair with the darkest and brightest luminance reaches
// the ends of the clipping range.
TEST(ColourConvert, EveryChromaPairMatchesFormula) {
    // A row of 512 pixels gives each of the 256 Cb values two columns, and two rows need a single
    // chrominance row. Each pass of the inner loop then sets one Cr for the whole row.
    constexpr int w = 512, h = 2;
    std::vector<uint8_t> cb(w / 2), cr(w / 2), out24(3 * w * h), out32(4 * w * h);
    for (int i = 0; i < w / 2; ++i) cb[i] = static_cast<uint8_t>(i);
    for (int luma : {0, 255}) {
        const std::vector<uint8_t> y(w * h, static_cast<uint8_t>(luma));
        for (int v = 0; v < 256; ++v) {
            std::fill(cr.begin(), cr.end(), static_cast<uint8_t>(v));
            // The chrominance steps can be 0 because a picture two rows high has no second
            // chrominance row to step to.
            ASSERT_EQ(ConvertYuv420ToBgr24(y.data(), cb.data(), cr.data(), w, 0, 0, out24.data(), 3 * w, w, h), kOk);
            ASSERT_EQ(ConvertYuv420ToBgr32(y.data(), cb.data(), cr.data(), w, 0, 0, out32.data(), 4 * w, w, h), kOk);
            for (int x = 0; x < w; ++x) {
                const Bgr e24 = SlowConvert(luma, x / 2, v, 0), e32 = SlowConvert(luma, x / 2, v, 32768);
                ASSERT_EQ(out24[3 * x], e24.b);
                ASSERT_EQ(out24[3 * x + 1], e24.g);
                ASSERT_EQ(out24[3 * x + 2], e24.r);
                ASSERT_EQ(out32[4 * x], e32.b);
                ASSERT_EQ(out32[4 * x + 1], e32.g);
                ASSERT_EQ(out32[4 * x + 2], e32.r);
            }
        }
    }
}

TEST(ColourConvert, TooSmallPictureWritesNothing) {
    const uint8_t y[4] = {50, 60, 70, 80}, c[1] = {128};
    // Each size has at least one dimension whose half is 0, so no complete 2 x 2 group exists. The
    // call must report this before touching the output.
    for (auto [w, h] : {std::pair{1, 4}, std::pair{4, 1}, std::pair{0, 0}}) {
        uint8_t out[64];
        std::fill(std::begin(out), std::end(out), uint8_t{0x77});
        EXPECT_EQ(ConvertYuv420ToBgr24(y, c, c, 1, 1, 1, out, 12, w, h), kBadSize);
        EXPECT_EQ(ConvertYuv420ToBgr32(y, c, c, 1, 1, 1, out, 16, w, h), kBadSize);
        for (uint8_t b : out) EXPECT_EQ(b, 0x77);
    }
}

TEST(ColourConvert, RefusesNullPointers) {
    uint8_t buf[64] = {};
    // Sizes and steps are valid in these calls, so the null pointer is the only reason for
    // refusal. For each converter one luminance, chrominance or output pointer is null at a time.
    EXPECT_EQ(ConvertYuv420ToBgr24(nullptr, buf, buf, 4, 2, 2, buf, 12, 4, 4), kNullPointer);
    EXPECT_EQ(ConvertYuv420ToBgr24(buf, buf, nullptr, 4, 2, 2, buf, 12, 4, 4), kNullPointer);
    EXPECT_EQ(ConvertYuv420ToBgr32(buf, nullptr, buf, 4, 2, 2, buf, 16, 4, 4), kNullPointer);
    EXPECT_EQ(ConvertYuv420ToBgr32(buf, buf, buf, 4, 2, 2, nullptr, 16, 4, 4), kNullPointer);
    EXPECT_EQ(CopyPlane(nullptr, 4, buf, 4, 4, 4), kNullPointer);
    EXPECT_EQ(CopyPlane(buf, 4, nullptr, 4, 4, 4), kNullPointer);
}

TEST(CopyPlane, CopiesRowsBetweenStrides) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> sample(0, 255);
    constexpr int w = 13, h = 5, srcStep = 32, dstStep = 16;
    std::vector<uint8_t> src(srcStep * h);
    for (uint8_t& s : src) s = static_cast<uint8_t>(sample(rng));
    std::vector<uint8_t> dst(dstStep * h, 0x77);
    ASSERT_EQ(CopyPlane(src.data(), srcStep, dst.data(), dstStep, w, h), kOk);
    // The check runs over the full destination step: bytes 13 to 15 of each row lie beyond the
    // width and must keep 0x77, while source bytes 13 to 31 must not be carried over.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < dstStep; ++x) EXPECT_EQ(dst[y * dstStep + x], x < w ? src[y * srcStep + x] : 0x77);
    // The pointers are valid here, so a zero width and a negative height are what is refused.
    EXPECT_EQ(CopyPlane(src.data(), srcStep, dst.data(), dstStep, 0, h), kBadSize);
    EXPECT_EQ(CopyPlane(src.data(), srcStep, dst.data(), dstStep, w, -1), kBadSize);
}

}  // namespace
}  // namespace m4v
