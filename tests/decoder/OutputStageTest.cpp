// Output stage: sizes, layouts and colour values, row order, the filters and
// their geometry, measured on a set-up state whose picture the test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/StateFixture.h"
#include "decoder/OutputStage.h"

namespace m4v {
namespace {

using coretest::NewVolState;
using coretest::Sample;
using coretest::StatePtr;

// Each run starts from a buffer full of this value, so a byte that still holds it counts as
// unwritten. Expected buffers start from it too, which turns "left alone" into an ordinary
// comparison.
constexpr uint8_t kSentinel = 0xEE;

// Make has to come first: it sets the size that the loops use and the state that the sample
// accessors reach into. A test then writes a picture, calls Run and compares out with a model of
// its own.
class OutputStage : public ::testing::Test {
protected:
    // May be called repeatedly in one test; each call replaces the state and the size. The
    // assertion leaves only this helper when it fails, not the calling test.
    void Make(int width, int height) {
        w = width;
        h = height;
        s = NewVolState(width, height);
        ASSERT_EQ(m4v::SetUp(*s), 0);
        // Makes the picture that the accessors write the one the stage outputs. It follows SetUp
        // so that the pointer is set on a state that is already prepared.
        s->frames.output = &s->frames.current;
    }
    FrameBuffer& F() { return s->frames.current; }
    // Coordinates count from the plane origin, not from the start of the allocation. The
    // deblocking tests use columns and rows from -16 on to reach the border around the picture.
    uint8_t& Y(int x, int y) { return Sample(F().yOrigin, F().yStride, x, y); }
    uint8_t& U(int x, int y) { return Sample(F().uOrigin, F().uStride, x, y); }
    uint8_t& V(int x, int y) { return Sample(F().vOrigin, F().vStride, x, y); }

    // Writes the visible picture and leaves the border alone. Chrominance sizes round down, so a
    // 35x21 picture gets 17x10 samples in each chrominance plane. The callbacks receive column
    // first, then row, in the coordinates of their own plane.
    void Fill(const std::function<int(int, int)>& y, const std::function<int(int, int)>& cb,
              const std::function<int(int, int)>& cr) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) Y(c, r) = static_cast<uint8_t>(y(c, r));
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                U(c, r) = static_cast<uint8_t>(cb(c, r));
                V(c, r) = static_cast<uint8_t>(cr(c, r));
            }
    }
    void FillUniform(int y, int cb, int cr) {
        Fill([y](int, int) { return y; }, [cb](int, int) { return cb; }, [cr](int, int) { return cr; });
    }

    // Runs the stage into a buffer of `bytes` plus a guard area.
    int Run(int layout, size_t bytes, int flags = 0) {
        // Refilling the whole buffer keeps the bytes of an earlier run from passing as output of
        // this one. The 64 extra bytes catch writes past the expected end.
        out.assign(bytes + 64, kSentinel);
        // Clearing the size first means a stage that fails to report it cannot pass on values from
        // the previous run.
        outWidth = outHeight = 0;
        return OutputPicture(*s, layout, out.data(), &outWidth, &outHeight, flags);
    }
    // Checks from the given offset to the end of the buffer. With 0 it covers the whole buffer and
    // so proves that no pixel was written at all.
    bool GuardIntact(size_t bytes) const {
        for (size_t i = bytes; i < out.size(); ++i)
            if (out[i] != kSentinel) return false;
        return true;
    }
    // Packs the visible luminance without stride padding, the same arrangement layout 2 has at the
    // start of its output, so the two can be compared byte by byte.
    std::vector<uint8_t> Luma() {
        std::vector<uint8_t> v;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) v.push_back(Y(c, r));
        return v;
    }
    // Each dimension is halved before multiplying, which matters for odd sizes: 35x21 gives 735 +
    // 2 * 17 * 10 = 1075 bytes.
    size_t YuvBytes() const { return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2); }

    StatePtr s;
    int w = 0, h = 0;
    std::vector<uint8_t> out;
    uint16_t outWidth = 0, outHeight = 0;
};

int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The colour matrix in 16-bit fixed point, with or without the rounding term.
void Bgr(int y, int cb, int cr, int rounding, uint8_t bgr[3]) {
    // For y 100, cb 150, cr 90 the offsets are u = 22 and v = -38. Blue is then (6553600 +
    // 2929718) >> 16 = 144, and with a rounding term of 32768 it becomes 145. The results are
    // stored blue, green, red.
    const int u = cb - 128, v = cr - 128;
    bgr[0] = static_cast<uint8_t>(Clip((y * 65536 + 133169 * u + rounding) >> 16));
    bgr[1] = static_cast<uint8_t>(Clip((y * 65536 - 25821 * u - 38076 * v + rounding) >> 16));
    // Sums can leave the byte range in both directions, so clipping must come before the cast.
    // With y 0 and cr 0 red is about -146 and has to become 0 instead of wrapping.
    bgr[2] = static_cast<uint8_t>(Clip((y * 65536 + 74711 * v + rounding) >> 16));
}

// The 25344 pixels take 3, 4 and 1.5 bytes each in layouts 0, 1 and 2. Neutral chrominance makes
// all colour terms zero, so a grey of 128 comes out as 128 in all three layouts, and an unwritten
// byte would stand out as the sentinel.
TEST_F(OutputStage, QcifBufferSizesPerLayout) {
    Make(176, 144);
    FillUniform(128, 128, 128);
    struct {
        int layout;
        size_t bytes;
        uint8_t fourth;
    } cases[] = {{0, 76032, 128}, {1, 101376, 0}, {2, 38016, 128}};
    for (const auto& c : cases) {
        ASSERT_EQ(Run(c.layout, c.bytes), 1);
        EXPECT_EQ(outWidth, 176);
        EXPECT_EQ(outHeight, 144);
        bool allWritten = true;
        for (size_t i = 0; i < c.bytes; ++i) {
            // In layout 1 the fourth byte of a pixel must be written as 0, not skipped.
            const uint8_t expected = (c.layout == 1 && i % 4 == 3) ? 0 : 128;
            allWritten = allWritten && out[i] == expected;
        }
        EXPECT_TRUE(allWritten) << "layout " << c.layout;
        EXPECT_TRUE(GuardIntact(c.bytes)) << "layout " << c.layout;
    }
}

// The two layouts need separate expectations because layout 0 truncates the fixed-point sum while
// layout 1 rounds it. Their values can therefore differ by one for the same input.
struct ColourCase {
    int y, cb, cr;
    uint8_t bgr24[3];
    uint8_t bgr32[3];
};

TEST_F(OutputStage, ColourValuesOfBothBgrLayouts) {
    const ColourCase cases[] = {
        {128, 128, 128, {128, 128, 128}, {128, 128, 128}},
        {100, 150, 90, {144, 113, 56}, {145, 113, 57}},
        {81, 90, 240, {3, 30, 208}, {4, 31, 209}},
        {0, 128, 0, {0, 74, 0}, {0, 74, 0}},
    };
    Make(16, 16);
    for (const ColourCase& c : cases) {
        // A uniform picture makes the first pixel representative, so the differing row orders of
        // the two layouts play no part here.
        FillUniform(c.y, c.cb, c.cr);
        ASSERT_EQ(Run(0, 16 * 16 * 3), 1);
        EXPECT_EQ(out[0], c.bgr24[0]) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(out[1], c.bgr24[1]) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(out[2], c.bgr24[2]) << c.y << " " << c.cb << " " << c.cr;
        ASSERT_EQ(Run(1, 16 * 16 * 4), 1);
        EXPECT_EQ(out[0], c.bgr32[0]) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(out[1], c.bgr32[1]) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(out[2], c.bgr32[2]) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(out[3], 0);
    }
}

// A random picture converted by each layout against a direct model of the
// row order and the chrominance pairing. Odd sizes leave the last column
// and (bottom-up: first picture row; top-down: last row) unwritten.
TEST_F(OutputStage, RandomPicturesMatchTheLayoutModel) {
    // The sizes cover whole macroblocks, both dimensions odd, and an even size that is no multiple
    // of 16 and has an odd number of chrominance rows (25).
    const int sizes[][2] = {{48, 32}, {35, 21}, {100, 50}};
    // The fixed seed repeats the same pictures on each run. The lambda below captures the
    // generator by reference, so the three planes continue one sequence instead of repeating each
    // other.
    std::mt19937 rng(5);
    for (const auto& size : sizes) {
        Make(size[0], size[1]);
        auto rnd = [&rng](int, int) { return static_cast<int>(rng() & 255); };
        Fill(rnd, rnd, rnd);
        const int pairsX = w >> 1, pairsY = h >> 1;

        ASSERT_EQ(Run(0, static_cast<size_t>(w) * h * 3), 1);
        std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 3, kSentinel);
        // Output row r comes from picture row h - 1 - r, and chrominance is paired from the bottom
        // as well. At height 21 output rows 0 and 1 take picture rows 20 and 19 with chrominance
        // row 9, and rows 18 and 19 take picture rows 2 and 1 with chrominance row 0. Pairing by
        // picture row >> 1 would be wrong for odd heights.
        for (int i = 0; i < pairsY; ++i)
            for (int r = 2 * i; r <= 2 * i + 1; ++r)
                for (int x = 0; x < 2 * pairsX; ++x)
                    Bgr(Y(x, h - 1 - r), U(x >> 1, pairsY - 1 - i), V(x >> 1, pairsY - 1 - i), 0,
                        &expected[(static_cast<size_t>(r) * w + x) * 3]);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << w << "x" << h << " layout 0";
        EXPECT_TRUE(GuardIntact(expected.size()));

        ASSERT_EQ(Run(1, static_cast<size_t>(w) * h * 4), 1);
        expected.assign(static_cast<size_t>(w) * h * 4, kSentinel);
        // Top-down, the chrominance row is simply r >> 1. The term 32768 is half of 65536 and
        // gives rounding to nearest.
        for (int r = 0; r < 2 * pairsY; ++r)
            for (int x = 0; x < 2 * pairsX; ++x) {
                uint8_t* p = &expected[(static_cast<size_t>(r) * w + x) * 4];
                Bgr(Y(x, r), U(x >> 1, r >> 1), V(x >> 1, r >> 1), 32768, p);
                p[3] = 0;
            }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << w << "x" << h << " layout 1";
        EXPECT_TRUE(GuardIntact(expected.size()));

        // Unlike the BGR layouts, this one keeps the odd last row and column of the luminance. The
        // U plane precedes the V plane.
        ASSERT_EQ(Run(2, YuvBytes()), 1);
        expected = Luma();
        for (int plane = 0; plane < 2; ++plane)
            for (int r = 0; r < pairsY; ++r)
                for (int c = 0; c < pairsX; ++c) expected.push_back(plane == 0 ? U(c, r) : V(c, r));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << w << "x" << h << " layout 2";
        EXPECT_TRUE(GuardIntact(expected.size()));
    }
}

// A width of 1 holds no column pair, so nothing may be converted, yet the call still returns 1 and
// reports the width.
TEST_F(OutputStage, TinyPicturesWriteNoBgrPixels) {
    Make(1, 16);
    FillUniform(10, 128, 128);
    EXPECT_EQ(Run(0, 48), 1);
    EXPECT_TRUE(GuardIntact(0));
    EXPECT_EQ(Run(1, 64), 1);
    EXPECT_TRUE(GuardIntact(0));
    EXPECT_EQ(outWidth, 1);
}

TEST_F(OutputStage, DeinterlacingBlendsIntoScratchAndLeavesThePicture) {
    Make(32, 16);
    Fill([](int, int r) { return (r & 1) ? 255 : 0; }, [](int, int) { return 60; }, [](int, int) { return 70; });
    const std::vector<uint8_t> original = Luma();
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeinterlace), 1);
    for (int r = 0; r < h; ++r) {
        // Inner rows become (above + 2 * own + below) >> 2, which is 510 >> 2 = 127 for both row
        // values, so the division truncates. The first and last rows lack a neighbour and keep 0
        // and 255.
        const int expected = r == 0 ? 0 : (r == h - 1 ? 255 : 127);
        for (int c = 0; c < w; ++c) ASSERT_EQ(out[r * w + c], expected) << c << "," << r;
    }
    // The blend must not reach the picture itself, only the output.
    EXPECT_EQ(Luma(), original);
    EXPECT_EQ(out[w * h], 60);
    EXPECT_EQ(out[w * h + (w / 2) * (h / 2)], 70);
}

// With two rows none has a neighbour on both sides, so the output must equal the input despite the
// flag.
TEST_F(OutputStage, DeinterlacingSkipsPicturesOfFewerThanThreeRows) {
    Make(32, 2);
    Fill([](int c, int r) { return r * 100 + c; }, [](int, int) { return 128; }, [](int, int) { return 128; });
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeinterlace), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + w * h, Luma().begin()));
}

// Stripes flat along the edges the test is not about, so only one direction
// of the filter changes anything.
class Deblocking : public OutputStage {
protected:
    // 100x56 holds whole macroblocks only up to column 96 and row 48. The remaining 4 columns and
    // 8 rows show whether the filter stops there.
    void SetUp() override {
        Make(100, 56);
        FillUniform(0, 128, 128);
    }
    // The stripes alternate between 100 and 110 every 8 samples and continue through the 16-sample
    // border, so a filter that strayed outside would meet real edges there. Adding 16 keeps the
    // shifted value non-negative.
    void FillStripes(bool vertical) {
        for (int r = -16; r < h + 16; ++r)
            for (int c = -16; c < w + 16; ++c) {
                const int block = vertical ? ((c + 16) >> 3) : ((r + 16) >> 3);
                Y(c, r) = static_cast<uint8_t>(100 + 10 * (block & 1));
            }
    }
    std::vector<uint8_t> Plane() {
        std::vector<uint8_t> v;
        for (int r = -16; r < h + 16; ++r)
            for (int c = -16; c < w + 16; ++c) v.push_back(Y(c, r));
        return v;
    }
    // Takes picture coordinates from -16 on; the row length w + 32 must match the way Plane packs
    // its rows.
    uint8_t At(const std::vector<uint8_t>& plane, int c, int r) const {
        return plane[static_cast<size_t>(r + 16) * (w + 32) + (c + 16)];
    }
};

TEST_F(Deblocking, VerticalEdgesOfWholeMacroblocksOnly) {
    FillStripes(true);
    const std::vector<uint8_t> before = Plane();
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeblock), 1);
    const std::vector<uint8_t> after = Plane();
    for (int r = -16; r < h + 16; ++r) {
        for (int c = -16; c < w + 16; ++c) {
            const bool filteredRow = r >= 0 && r < 48;
            // Columns 4 to 11 map to edge 8 and columns 12 to 19 to edge 16.
            const int edge = (c + 4) & ~7;  // nearest edge for columns within 4 of it
            // Edges 0 and 96 are excluded, so columns 0 to 3 and 92 to 95 must stay as they were.
            // Samples near an inner edge may change, but only the two touching it are required to.
            const bool nearInnerEdge = c >= 0 && c < 96 && edge >= 8 && edge <= 88 && c >= edge - 4 && c < edge + 4;
            if (!filteredRow || !nearInnerEdge) {
                ASSERT_EQ(At(after, c, r), At(before, c, r)) << c << "," << r;
            }
        }
        if (r >= 0 && r < 48) {
            for (int edge = 8; edge <= 88; edge += 8) {
                EXPECT_NE(At(after, edge - 1, r), At(before, edge - 1, r)) << edge << "," << r;
                EXPECT_NE(At(after, edge, r), At(before, edge, r)) << edge << "," << r;
            }
        }
    }
    // The stage writes the deblocked picture, and the picture itself changed.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) ASSERT_EQ(out[r * w + c], At(after, c, r));
}

TEST_F(Deblocking, HorizontalEdgesOfWholeMacroblocksOnly) {
    FillStripes(false);
    const std::vector<uint8_t> before = Plane();
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeblock), 1);
    const std::vector<uint8_t> after = Plane();
    for (int r = -16; r < h + 16; ++r) {
        const int edge = (r + 4) & ~7;
        // Same rule as for columns, with inner edges from 8 to 40 because the filtered area ends
        // at row 48.
        const bool nearInnerEdge = r >= 0 && r < 48 && edge >= 8 && edge <= 40 && r >= edge - 4 && r < edge + 4;
        for (int c = -16; c < w + 16; ++c) {
            const bool filteredColumn = c >= 0 && c < 96;
            if (!filteredColumn || !nearInnerEdge) {
                ASSERT_EQ(At(after, c, r), At(before, c, r)) << c << "," << r;
            }
        }
    }
    for (int edge = 8; edge <= 40; edge += 8)
        for (int c = 0; c < 96; ++c) {
            EXPECT_NE(At(after, c, edge - 1), At(before, c, edge - 1)) << c << "," << edge;
            EXPECT_NE(At(after, c, edge), At(before, c, edge)) << c << "," << edge;
        }
}

// Flags 3: the blend reads the deblocked luminance. Each order is computed
// from single-filter runs of the stage and the two must differ.
TEST_F(OutputStage, BothFiltersDeblockFirstThenBlend) {
    Make(48, 32);
    // The checkerboard gives the deblocking filter edges in both directions, and the 3 added on
    // odd rows gives the blend something to smooth.
    auto picture = [](int c, int r) { return 100 + 10 * (((c >> 3) + (r >> 3)) & 1) + 3 * (r & 1); };
    auto cb = [](int c, int) { return 90 + c; };
    auto cr = [](int, int r) { return 160 - r; };
    // Reads from the untouched argument and writes to a copy; blending in place would feed already
    // blended rows into the next one.
    auto blend = [this](const std::vector<uint8_t>& luma) {
        std::vector<uint8_t> b(luma);
        for (int r = 1; r < h - 1; ++r)
            for (int c = 0; c < w; ++c)
                b[r * w + c] = static_cast<uint8_t>((luma[(r - 1) * w + c] + 2 * luma[r * w + c] + luma[(r + 1) * w + c]) >> 2);
        return b;
    };

    Fill(picture, cb, cr);
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeblock), 1);
    const std::vector<uint8_t> deblocked = Luma();
    const std::vector<uint8_t> expected = blend(deblocked);

    // The previous run deblocked the picture in place, so the source has to be written again
    // before the other order is computed.
    Fill(picture, cb, cr);
    const std::vector<uint8_t> blended = blend(Luma());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) Y(c, r) = blended[r * w + c];
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeblock), 1);
    const std::vector<uint8_t> otherOrder = Luma();
    // If both orders gave the same luminance, the comparison below could not tell them apart.
    ASSERT_NE(expected, otherOrder);

    Fill(picture, cb, cr);
    ASSERT_EQ(Run(2, YuvBytes(), kFilterDeblock | kFilterDeinterlace), 1);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(Luma(), deblocked);  // deblocked in place, never blended in place
    // Chrominance has to pass both filters unchanged. One plane varies by column and the other by
    // row, so swapped planes would be noticed.
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            ASSERT_EQ(out[w * h + r * (w / 2) + c], cb(c, r));
            ASSERT_EQ(out[w * h + (w / 2) * (h / 2) + r * (w / 2) + c], cr(c, r));
        }
}

// The picture changes because deblocking works in place, which makes the filtering visible even
// though no pixel is output. The buffer consists of guard bytes alone.
TEST_F(OutputStage, UnknownLayoutWritesOnlyTheSizeButStillFilters) {
    Make(48, 32);
    Fill([](int c, int) { return 100 + 10 * ((c >> 3) & 1); }, [](int, int) { return 128; },
         [](int, int) { return 128; });
    const std::vector<uint8_t> before = Luma();
    ASSERT_EQ(Run(3, 0, kFilterDeblock | kFilterDeinterlace), 1);
    EXPECT_EQ(outWidth, 48);
    EXPECT_EQ(outHeight, 32);
    EXPECT_TRUE(GuardIntact(0));
    EXPECT_NE(Luma(), before);
}

}  // namespace
}  // namespace m4v
