// Intra macroblock texture: DC prediction and its direction, AC prediction
// with and without rescaling, DC-only blocks and the prediction store.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/StreamWriter.h"
#include "texture/IntraTexture.h"
#include "texture/TextureTestSupport.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::TextureState;

// (x * (floor(2^18 / n) + 1) + 2^17) >> 18 in 64 bits, as the standard's
// rounded division of predictors is carried out.
int64_t RoundedDivision(int64_t x, int n) {
    const int64_t r = n <= 1 ? 262145 : 262144 / n + 1;
    return (x * r + 131072) >> 18;
}

int ClampInt(int64_t v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : static_cast<int>(v)); }

void ExpectFlatBlock(const TextureState& t, int column, int row, int block, int value) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(t.BlockSample(column, row, block, x, y), value)
                << "block " << block << " at " << x << "," << y;
        }
    }
}

void ExpectBlockNear(const TextureState& t, int column, int row, int block, const int coeffs[64]) {
    int expected[64];
    test::ReferencePixels(coeffs, expected);
    for (int k = 0; k < 64; ++k) {
        ASSERT_NEAR(t.BlockSample(column, row, block, k & 7, k >> 3), expected[k], 1)
            << "block " << block << " sample " << k;
    }
}

int DecodeAt(TextureState& t, int column, int row, int cbp, int quant, bool dcVlc, bool acPred) {
    uint8_t* dst[6];
    int stride[6];
    t.Destinations(column, row, dst, stride);
    return DecodeIntraMacroblock(*t, column, cbp, quant, dcVlc, acPred, dst, stride);
}

// The top-left macroblock sees no neighbour: block 0 and the chroma blocks
// predict 1024 (horizontally); the other luminance blocks pick their
// direction from the blocks decoded before them.
TEST(IntraDcPrediction, DirectionFollowsTheGradientsWithTiesHorizontal) {
    const struct {
        int diff[6];
        int expected[6];
    } cases[] = {
        // Block 3: |1128 - 1104| < |1104 - 1064|, predicted from above (block 1).
        {{10, -5, 3, 0, -20, 7}, {138, 133, 141, 133, 108, 135}},
        // Block 3: |1128 - 1104| = |1104 - 1080|, a tie: from the left (block 2).
        {{10, -3, 3, 0, 0, 0}, {138, 135, 141, 141, 128, 128}},
    };
    for (const auto& c : cases) {
        TextureState t(16, 16);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        for (int i = 0; i < 6; ++i) test::WriteIntraDc(w, c.diff[i], i >= 4);
        t.Load(w);
        ResetIntraPrediction(*t);
        ASSERT_EQ(DecodeAt(t, 0, 0, 0, 4, true, false), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        for (int i = 0; i < 6; ++i) ExpectFlatBlock(t, 0, 0, i, c.expected[i]);
        EXPECT_EQ(t->mb.predictionSlots[1].block[0].dc, 8 * c.expected[0]);
        EXPECT_EQ(t->mb.quantRow[1], 4);
    }
}

// cbp 0 and no DC VLC: nothing is read, and each block is the rounded DC
// prediction times dc_scaler, clamped, as a flat block.
TEST(IntraDcPrediction, UncodedBlockIsFlatPredictedDc) {
    const struct {
        int leftDc;
        int quant;
    } cases[] = {{2047, 29}, {1000, 12}, {1010, 12}, {0, 5}, {1500, 3}, {777, 25}, {2040, 9}};
    for (const auto& c : cases) {
        TextureState t(32, 16);
        ASSERT_TRUE(t.Ready());
        BitWriter w;
        w.Put(0xFFFFFFFF, 32);
        t.Load(w);
        ResetIntraPrediction(*t);
        t->mb.predictionSlots[1].block[1].dc = static_cast<int16_t>(c.leftDc);
        t->mb.predictionSlots[1].block[4].dc = static_cast<int16_t>(c.leftDc);
        t->mb.predictionSlots[1].block[5].dc = static_cast<int16_t>(c.leftDc);
        t->mb.quantRow[1] = static_cast<uint8_t>(c.quant);
        ASSERT_EQ(DecodeAt(t, 1, 0, 0, c.quant, false, false), 0);
        EXPECT_EQ(t.BitsRead(), 0u);
        // dc_scaler of Table 7-1 and the flat-block formula.
        const int q = c.quant;
        const int lumaScaler = q <= 4 ? 8 : q <= 8 ? 2 * q : q <= 24 ? q + 8 : 2 * q - 16;
        const int chromaScaler = q <= 4 ? 8 : q <= 24 ? (q + 13) / 2 : q - 6;
        for (int i : {0, 4, 5}) {
            const int scaler = i == 0 ? lumaScaler : chromaScaler;
            // Rounded to nearest with halves up: (2x + n) / (2n).
            const int predicted = (2 * c.leftDc + scaler) / (2 * scaler);
            const int dc = ClampInt(static_cast<int64_t>(predicted) * scaler, -2048, 2047);
            ExpectFlatBlock(t, 1, 0, i, ClampInt((dc + 4) >> 3, 0, 255));
            EXPECT_EQ(t->mb.predictionSlots[2].block[i].dc, dc) << "block " << i;
        }
    }
}

TEST(IntraDcPrediction, UncodedBlockSaturatesAt255) {
    TextureState t(32, 16);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    t.Load(w);
    ResetIntraPrediction(*t);
    t->mb.predictionSlots[1].block[1].dc = 2047;
    t->mb.quantRow[1] = 29;
    ASSERT_EQ(DecodeAt(t, 1, 0, 0, 29, false, false), 0);
    // 2047 / 42 rounds to 49; 49 x 42 = 2058 clamps to 2047; (2047 + 4) >> 3 = 256.
    ExpectFlatBlock(t, 1, 0, 0, 255);
    EXPECT_EQ(t->mb.predictionSlots[2].block[0].dc, 2047);
}

struct RescaleCase {
    int neighbourQuant;
    int quant;
};

// Block 0 predicts its first row from the macroblock above (vertical) or its
// first column from the macroblock to the left (horizontal); levels of a
// neighbour with another quantiser are rescaled with 64-bit products.
TEST(IntraAcPrediction, RescalesLevelsOfNeighbourMacroblocks) {
    const int16_t levels[8] = {0, 2047, -2047, 3, -3, 1, 0, 100};
    const RescaleCase cases[] = {{31, 1}, {4, 8}, {8, 8}, {1, 31}, {17, 5}};
    for (bool vertical : {true, false}) {
        for (const RescaleCase& c : cases) {
            TextureState t(32, 32);
            ASSERT_TRUE(t.Ready());
            BitWriter w;
            for (int i = 0; i < 6; ++i) test::WriteIntraDc(w, 0, i >= 4);
            t.Load(w);
            ResetIntraPrediction(*t);
            // The macroblock at column 1: the one above keeps its values in
            // slot 2, the one to the left in slot 1.
            BlockPredictionRecord& source =
                vertical ? t->mb.predictionSlots[2].block[2] : t->mb.predictionSlots[1].block[1];
            source = BlockPredictionRecord{source.left, source.upperLeft, source.above, {}, {}, 1200};
            for (int k = 1; k < 8; ++k) (vertical ? source.row : source.column)[k] = levels[k];
            t->mb.quantRow[vertical ? 2 : 1] = static_cast<uint8_t>(c.neighbourQuant);
            ASSERT_EQ(DecodeAt(t, 1, 0, 0, c.quant, true, true), 0);
            const BlockPredictionRecord& own = t->mb.predictionSlots[2].block[0];
            for (int k = 1; k < 8; ++k) {
                int64_t expected = levels[k];
                if (c.neighbourQuant != c.quant) {
                    expected = RoundedDivision(static_cast<int64_t>(levels[k]) * c.neighbourQuant, c.quant);
                }
                expected = ClampInt(expected, -2048, 2047);
                EXPECT_EQ(vertical ? own.row[k] : own.column[k], expected)
                    << (vertical ? "row " : "column ") << k << " quant " << c.neighbourQuant << "->" << c.quant;
                EXPECT_EQ(vertical ? own.column[k] : own.row[k], 0) << k;
            }
        }
    }
}

// Within one macroblock (block 1 from block 0 on the left, block 2 from
// block 0 above) levels are copied without rescaling, whatever quantRow
// holds; a predicted AC coefficient sends an uncoded block through the
// inverse DCT.
TEST(IntraAcPrediction, CopiesWithinTheMacroblockUnscaled) {
    TextureState t(16, 16);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    // Block 0, coded: DC differential 0, then (alternate-vertical scan, as
    // AC prediction is on and the direction horizontal) level 4 at scan
    // position 1 (raster 8) and level 6 at scan position 4 (raster 1).
    test::WriteIntraDc(w, 0, false);
    test::WriteTcoefEscape3(w, 0, 0, 4);
    test::WriteTcoefEscape3(w, 1, 2, 6);
    for (int i = 1; i < 6; ++i) test::WriteIntraDc(w, 0, i >= 4);
    t.Load(w);
    ResetIntraPrediction(*t);
    t->mb.quantRow[0] = 20;
    t->mb.quantRow[1] = 20;
    const int quant = 10;
    ASSERT_EQ(DecodeAt(t, 0, 0, 0x20, quant, true, true), 0);
    EXPECT_EQ(t.BitsRead(), w.BitCount());

    const PredictionSlot& own = t->mb.predictionSlots[1];
    EXPECT_EQ(own.block[0].column[1], 4);
    EXPECT_EQ(own.block[0].row[1], 6);
    EXPECT_EQ(own.block[1].column[1], 4);  // from block 0 on the left
    EXPECT_EQ(own.block[1].row[1], 0);
    EXPECT_EQ(own.block[2].row[1], 6);  // from block 0 above
    EXPECT_EQ(own.block[2].column[1], 0);

    // Luminance dc_scaler 18: 1024 / 18 rounds to 57, DC 57 x 18 = 1026.
    // H.263 inverse quantisation, even quantiser: 10 x (2|L| + 1) - 1.
    int block0[64] = {};
    block0[0] = 1026;
    block0[8] = 10 * 9 - 1;
    block0[1] = 10 * 13 - 1;
    ExpectBlockNear(t, 0, 0, 0, block0);
    int block1[64] = {};
    block1[0] = 1026;
    block1[8] = 10 * 9 - 1;
    ExpectBlockNear(t, 0, 0, 1, block1);
    int block2[64] = {};
    block2[0] = 1026;
    block2[1] = 10 * 13 - 1;
    ExpectBlockNear(t, 0, 0, 2, block2);
}

// The VOP's alternate_vertical_scan_flag fixes the scan in combined mode
// only; without AC prediction the partitioned layout scans zigzag.
TEST(IntraScan, AlternateVerticalFlagAppliesToCombinedModeOnly) {
    for (bool partitioned : {false, true}) {
        TextureState t(16, 16, [](DecoderState& s) { s.vol.data_partitioned = 1; });
        ASSERT_TRUE(t.Ready());
        t->vol.interlaced = 1;  // the VOLs whose VOPs carry the flag
        t->vop.alternate_vertical_scan_flag = 1;
        BitWriter w;
        if (!partitioned) test::WriteIntraDc(w, 0, false);
        test::WriteTcoefEscape3(w, 1, 0, 9);
        if (!partitioned) {
            for (int i = 1; i < 6; ++i) test::WriteIntraDc(w, 0, i >= 4);
        }
        t.Load(w);
        ResetIntraPrediction(*t);
        uint8_t* dst[6];
        int stride[6];
        t.Destinations(0, 0, dst, stride);
        PartitionRecord record{};
        const int status = partitioned
                               ? DecodePartitionedIntraMacroblock(*t, record, 0, 0x20, 4, true, false, dst, stride)
                               : DecodeIntraMacroblock(*t, 0, 0x20, 4, true, false, dst, stride);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        const BlockPredictionRecord& own = t->mb.predictionSlots[1].block[0];
        // Scan position 1 is raster 8 in the alternate-vertical scan, raster 1 in zigzag.
        EXPECT_EQ(own.column[1], partitioned ? 0 : 9);
        EXPECT_EQ(own.row[1], partitioned ? 9 : 0);
    }
}

TEST(IntraPredictionStore, InvalidatingASlotSavesItsUpperLeftValues) {
    TextureState t(48, 16);
    ASSERT_TRUE(t.Ready());
    ResetIntraPrediction(*t);
    for (int b = 0; b < 6; ++b) t->mb.predictionSlots[2].block[b].dc = static_cast<int16_t>(100 + b);
    InvalidatePredictionSlot(*t, 1);
    EXPECT_EQ(t->mb.savedUpperLeft[0].dc, 103);
    EXPECT_EQ(t->mb.savedUpperLeft[1].dc, 104);
    EXPECT_EQ(t->mb.savedUpperLeft[2].dc, 105);
    for (int b = 0; b < 6; ++b) EXPECT_LT(t->mb.predictionSlots[2].block[b].dc, 0) << b;
    ResetUpperLeftDc(*t);
    for (const BlockPredictionRecord& r : t->mb.savedUpperLeft) EXPECT_LT(r.dc, 0);
}

// The upper-left neighbour of block 0 is block 3 of the macroblock above
// and to the left, saved when the macroblock to the left overwrote it.
TEST(IntraPredictionStore, UpperLeftComesFromTheMacroblockAboveLeft) {
    TextureState t(32, 32);
    ASSERT_TRUE(t.Ready());
    BitWriter w;
    for (int mb = 0; mb < 2; ++mb) {
        for (int i = 0; i < 6; ++i) test::WriteIntraDc(w, 0, i >= 4);
    }
    t.Load(w);
    ResetIntraPrediction(*t);
    ResetUpperLeftDc(*t);
    // Row 0 left block 3 of column 0 at DC 400 and block 2 of column 1 at
    // DC 1200. Column 0 of row 1 predicts its block 1 from 400 (above).
    t->mb.predictionSlots[1].block[3].dc = 400;
    t->mb.predictionSlots[2].block[2].dc = 1200;
    ASSERT_EQ(DecodeAt(t, 0, 1, 0, 4, true, false), 0);
    EXPECT_EQ(t->mb.savedUpperLeft[0].dc, 400);
    EXPECT_EQ(t->mb.predictionSlots[1].block[1].dc, 400);
    ASSERT_EQ(DecodeAt(t, 1, 1, 0, 4, true, false), 0);
    // Block 0 of column 1: left 400, upper-left 400 (saved), above 1200, so
    // vertical: 1200 / 8 = 150. Had the upper-left been unavailable (1024),
    // |400 - 1024| >= |1024 - 1200| would have made it horizontal (50).
    ExpectFlatBlock(t, 1, 1, 0, 150);
}

}  // namespace
}  // namespace m4v
