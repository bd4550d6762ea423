// Whole I-VOPs: combined and data-partitioned layouts, video packets, the
// DC VLC switch, field DCT destinations and errors inside the picture.
#include <gtest/gtest.h>

#include "kit/Memory.h"

#include "support/StreamWriter.h"
#include "texture/IntraTexture.h"
#include "texture/TextureTestSupport.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::TextureState;

constexpr int kI = 3;
constexpr int kIq = 4;

// mcbpc (cbpc 0), ac_pred_flag 0, cbpy 0 and, for mbType 4, dquant.
void WriteUncodedIntraHeader(BitWriter& w, int mbType, int dquant = 0) {
    test::WriteIntraMcbpc(w, mbType, 0);
    w.PutBit(0);
    test::WriteCbpy(w, 0);
    if (mbType == kIq) w.Put(dquant, 2);
}

void WriteDcs(BitWriter& w, const int diff[6]) {
    for (int i = 0; i < 6; ++i) test::WriteIntraDc(w, diff[i], i >= 4);
}

void ExpectFlat(const TextureState& t, int column, int row, int block, int value) {
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(t.BlockSample(column, row, block, x, y), value) << "mb " << column << " block " << block;
        }
    }
}

TEST(IntraVop, FieldDctPutsBlocksZeroAndOneOnEvenLines) {
    for (int dctType : {0, 1}) {
        TextureState t(16, 16, [](DecoderState& s) { s.vol.interlaced = 1; });
        ASSERT_TRUE(t.Ready());
        t->vop.vop_quant = 4;
        t->vop.intra_dc_vlc_thr = 0;
        BitWriter w;
        WriteUncodedIntraHeader(w, kI);
        w.PutBit(dctType);
        const int diff[6] = {10, 2, -8, -4, 0, 0};
        WriteDcs(w, diff);
        t.Load(w);
        ASSERT_EQ(DecodeIntraVop(*t), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        // Blocks 0..3 reconstruct to 138, 140, 130 and 126.
        for (int y = 0; y < 16; ++y) {
            const bool upper = dctType ? (y % 2 == 0) : (y < 8);
            ASSERT_EQ(t.Y(0, y), upper ? 138 : 130) << "line " << y;
            ASSERT_EQ(t.Y(15, y), upper ? 140 : 126) << "line " << y;
        }
    }
}

// The first macroblock of the VOP switches on its quantiser after dquant.
TEST(IntraVop, FirstMacroblockSwitchesDcVlcOnItsNewQuantiser) {
    const struct {
        int vopQuant;
        int dquant;
        bool dcVlc;
        int block0;
    } cases[] = {
        // 12 + 2 = 14 >= 13: DC from TCOEF; 1024 / 22 rounds to 47, 47 x 22 = 1034.
        {12, 3, false, 129},
        // 14 - 2 = 12 < 13: DC VLC; (1024 / 20 rounds to 51) + 10 = 61, 61 x 20 = 1220.
        {14, 1, true, 153},
    };
    for (const auto& c : cases) {
        TextureState t(32, 16);
        ASSERT_TRUE(t.Ready());
        t->vop.vop_quant = c.vopQuant;
        t->vop.intra_dc_vlc_thr = 1;
        const int diff[6] = {10, 10, 10, 10, 10, 10};
        BitWriter w;
        WriteUncodedIntraHeader(w, kIq, c.dquant);
        if (c.dcVlc) WriteDcs(w, diff);
        WriteUncodedIntraHeader(w, kI);
        if (c.dcVlc) WriteDcs(w, diff);
        t.Load(w);
        ASSERT_EQ(DecodeIntraVop(*t), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        ExpectFlat(t, 0, 0, 0, c.block0);
    }
}

// After a video packet header the switch uses the packet's quant_scale (the
// quantiser before dquant); nothing is predicted across the packet border.
TEST(IntraVop, CombinedPacketSwitchesOnQuantScaleAndResetsPrediction) {
    const struct {
        int quantScale;
        int mbType;
        bool dcVlc;
    } cases[] = {
        {14, kI, false},
        {12, kIq, true},  // dquant +2 does not count: 12 < 13
    };
    for (const auto& c : cases) {
        TextureState t(32, 16, [](DecoderState& s) { s.vol.resync_marker_disable = 0; });
        ASSERT_TRUE(t.Ready());
        t->vop.vop_quant = 12;
        t->vop.intra_dc_vlc_thr = 1;
        BitWriter w;
        WriteUncodedIntraHeader(w, kI);
        const int bright[6] = {40, 40, 0, 0, 0, 0};
        WriteDcs(w, bright);
        test::WriteVideoPacketHeader(w, 17, 1, t->mb.numberBits, c.quantScale);
        WriteUncodedIntraHeader(w, c.mbType, 3);
        const int zero[6] = {};
        if (c.dcVlc) WriteDcs(w, zero);
        t.Load(w);
        ASSERT_EQ(DecodeIntraVop(*t), 0);
        EXPECT_EQ(t.BitsRead(), w.BitCount());
        // 51 + 40 = 91 at dc_scaler 20.
        ExpectFlat(t, 0, 0, 0, (91 * 20 + 4) >> 3);
        // From 1024 at quantiser 14, not from the bright block to the left.
        ExpectFlat(t, 1, 0, 0, 129);
    }
}

TEST(IntraVop, PartitionedPacketSwitchesOnItsFirstMacroblocksNewQuantiser) {
    TextureState t(32, 16, [](DecoderState& s) {
        s.vol.resync_marker_disable = 0;
        s.vol.data_partitioned = 1;
    });
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 12;
    t->vop.intra_dc_vlc_thr = 1;
    BitWriter w;
    test::WriteIntraMcbpc(w, kI, 0);
    const int bright[6] = {40, 40, 0, 0, 0, 0};
    WriteDcs(w, bright);
    test::WriteDcMarker(w);
    w.PutBit(0);  // ac_pred_flag
    test::WriteCbpy(w, 0);
    test::WriteVideoPacketHeader(w, 17, 1, t->mb.numberBits, 12);
    test::WriteIntraMcbpc(w, kIq, 0);
    w.Put(3, 2);  // dquant +2: 14, no DC VLC for the packet's first macroblock
    test::WriteDcMarker(w);
    w.PutBit(0);
    test::WriteCbpy(w, 0);
    t.Load(w);
    ASSERT_EQ(DecodeIntraVop(*t), 0);
    EXPECT_EQ(t.BitsRead(), w.BitCount());
    ExpectFlat(t, 0, 0, 0, (91 * 20 + 4) >> 3);
    ExpectFlat(t, 1, 0, 0, 129);
}

TEST(IntraVop, PartitionedTextureReadsCoefficientsAfterBothPartitions) {
    TextureState t(32, 16, [](DecoderState& s) { s.vol.data_partitioned = 1; });
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 4;
    t->vop.intra_dc_vlc_thr = 0;
    BitWriter w;
    const int diff[6] = {4, 0, 0, 0, 0, 0};
    for (int mb = 0; mb < 2; ++mb) {
        test::WriteIntraMcbpc(w, kI, 0);
        WriteDcs(w, diff);
    }
    test::WriteDcMarker(w);
    for (int mb = 0; mb < 2; ++mb) {
        w.PutBit(0);
        test::WriteCbpy(w, mb == 1 ? 8 : 0);  // block 0 of the second macroblock coded
    }
    test::WriteTcoefEscape3(w, 1, 0, 2);  // zigzag position 1: raster 1
    t.Load(w);
    ASSERT_EQ(DecodeIntraVop(*t), 0);
    EXPECT_EQ(t.BitsRead(), w.BitCount());
    ExpectFlat(t, 0, 0, 0, 132);
    // Second macroblock, block 0: from the left (block 1 of the first, 132):
    // DC (132 + 4) x 8, raster 1 = 4 x 5 - 1.
    int coeffs[64] = {};
    coeffs[0] = 136 * 8;
    coeffs[1] = 19;
    int expected[64];
    test::ReferencePixels(coeffs, expected);
    for (int k = 0; k < 64; ++k) ASSERT_NEAR(t.BlockSample(1, 0, 0, k & 7, k >> 3), expected[k], 1) << k;
}

TEST(IntraVop, PartitionHoldingMoreMacroblocksThanTheVopIsAnError) {
    TextureState t(16, 16, [](DecoderState& s) { s.vol.data_partitioned = 1; });
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 4;
    t->vop.intra_dc_vlc_thr = 0;
    BitWriter w;
    const int diff[6] = {};
    for (int mb = 0; mb < 2; ++mb) {
        test::WriteIntraMcbpc(w, kI, 0);
        WriteDcs(w, diff);
    }
    test::WriteDcMarker(w);
    w.Put(0, 16);
    t.Load(w);
    EXPECT_EQ(DecodeIntraVop(*t), -5);
}

// A partitioned VOP whose data ends after a packet that leaves macroblocks
// over: that packet's texture is not trusted (its DC part stays) and the rest
// of the VOP is missing, for concealment.
TEST(IntraVop, PartitionedVopEndsWithoutResyncMarker) {
    TextureState t(32, 16, [](DecoderState& s) {
        s.vol.resync_marker_disable = 0;
        s.vol.data_partitioned = 1;
    });
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 4;
    t->vop.intra_dc_vlc_thr = 0;
    BitWriter w;
    test::WriteIntraMcbpc(w, kI, 0);
    const int diff[6] = {};
    WriteDcs(w, diff);
    test::WriteDcMarker(w);
    w.PutBit(0);
    test::WriteCbpy(w, 0);
    w.Put(0xFFFF, 16);
    t.Load(w);
    FillBytes(kMacroblockMissing, t->mb.damage, t->mb.count);
    EXPECT_EQ(DecodeIntraVop(*t), kStreamError);
    ExpectFlat(t, 0, 0, 0, 128);
    ExpectFlat(t, 1, 0, 0, TextureState::kUnwritten);
    EXPECT_EQ(t->mb.damage[0], kMacroblockTextureLost);
    EXPECT_EQ(t->mb.damage[1], kMacroblockMissing);
}

// Samples of 0..255 give a DC of 0..2040 (eight times the block mean). At
// quantiser 31 (dc_scaler 46) the nearest levels of white and black blocks
// are 44 (2024) and 0, which decode; levels past them, 45 (2070) and -1
// (-46), no block mean gives: they are damage. The packet is lost from shortly before that
// macroblock (in the partitioned layout its DC part is damaged there; the
// texture before stays), and the walk goes on at the next packet.
TEST(IntraVop, ADcNoBlockMeanGivesIsAnErrorAtItsMacroblock) {
    const struct {
        int diff;  // to the level 22 that 1024 predicts
        bool damage;
        int sample;
    } cases[] = {
        {22, false, 253}, {-22, false, 0}, {23, true, 0}, {-23, true, 0}, {200, true, 0},
    };
    for (bool partitioned : {false, true}) {
        for (const auto& c : cases) {
            TextureState t(96, 16, [partitioned](DecoderState& s) {
                s.vol.resync_marker_disable = 0;
                s.vol.data_partitioned = partitioned;
            });
            ASSERT_TRUE(t.Ready());
            t->vop.vop_quant = 31;
            t->vop.intra_dc_vlc_thr = 0;
            // An I-VOP after the stream's first (which distrusts fewer).
            t->frames.anchorsDecoded = 1;
            BitWriter w;
            const int zero[6] = {};
            const int extreme[6] = {c.diff, 0, 0, 0, 0, 0};
            // Two packets, macroblocks 0..3 and 4..5; in the partitioned
            // layout the first macroblock codes block 0 with a coefficient.
            for (int packet = 0; packet < 2; ++packet) {
                const int first = packet == 0 ? 0 : 4;
                const int end = packet == 0 ? 4 : 6;
                if (packet == 1) test::WriteVideoPacketHeader(w, 17, 4, t->mb.numberBits, 31);
                for (int mb = first; mb < end; ++mb) {
                    if (!partitioned) {
                        WriteUncodedIntraHeader(w, kI);
                    } else {
                        test::WriteIntraMcbpc(w, kI, 0);
                    }
                    WriteDcs(w, mb == 3 ? extreme : zero);
                }
                if (!partitioned) continue;
                test::WriteDcMarker(w);
                for (int mb = first; mb < end; ++mb) {
                    w.PutBit(0);
                    test::WriteCbpy(w, mb == 0 ? 8 : 0);
                }
                if (packet == 0) test::WriteTcoefEscape3(w, 1, 0, 2);
            }
            t.Load(w);
            FillBytes(kMacroblockMissing, t->mb.damage, t->mb.count);
            ASSERT_EQ(DecodeIntraVop(*t), 0) << partitioned << " " << c.diff;
            EXPECT_EQ(t.BitsRead(), w.BitCount()) << partitioned << " " << c.diff;
            for (int mb = 0; mb < 6; ++mb) {
                // Combined: six macroblocks before the error are distrusted in
                // intra pictures; partitioned: the DC part up to two before,
                // and the texture before that, which no packet end checked,
                // is suspect as texture read back is.
                const bool lost = c.damage && mb >= (partitioned ? 1 : 0) && mb <= 3;
                const bool suspect = c.damage && partitioned && mb == 0;
                EXPECT_EQ(t->mb.damage[mb],
                          lost ? kMacroblockMissing : suspect ? kMacroblockReadBack : kMacroblockDecoded)
                    << partitioned << " " << c.diff << " mb " << mb;
            }
            // 22 x 46 = 1012 from the reset prediction in either packet.
            if (partitioned) {
                EXPECT_NE(t.BlockSample(0, 0, 0, 0, 0), t.BlockSample(0, 0, 0, 7, 0));
            } else {
                ExpectFlat(t, 0, 0, 0, 127);
            }
            ExpectFlat(t, 4, 0, 0, 127);
            if (!c.damage) ExpectFlat(t, 3, 0, 0, c.sample);
        }
    }
}

// Data that goes on after the VOP's last macroblock (here one more) shows
// the last packet held more macroblocks than remained: a stream error at
// the VOP's end, which loses the macroblocks decoded before it (in the
// partitioned layout the last packet's texture: its DC part stays) when no
// packet header follows. Stuffing and a start code close a VOP cleanly.
TEST(IntraVop, DataAfterTheLastMacroblockIsAStreamError) {
    const struct {
        bool partitioned;
        bool markers;
        bool extra;
        int status;
        uint8_t damage[5];
    } cases[] = {
        {false, true, false, kOk, {1, 1, 1, 1, 1}},
        // The macroblocks before the error distrusted, back to the packet's start.
        {false, true, true, kStreamError, {1, 1, 0, 0, 0}},
        {false, false, true, kStreamError, {0, 0, 0, 0, 0}},
        {true, true, false, kOk, {1, 1, 1, 1, 1}},
        {true, true, true, kStreamError, {1, 1, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        TextureState t(80, 16, [&c](DecoderState& s) {
            s.vol.resync_marker_disable = !c.markers;
            s.vol.data_partitioned = c.partitioned;
        });
        ASSERT_TRUE(t.Ready());
        t->vop.vop_quant = 4;
        t->vop.intra_dc_vlc_thr = 0;
        t->frames.anchorsDecoded = 1;  // after the stream's first I-VOP
        const int diff[6] = {};
        BitWriter w;
        // Packets of macroblocks 0..1 and 2..4.
        for (int packet = 0; packet < 2; ++packet) {
            if (packet == 1 && c.markers) test::WriteVideoPacketHeader(w, 17, 2, t->mb.numberBits, 4);
            const int count = packet == 0 ? 2 : 3;
            for (int mb = 0; mb < count; ++mb) {
                if (c.partitioned) {
                    test::WriteIntraMcbpc(w, kI, 0);
                } else {
                    WriteUncodedIntraHeader(w, kI);
                }
                WriteDcs(w, diff);
            }
            if (!c.partitioned) continue;
            test::WriteDcMarker(w);
            for (int mb = 0; mb < count; ++mb) {
                w.PutBit(0);
                test::WriteCbpy(w, 0);
            }
        }
        if (c.extra) {
            WriteUncodedIntraHeader(w, kI);
            WriteDcs(w, diff);
        }
        test::FinishVop(w);
        w.Put(0x000001B6, 32);
        t.Load(w);
        FillBytes(kMacroblockMissing, t->mb.damage, t->mb.count);
        EXPECT_EQ(DecodeIntraVop(*t), c.status) << c.partitioned << c.markers << c.extra;
        for (int mb = 0; mb < 5; ++mb) {
            EXPECT_EQ(t->mb.damage[mb], c.damage[mb]) << c.partitioned << c.markers << c.extra << " mb " << mb;
        }
    }
}

// A texture error in a partitioned packet leaves the DC predictors of the
// failing macroblock's blocks as they were; the DCs decoded after it in the
// same pass are predicted from those and prove nothing about the DC part.
// Macroblock 3's DC (level 4 from the bright macroblock 2 on its left) would
// fall far below 0 from the dark blocks of the row above.
TEST(IntraVop, DcsAfterATextureErrorInThePassAreNotRefused) {
    for (const bool textureError : {false, true}) {
        TextureState t(32, 32, [](DecoderState& s) {
            s.vol.resync_marker_disable = 0;
            s.vol.data_partitioned = 1;
        });
        ASSERT_TRUE(t.Ready());
        t->vop.vop_quant = 31;  // dc_scaler 46 (luminance) and 25 (chrominance)
        t->vop.intra_dc_vlc_thr = 0;
        // Levels 2, 2, 44, 4 by macroblock; 1024 predicts 22 (luminance)
        // and 41 (chrominance).
        const int diff[4][6] = {
            {-20, 0, 0, 0, -39, -39}, {0, 0, 0, 0, 0, 0}, {42, 0, 0, 0, 42, 42}, {-40, 0, 0, 0, -40, -40}};
        BitWriter w;
        for (int mb = 0; mb < 4; ++mb) {
            test::WriteIntraMcbpc(w, kI, 0);
            WriteDcs(w, diff[mb]);
        }
        test::WriteDcMarker(w);
        for (int mb = 0; mb < 4; ++mb) {
            w.PutBit(0);
            test::WriteCbpy(w, mb == 2 && textureError ? 8 : 0);
        }
        if (textureError) w.Put(0, 24);  // no code of the table
        t.Load(w);
        FillBytes(kMacroblockMissing, t->mb.damage, t->mb.count);
        EXPECT_EQ(DecodeIntraVop(*t), textureError ? kStreamError : kOk);
        // The texture read before the error (macroblocks 0 and 1) stays.
        for (int mb = 0; mb < 4; ++mb) {
            EXPECT_EQ(t->mb.damage[mb], textureError && mb >= 2 ? kMacroblockTextureLost : kMacroblockDecoded)
                << textureError << " mb " << mb;
        }
        ExpectFlat(t, 0, 1, 0, (44 * 46 + 4) >> 3);
        ExpectFlat(t, 1, 1, 0, (4 * 46 + 4) >> 3);
    }
}

TEST(IntraVop, StuffingIsNotAMacroblock) {
    TextureState t(16, 16, [](DecoderState& s) { s.vol.resync_marker_disable = 0; });
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 4;
    t->vop.intra_dc_vlc_thr = 0;
    BitWriter w;
    test::WriteIntraMcbpc(w, 255, 0);
    test::WriteIntraMcbpc(w, 255, 0);
    WriteUncodedIntraHeader(w, kI);
    const int diff[6] = {-8, 0, 0, 0, 0, 0};
    WriteDcs(w, diff);
    t.Load(w);
    ASSERT_EQ(DecodeIntraVop(*t), 0);
    EXPECT_EQ(t.BitsRead(), w.BitCount());
    ExpectFlat(t, 0, 0, 0, 120);
}

TEST(IntraVop, ErrorKeepsTheMacroblocksAlreadyDecoded) {
    TextureState t(32, 16);
    ASSERT_TRUE(t.Ready());
    t->vop.vop_quant = 4;
    t->vop.intra_dc_vlc_thr = 0;
    for (int i = 0; i < t->mb.count; ++i) t->mb.info[i].mbType = 2;
    BitWriter w;
    WriteUncodedIntraHeader(w, kI);
    const int diff[6] = {};
    WriteDcs(w, diff);
    const size_t firstEnd = w.BitCount();
    w.Put(0, 9);  // no mcbpc code
    w.Put(0xFF, 8);
    t.Load(w);
    EXPECT_EQ(DecodeIntraVop(*t), -5);
    EXPECT_EQ(t.BitsRead(), firstEnd);
    ExpectFlat(t, 0, 0, 5, 128);
    ExpectFlat(t, 1, 0, 0, TextureState::kUnwritten);
    for (int i = 0; i < t->mb.count; ++i) EXPECT_EQ(t->mb.info[i].mbType, 0);
}

}  // namespace
}  // namespace m4v
