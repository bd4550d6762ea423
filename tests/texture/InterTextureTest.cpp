// Inter block residuals: inverse transform choice by lastIndex and the
// coefficients it covers, mismatch control, and the coded block pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/StreamWriter.h"
#include "texture/InterTexture.h"
#include "texture/TextureTestSupport.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::TextureState;

// Alternate-vertical scan (ISO/IEC 14496-2 Figure 7-2), raster index by
// scan position.
constexpr uint8_t kAlternateVertical[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                            41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                            51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                            53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

struct Event {
    int position;
    int level;
};

int H263Dequantise(int level, int quant) {
    const int magnitude = quant * (2 * std::abs(level) + 1) - (quant % 2 == 0 ? 1 : 0);
    return level < 0 ? -magnitude : magnitude;
}

// Writes the events as escape-coded coefficients and returns the inverse
// quantised block (H.263 method) they stand for.
void WriteBlock(BitWriter& w, const std::vector<Event>& events, bool alternate, int quant, int coeffs[64]) {
    int previous = -1;
    for (size_t e = 0; e < events.size(); ++e) {
        test::WriteTcoefEscape3(w, e + 1 == events.size(), events[e].position - previous - 1, events[e].level);
        previous = events[e].position;
        const int raster = alternate ? kAlternateVertical[events[e].position] : test::Zigzag()[events[e].position];
        coeffs[raster] = H263Dequantise(events[e].level, quant);
    }
}

TEST(InterResidual, DcOnlyBlockIsFlat) {
    const struct {
        int level;
        int quant;
        int expected;
    } cases[] = {{-1, 2, -1}, {1, 1, 0}, {-1, 4, -1}, {1, 4, 1}, {-3, 7, -6}, {40, 25, 253}};
    for (const auto& c : cases) {
        TextureState t(16, 16);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        test::WriteTcoefEscape3(w, 1, 0, c.level);
        t.Load(w);
        alignas(16) int16_t block[64];
        ASSERT_EQ(DecodeInterBlockResidual(*t, block, c.quant, false), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], c.expected) << k;
    }
}

// Each case puts a coefficient just inside or outside what the reduced
// transforms read; the residual must still be the full inverse DCT.
TEST(InterResidual, TransformCoversEveryCoefficient) {
    const struct {
        bool alternate;
        std::vector<Event> events;
    } cases[] = {
        {false, {{1, 3}, {4, -2}}},            // 2x2
        {false, {{3, 4}, {4, -1}}},            // raster 16: 4x4
        {false, {{2, 5}, {13, 3}}},            // 4x4
        {false, {{10, 2}, {13, 3}}},           // raster 32: full
        {false, {{0, 9}, {14, -4}}},           // full
        {true, {{1, 3}, {5, -2}}},             // 2x2
        {true, {{3, 6}}},                      // raster 24: 4x4, never 2x2
        {true, {{2, -5}, {5, 2}}},             // raster 16: 4x4
        {true, {{0, 1}, {9, 7}}},              // 4x4
        {true, {{10, -3}}},                    // raster 32: full
        {true, {{4, 2}, {40, 1}, {63, -1}}},   // full
    };
    for (const auto& c : cases) {
        for (int quant : {3, 8}) {
            TextureState t(16, 16);
            ASSERT_TRUE(t.Ready());
            BitWriter w;
            int coeffs[64] = {};
            WriteBlock(w, c.events, c.alternate, quant, coeffs);
            t.Load(w);
            alignas(16) int16_t block[64];
            ASSERT_EQ(DecodeInterBlockResidual(*t, block, quant, c.alternate), 0);
            EXPECT_EQ(t.BitsRead(), w.BitCount());
            double expected[64];
            test::ReferenceIdct(coeffs, expected);
            for (int k = 0; k < 64; ++k) {
                ASSERT_NEAR(block[k], expected[k], 1.0)
                    << (c.alternate ? "alternate" : "zigzag") << " last " << c.events.back().position << " at " << k;
            }
        }
    }
}

// With matrix quantisation an even DC sum toggles value 63, so a block with
// a DC level only is not flat: the full transform runs.
TEST(InterResidual, MismatchControlForcesTheFullTransform) {
    TextureState t(16, 16, [](DecoderState& s) {
        s.vol.quant_type = 1;
        for (uint8_t& m : s.vol.nonintraQuantMatrix) m = 16;
    });
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    test::WriteTcoefEscape3(w, 1, 0, 1);
    t.Load(w);
    alignas(16) int16_t block[64];
    ASSERT_EQ(DecodeInterBlockResidual(*t, block, 4, false), 0);
    // (2 x 1 + 1) x 16 x 4 / 16 = 12, even: value 63 becomes 1.
    int coeffs[64] = {};
    coeffs[0] = 12;
    coeffs[63] = 1;
    double expected[64];
    test::ReferenceIdct(coeffs, expected);
    bool flat = true;
    for (int k = 0; k < 64; ++k) {
        ASSERT_NEAR(block[k], expected[k], 1.0) << k;
        flat = flat && block[k] == block[0];
    }
    EXPECT_FALSE(flat);
}

TEST(InterResidual, OnlyCodedBlocksAreReadAndWritten) {
    TextureState t(16, 16);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    test::WriteTcoefEscape3(w, 1, 0, 8);  // block 0
    test::WriteTcoefEscape3(w, 1, 0, -8); // block 5
    t.Load(w);
    int16_t* residual = t->scratch.residual;
    for (int k = 0; k < 6 * 64; ++k) residual[k] = 777;
    ASSERT_EQ(DecodeInterResidual(*t, residual, 2, 0, false), 0);
    EXPECT_EQ(t.BitsRead(), 0u);
    for (int k = 0; k < 6 * 64; ++k) ASSERT_EQ(residual[k], 777) << k;

    ASSERT_EQ(DecodeInterResidual(*t, residual, 2, 0b100001, false), 0);
    EXPECT_EQ(t.BitsRead(), w.BitCount());
    // 8 x 2 x 2 + 2 - 1 = 33 gives 4; -33 gives (-33 + 4) >> 3 = -4.
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(residual[k], 4) << k;
        ASSERT_EQ(residual[5 * 64 + k], -4) << k;
    }
    for (int k = 64; k < 5 * 64; ++k) ASSERT_EQ(residual[k], 777) << k;
}

TEST(InterResidual, ErrorStopsBeforeLaterBlocks) {
    TextureState t(16, 16);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    w.Put(3, 7);  // escape, fixed-length mode
    w.Put(3, 2);
    w.PutBit(1);
    w.Put(0, 6);
    w.PutBit(0);  // marker bit 0
    w.Put(5, 12);
    w.PutBit(1);
    test::WriteTcoefEscape3(w, 1, 0, 8);
    t.Load(w);
    int16_t* residual = t->scratch.residual;
    for (int k = 0; k < 6 * 64; ++k) residual[k] = 777;
    EXPECT_EQ(DecodeInterResidual(*t, residual, 2, 0b100001, false), -5);
    for (int k = 5 * 64; k < 6 * 64; ++k) ASSERT_EQ(residual[k], 777) << k;
}

}  // namespace
}  // namespace m4v
