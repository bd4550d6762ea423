// Short-header (H.263) texture: INTRADC, coded intra blocks, inter residuals
// and the GOB layer of intra pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "support/StreamWriter.h"
#include "texture/IntraTexture.h"
#include "texture/ShortHeaderTexture.h"
#include "texture/TextureTestSupport.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::TextureState;

// Setup callback for the TextureState constructor; the tests below all pass it so that the state
// describes a short-header stream.
void ShortHeaderVol(DecoderState& s) { s.vol.short_video_header = 1; }

// |F| = quant x (2 |level| + 1), less 1 for an even quantiser, with the
// level's sign (H.263 inverse quantisation).
int H263Dequantise(int level, int quant) {
    // Level 5 at quantiser 10 gives 10 x 11 - 1 = 109; level -3 at quantiser 7 gives -(7 x 7) =
    // -49. Level 0 must not be passed, since it would return a nonzero value; absent coefficients
    // simply stay 0 in the callers' arrays.
    const int magnitude = quant * (2 * std::abs(level) + 1) - (quant % 2 == 0 ? 1 : 0);
    return level < 0 ? -magnitude : magnitude;
}

// Decodes the macroblock at column 0, row 0. No prediction store is reset first, because each
// short-header INTRADC is an absolute value and not a difference from a neighbour.
int DecodeMacroblock(TextureState& t, int cbp, int quant) {
    uint8_t* dst[6];
    int stride[6];
    t.Destinations(0, 0, dst, stride);
    return DecodeShortHeaderIntraMacroblock(*t, cbp, quant, dst, stride);
}

TEST(ShortHeaderIntra, UncodedBlocksAreTheirIntraDc) {
    TextureState t(16, 16, ShortHeaderVol);
    ASSERT_TRUE(t.Ready());
    const int intraDc[6] = {0xFF, 0x01, 0x10, 0xFE, 0x7F, 0x81};
    // Each code is its own sample value, except 0xFF, which stands for 128 because the code 0x80
    // is forbidden.
    const int expected[6] = {128, 1, 16, 254, 127, 129};
    BitWriter w;
    for (int v : intraDc) w.Put(v, 8);
    t.Load(w);
    ASSERT_EQ(DecodeMacroblock(t, 0, 5), 0);
    EXPECT_EQ(t.BitsRead(), 48u);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 64; ++k) ASSERT_EQ(t.BlockSample(0, 0, i, k & 7, k >> 3), expected[i]) << i;
    }
}

TEST(ShortHeaderIntra, ForbiddenIntraDcIsAnError) {
    for (int forbidden : {0x00, 0x80}) {
        TextureState t(16, 16, ShortHeaderVol);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        w.Put(0x40, 8);
        w.Put(forbidden, 8);
        w.Put(0x40, 32);
        t.Load(w);
        EXPECT_EQ(DecodeMacroblock(t, 0, 5), -5) << forbidden;
        // The bad code belongs to block 1, so block 0 has already been written when the error is
        // returned, and it stays in the picture.
        EXPECT_EQ(t.BlockSample(0, 0, 0, 3, 3), 0x40);
    }
}

TEST(ShortHeaderIntra, CodedBlockGoesThroughTheInverseDct) {
    // An odd and an even quantiser, as only the even one subtracts 1 from the magnitude.
    for (int quant : {7, 10}) {
        TextureState t(16, 16, ShortHeaderVol);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        // INTRADC takes scan position 0, so the first run counts from position 1: run 0 lands on
        // 1, then run 1 skips 2 and lands on 3.
        w.Put(100, 8);
        test::WriteShortHeaderTcoefEscape(w, 0, 0, 5);   // zigzag 1: raster 1
        test::WriteShortHeaderTcoefEscape(w, 1, 1, -3);  // zigzag 3: raster 16
        for (int i = 1; i < 6; ++i) w.Put(60, 8);
        t.Load(w);
        // Bit 5 of cbp belongs to block 0 and bit 0 to block 5, so 0x20 codes block 0 alone.
        ASSERT_EQ(DecodeMacroblock(t, 0x20, quant), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        int coeffs[64] = {};
        // INTRADC is scaled by 8 whatever the quantiser: 100 x 8 = 800.
        coeffs[0] = 800;
        coeffs[1] = H263Dequantise(5, quant);
        coeffs[16] = H263Dequantise(-3, quant);
        int expected[64];
        test::ReferencePixels(coeffs, expected);
        for (int k = 0; k < 64; ++k) ASSERT_NEAR(t.BlockSample(0, 0, 0, k & 7, k >> 3), expected[k], 1) << k;
        EXPECT_EQ(t.BlockSample(0, 0, 1, 7, 7), 60);
    }
}

TEST(ShortHeaderIntra, EscapeLevelMinus128IsAnError) {
    TextureState t(16, 16, ShortHeaderVol);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    w.Put(100, 8);
    test::WriteShortHeaderTcoefEscape(w, 1, 0, -128);
    // The bytes that follow are valid INTRADC codes, so the error has to come from the level
    // itself.
    w.Put(0x40404040, 32);
    t.Load(w);
    EXPECT_EQ(DecodeMacroblock(t, 0x20, 5), -5);
}

// Events must be listed in rising scan position, because the test turns the gaps between them into
// runs.
struct Event {
    int position;  // zigzag scan position
    int level;
};

// Residual of one inter block against the reference inverse DCT; DC-only
// blocks become (DC + 4) >> 3 everywhere.
TEST(ShortHeaderInter, ResidualMatchesTheInverseDctOfTheLevels) {
    const struct {
        std::vector<Event> events;
        int quant;
    } cases[] = {
        {{{0, -1}}, 4},                    // -11: (-11 + 4) >> 3 = -1
        {{{0, 1}}, 1},                     // 3: 0
        {{{0, 2}}, 3},                     // 15: 2
        {{{1, 3}, {2, -2}}, 5},            // 2x2 support
        {{{3, 4}, {4, -1}}, 6},            // raster 16 set: 4x4, not 2x2
        {{{1, 2}, {13, 3}}, 9},            // 4x4
        {{{10, 2}, {13, 3}}, 9},           // raster 32 set: full
        {{{0, 20}, {30, -7}, {63, 1}}, 2}, // full
    };
    for (const auto& c : cases) {
        TextureState t(16, 16, ShortHeaderVol);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        // Starting at -1 makes the first run equal to its position, since an inter block has no
        // separate DC and may code position 0. Positions 10 and 13 become runs 10 and 2.
        int previous = -1;
        int coeffs[64] = {};
        for (size_t e = 0; e < c.events.size(); ++e) {
            const Event& ev = c.events[e];
            test::WriteShortHeaderTcoefEscape(w, e + 1 == c.events.size(), ev.position - previous - 1, ev.level);
            previous = ev.position;
            coeffs[test::Zigzag()[ev.position]] = H263Dequantise(ev.level, c.quant);
        }
        t.Load(w);
        // Left uninitialised, so the comparison of all 64 values also relies on the decoder
        // writing each of them.
        alignas(16) int16_t block[64];
        ASSERT_EQ(DecodeShortHeaderInterResidual(*t, block, c.quant), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        // A lone DC level must match exactly, with the shift rounding down for negative sums;
        // other blocks may differ from the reference by 1.
        if (c.events.size() == 1 && c.events[0].position == 0) {
            for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], (coeffs[0] + 4) >> 3) << k;
            continue;
        }
        double expected[64];
        test::ReferenceIdct(coeffs, expected);
        for (int k = 0; k < 64; ++k) ASSERT_NEAR(block[k], expected[k], 1.0) << "quant " << c.quant << " at " << k;
    }
}

// Sub-QCIF: six GOBs of eight macroblocks. The GOB start codes stand at an
// unaligned position, after zero stuffing, or not at all; the last GOB
// header changes the quantiser.
TEST(ShortHeaderIntraPicture, FindsGobHeadersAlignedOrNot) {
    TextureState t(128, 96, ShortHeaderVol);
    ASSERT_TRUE(t.Ready());
    // The stream starts directly at macroblock data, so the values a picture header would supply
    // are set by hand: 6 x 8 = 48 macroblocks, starting at quantiser 10.
    t->shortHeader.num_gobs_in_vop = 6;
    t->shortHeader.num_macroblocks_in_gob = 8;
    t->shortHeader.shortHeaderQuant = 10;
    auto intraDc = [](int mb, int block) {
        // Values run from 1 to 253, avoiding the forbidden 0 and the special 255; 128, also
        // forbidden, becomes 127. Each code thus equals the sample it decodes to, and a lost or
        // repeated block shows up as a wrong value.
        const int v = 1 + (mb * 6 + block) % 253;
        return v == 128 ? 127 : v;
    };
    const int gobQuant = 7;
    BitWriter w;
    test::WriteIntraMcbpc(w, 255, 0);  // stuffing before the first macroblock
    for (int mb = 0; mb < 48; ++mb) {
        if (mb > 0 && mb % 8 == 0) {
            const int gob = mb / 8;
            // GOB 3 has no header, GOBs 2 and 5 have zero stuffing up to a byte boundary, and GOBs
            // 1 and 4 start wherever the previous macroblock ended.
            if (gob != 3) {
                if (gob == 2 || gob == 5) w.Align(0);
                // The start code is sixteen zeros and a one; with the five, two and five bits
                // after it the header takes 29 bits.
                w.Put(1, 17);
                w.Put(31, 5);  // gob_number, not used
                w.Put(0, 2);
                w.Put(gob == 5 ? gobQuant : 10, 5);
            }
        }
        // Macroblock 40 is the first of GOB 5, right after the header that changes the quantiser.
        // The others carry DC only, which the quantiser does not affect, so this one alone shows
        // that the new value is used.
        const bool coded = mb == 40;
        test::WriteIntraMcbpc(w, 3, 0);
        // The top bit of cbpy, 8, belongs to block 0.
        test::WriteCbpy(w, coded ? 8 : 0);
        for (int b = 0; b < 6; ++b) {
            w.Put(intraDc(mb, b), 8);
            if (coded && b == 0) test::WriteShortHeaderTcoefEscape(w, 1, 0, 5);
        }
    }
    w.Put(0, 3);
    t.Load(w);
    ASSERT_EQ(DecodeIntraVop(*t), 0);
    // After the last macroblock the decoder must stand on the next byte boundary, so the bit count
    // is rounded up to a multiple of 8.
    EXPECT_EQ(t.BitsRead(), (w.BitCount() + 7) / 8 * 8);
    for (int mb = 0; mb < 48; ++mb) {
        for (int b = 0; b < 6; ++b) {
            if (mb == 40 && b == 0) continue;
            ASSERT_EQ(t.BlockSample(mb % 8, mb / 8, b, 4, 4), intraDc(mb, b)) << "mb " << mb << " block " << b;
        }
    }
    int coeffs[64] = {};
    coeffs[0] = intraDc(40, 0) * 8;
    // Quantiser 7 gives 7 x 11 = 77; the old quantiser 10 would give 109, which moves some samples
    // by more than the tolerance of 1.
    coeffs[1] = H263Dequantise(5, gobQuant);
    int expected[64];
    test::ReferencePixels(coeffs, expected);
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(t.BlockSample(0, 5, 0, k & 7, k >> 3), expected[k], 1) << k;
}

}  // namespace
}  // namespace m4v
