// P-VOP macroblock layer decoded from written macroblock data, checked
// against half-sample prediction computed here from the reference planes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "kit/Memory.h"
#include "motion/MotionTestSupport.h"
#include "vop/VopDecoders.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::Mv;

// Half-sample interpolation (ISO/IEC 14496-2 7.6.2) of the sample at
// (x, y) + v/2; `row(k)` maps a row index of the (field) picture to a plane
// row.
int HalfSample(const uint8_t* origin, int stride, int x, int y, MotionVector v, int rnd,
               const std::function<int(int)>& row) {
    const int ix = x + (v.x >> 1);
    const int iy = y + (v.y >> 1);
    auto at = [&](int xx, int yy) { return origin[row(yy) * stride + xx]; };
    const bool fx = v.x & 1;
    const bool fy = v.y & 1;
    const int a = at(ix, iy);
    if (fx && fy) return (a + at(ix + 1, iy) + at(ix, iy + 1) + at(ix + 1, iy + 1) + 2 - rnd) >> 2;
    if (fx) return (a + at(ix + 1, iy) + 1 - rnd) >> 1;
    if (fy) return (a + at(ix, iy + 1) + 1 - rnd) >> 1;
    return a;
}

int FrameRow(int k) { return k; }

// Chrominance vector of a half-sample one-vector macroblock.
MotionVector ChromaVectorOf(MotionVector v) {
    return Mv((v.x >> 1) | (v.x & 1), (v.y >> 1) | (v.y & 1));
}

class PredictedVop : public ::testing::Test {
protected:
    // A set-up P-VOP state; `configure` sets VOL fields before set-up.
    void Build(int width, int height, const std::function<void(DecoderState&)>& configure = {}) {
        s_ = coretest::NewVolState(width, height);
        s_->vol.resync_marker_disable = 1;
        s_->vol.obmc_disable = 1;
        if (configure) configure(*s_);
        ASSERT_EQ(m4v::SetUp(*s_), 0);
        s_->vop.vop_coding_type = 1;
        s_->vop.vop_quant = 8;
        s_->vop.vop_fcode_forward = 1;
        s_->vop.intra_dc_vlc_thr = 0;
        std::mt19937 rng(11);
        FrameBuffer& r = s_->frames.forward;
        const int mbh = s_->mb.height + 2;
        for (size_t i = 0; i < static_cast<size_t>(r.yStride) * 16 * mbh; ++i) r.yPlane[i] = rng() & 0xFF;
        for (size_t i = 0; i < static_cast<size_t>(r.uStride) * 8 * mbh; ++i) r.uPlane[i] = rng() & 0xFF;
        for (size_t i = 0; i < static_cast<size_t>(r.vStride) * 8 * mbh; ++i) r.vPlane[i] = rng() & 0xFF;
        FrameBuffer& c = s_->frames.current;
        std::memset(c.yPlane, 0xEE, static_cast<size_t>(c.yStride) * 16 * mbh);
        std::memset(c.uPlane, 0xEE, static_cast<size_t>(c.uStride) * 8 * mbh);
        std::memset(c.vPlane, 0xEE, static_cast<size_t>(c.vStride) * 8 * mbh);
        // Records left by an earlier VOP.
        for (int i = 0; i < s_->mb.count; ++i) {
            MacroblockInfo& m = s_->mb.info[i];
            for (MotionVector& v : m.mv) v = Mv(9, -9);
            m.mbType = 3;
            m.notCoded = 0;
            m.available = 0;
        }
    }

    int Decode(const BitWriter& w) {
        bytes_ = w.Bytes();
        bits_ = w.BitCount();
        ResetBitstream(s_->bs, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        return DecodePredictedVop(*s_);
    }
    size_t BitsRead() const { return static_cast<size_t>((s_->bs.cursor - s_->bs.start) * 8 + s_->bs.bitOffset); }

    // A coded inter macroblock header without dquant and without residual.
    static void WriteInterHeader(BitWriter& w, int mbType) {
        w.PutBit(0);
        test::WriteInterMcbpc(w, mbType, 0);
        test::WriteCbpy(w, 15);  // inter cbpy 0
    }
    static void WriteSkipped(BitWriter& w, int count) {
        for (int i = 0; i < count; ++i) w.PutBit(1);
    }

    const MacroblockInfo& Info(int row, int column) const { return s_->mb.info[row * s_->mb.width + column]; }
    int Cur(int plane, int x, int y) const {
        const FrameBuffer& f = s_->frames.current;
        const uint8_t* o = plane == 0 ? f.yOrigin : (plane == 1 ? f.uOrigin : f.vOrigin);
        const int stride = plane == 0 ? f.yStride : (plane == 1 ? f.uStride : f.vStride);
        return o[y * stride + x];
    }
    int Ref(int plane, int x, int y, MotionVector v, int rnd,
            const std::function<int(int)>& row = FrameRow) const {
        const FrameBuffer& f = s_->frames.forward;
        const uint8_t* o = plane == 0 ? f.yOrigin : (plane == 1 ? f.uOrigin : f.vOrigin);
        const int stride = plane == 0 ? f.yStride : (plane == 1 ? f.uStride : f.vStride);
        return HalfSample(o, stride, x, y, v, rnd, row);
    }
    // Expects the n x n block at (x, y) of a plane to be predicted with v.
    void ExpectBlock(int plane, int x, int y, int n, MotionVector v, int rnd) const {
        for (int yy = y; yy < y + n; ++yy) {
            for (int xx = x; xx < x + n; ++xx) {
                ASSERT_EQ(Cur(plane, xx, yy), Ref(plane, xx, yy, v, rnd))
                    << "plane " << plane << " at " << xx << "," << yy << " vector " << v.x << "," << v.y;
            }
        }
    }
    void ExpectMacroblock(int row, int column, MotionVector luma, MotionVector chroma, int rnd) const {
        ExpectBlock(0, 16 * column, 16 * row, 16, luma, rnd);
        ExpectBlock(1, 8 * column, 8 * row, 8, chroma, rnd);
        ExpectBlock(2, 8 * column, 8 * row, 8, chroma, rnd);
    }

    coretest::StatePtr s_;
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

TEST_F(PredictedVop, SkippedMacroblocksCopyTheReferenceAndStoreZeroVectors) {
    Build(48, 32);
    BitWriter w;
    WriteSkipped(w, 6);
    ASSERT_EQ(Decode(w), 0);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            ExpectMacroblock(r, c, Mv(0, 0), Mv(0, 0), 0);
            const MacroblockInfo& m = Info(r, c);
            for (const MotionVector& v : m.mv) EXPECT_MV(v, Mv(0, 0));
            EXPECT_EQ(m.notCoded, 1);
            EXPECT_EQ(m.mbType, 0);
            EXPECT_EQ(m.available, 1);
        }
    }
    EXPECT_EQ(BitsRead(), bits_);
}

TEST_F(PredictedVop, StuffingProducesNoMacroblock) {
    Build(48, 32);
    BitWriter w;
    w.PutBit(0);
    test::WriteInterMcbpc(w, 255, 0);
    WriteSkipped(w, 3);
    w.PutBit(0);
    test::WriteInterMcbpc(w, 255, 0);
    w.PutBit(0);
    test::WriteInterMcbpc(w, 255, 0);
    WriteSkipped(w, 3);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) ExpectMacroblock(r, c, Mv(0, 0), Mv(0, 0), 0);
    }
}

TEST_F(PredictedVop, FourVectorsWithoutLumaResidualPredictBlockByBlock) {
    Build(32, 32);
    s_->vop.vop_rounding_type = 1;
    BitWriter w;
    WriteInterHeader(w, 2);
    // Block vectors (3, 1), (-2, 3), (1, -2), (8, 8) from predictors (0, 0),
    // (3, 1), median((3, 1), (-2, 3), 0) = (0, 1), median of the three = (1, 1).
    test::WriteVectorDifference(w, 3, 1, 1);
    test::WriteVectorDifference(w, -5, 2, 1);
    test::WriteVectorDifference(w, 1, -3, 1);
    test::WriteVectorDifference(w, 7, 7, 1);
    WriteSkipped(w, 3);
    ASSERT_EQ(Decode(w), 0);
    const MotionVector blocks[4] = {Mv(3, 1), Mv(-2, 3), Mv(1, -2), Mv(8, 8)};
    for (int k = 0; k < 4; ++k) {
        EXPECT_MV(Info(0, 0).mv[k], blocks[k]);
        ExpectBlock(0, 8 * (k & 1), 8 * (k >> 1), 8, blocks[k], 1);
    }
    EXPECT_EQ(Info(0, 0).mbType, 2);
    // Chrominance: sums 10 and 10 give (1, 1).
    ExpectBlock(1, 0, 0, 8, Mv(1, 1), 1);
    ExpectBlock(2, 0, 0, 8, Mv(1, 1), 1);
    ExpectMacroblock(1, 1, Mv(0, 0), Mv(0, 0), 1);
}

TEST_F(PredictedVop, OneVectorMacroblockIsClippedBeforePrediction) {
    Build(32, 16, [](DecoderState& s) { s.vol.quarter_sample = 0; });
    s_->vop.vop_fcode_forward = 7;
    BitWriter w;
    WriteInterHeader(w, 0);
    test::WriteVectorDifference(w, -1001, 77, 7);  // far left and down
    WriteSkipped(w, 1);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_MV(Info(0, 0).mv[0], Mv(-1001, 77));
    EXPECT_MV(Info(0, 0).mv[3], Mv(-1001, 77));
    // Clipped: x to -32 (16 samples left), y to 32 (the bottom border).
    ExpectMacroblock(0, 0, Mv(-32, 32), Mv(-16, 16), 0);
}

TEST_F(PredictedVop, QuarterSampleChromaComesFromTheClippedVector) {
    Build(32, 16, [](DecoderState& s) { s.vol.quarter_sample = 1; });
    s_->vop.vop_fcode_forward = 3;
    BitWriter w;
    WriteInterHeader(w, 0);
    test::WriteVectorDifference(w, -90, 12, 3);
    WriteSkipped(w, 1);
    ASSERT_EQ(Decode(w), 0);
    // Luma clipped to (-64, 12) quarter samples: an integer copy from
    // (-16, 3). Chrominance: (-32, 6) halved, then (-16, 3) half samples.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(Cur(0, x, y), Ref(0, x, y, Mv(-32, 6), 0));
    }
    ExpectBlock(1, 0, 0, 8, Mv(-16, 3), 0);
    ExpectBlock(2, 0, 0, 8, Mv(-16, 3), 0);
}

TEST_F(PredictedVop, VideoPacketStartStopsVectorPrediction) {
    for (int packets = 0; packets <= 1; ++packets) {
        Build(48, 16);
        s_->vol.resync_marker_disable = packets ? 0 : 1;
        BitWriter w;
        WriteInterHeader(w, 0);
        test::WriteVectorDifference(w, 4, 2, 1);
        if (packets) test::WriteVideoPacketHeader(w, 17, 1, s_->mb.numberBits, 8);
        WriteInterHeader(w, 0);
        test::WriteVectorDifference(w, 0, 0, 1);
        WriteSkipped(w, 1);
        ASSERT_EQ(Decode(w), 0);
        EXPECT_EQ(BitsRead(), bits_);
        const MotionVector second = packets ? Mv(0, 0) : Mv(4, 2);
        EXPECT_MV(Info(0, 1).mv[0], second);
        ExpectMacroblock(0, 1, second, packets ? Mv(0, 0) : Mv(2, 1), 0);
    }
}

TEST_F(PredictedVop, FieldPredictionReadsTheChosenReferenceFields) {
    Build(32, 32, [](DecoderState& s) { s.vol.interlaced = 1; });
    BitWriter w;
    WriteInterHeader(w, 0);
    w.PutBit(1);  // field_prediction
    w.PutBit(1);  // forward_top_field_reference: odd rows
    w.PutBit(0);  // forward_bottom_field_reference: even rows
    test::WriteVectorDifference(w, 2, 1, 1);
    test::WriteVectorDifference(w, -1, 3, 1);
    WriteSkipped(w, 3);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);
    const MacroblockInfo& m = Info(0, 0);
    EXPECT_EQ(m.fieldFlags, kFieldPrediction | kForwardTopFieldReference);
    EXPECT_MV(m.mv[0], Mv(1, 4));
    EXPECT_MV(s_->mb.fieldVectors[0].top, Mv(2, 1));
    EXPECT_MV(s_->mb.fieldVectors[0].bottom, Mv(-1, 3));

    const MotionVector luma[2] = {Mv(2, 1), Mv(-1, 3)};
    const MotionVector chroma[2] = {Mv(1, 1), Mv(-1, 1)};
    const int reference[2] = {1, 0};
    for (int f = 0; f < 2; ++f) {
        auto row = [&](int k) { return reference[f] + 2 * k; };
        for (int r = 0; r < 8; ++r) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(Cur(0, x, 2 * r + f), Ref(0, x, r, luma[f], 0, row)) << "field " << f;
            }
        }
        for (int plane = 1; plane <= 2; ++plane) {
            for (int r = 0; r < 4; ++r) {
                for (int x = 0; x < 8; ++x) {
                    ASSERT_EQ(Cur(plane, x, 2 * r + f), Ref(plane, x, r, chroma[f], 0, row)) << "field " << f;
                }
            }
        }
    }
}

TEST_F(PredictedVop, InvalidMcbpcEndsTheVop) {
    Build(32, 16);
    BitWriter w;
    WriteSkipped(w, 1);
    w.PutBit(0);
    w.Put(0, 9);
    w.Put(0xFFFF, 16);
    EXPECT_EQ(Decode(w), -5);
    ExpectMacroblock(0, 0, Mv(0, 0), Mv(0, 0), 0);
}

TEST_F(PredictedVop, DataPartitionedPacketPredictsAfterAllPartitions) {
    Build(48, 16, [](DecoderState& s) { s.vol.data_partitioned = 1; });
    BitWriter w;
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    test::WriteVectorDifference(w, 3, -2, 1);
    WriteSkipped(w, 2);
    test::WriteMotionMarker(w);
    test::WriteCbpy(w, 15);  // header partition of macroblock 0
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);
    ExpectMacroblock(0, 0, Mv(3, -2), Mv(1, -1), 0);
    ExpectMacroblock(0, 1, Mv(0, 0), Mv(0, 0), 0);
    EXPECT_EQ(Info(0, 0).mbType, 0);
    EXPECT_EQ(Info(0, 2).notCoded, 1);
}

TEST_F(PredictedVop, MotionPartitionWithoutMarkerIsAStreamError) {
    Build(48, 16, [](DecoderState& s) { s.vol.data_partitioned = 1; });
    FillBytes(kMacroblockMissing, s_->mb.damage, s_->mb.count);
    BitWriter w;
    WriteSkipped(w, 3);
    w.Put(0, 24);
    EXPECT_EQ(Decode(w), -5);
    // The vectors before the last two read stay, without texture; the last
    // two are not rebuilt at all, so they are lost.
    EXPECT_EQ(s_->mb.damage[0], kMacroblockTextureLost);
    EXPECT_EQ(s_->mb.damage[1], kMacroblockMissing);
    EXPECT_EQ(s_->mb.damage[2], kMacroblockMissing);
}

// A partitioned packet whose intra macroblock 3 carries a DC that no block
// mean gives (levels up to 44 at dc_scaler 46 are near enough to 0..2040):
// its header part is damaged there or shortly before. Macroblock 0 stays as
// decoded, inter macroblock 1 keeps its vector without texture, intra
// macroblocks 2 and 3 are lost; the next packet decodes.
TEST_F(PredictedVop, PartitionedDcNoBlockMeanGivesLosesTheHeaderPartFromShortlyBefore) {
    for (const int diff : {22, 23}) {
        Build(96, 16, [](DecoderState& s) {
            s.vol.data_partitioned = 1;
            s.vol.resync_marker_disable = 0;
        });
        s_->vop.vop_quant = 31;
        FillBytes(kMacroblockMissing, s_->mb.damage, s_->mb.count);
        BitWriter w;
        for (const int v : {4, -6}) {
            w.PutBit(0);
            test::WriteInterMcbpc(w, 0, 0);
            test::WriteVectorDifference(w, v, 2, 1);
        }
        for (int mb = 2; mb < 4; ++mb) {
            w.PutBit(0);
            test::WriteInterMcbpc(w, 3, 0);
        }
        test::WriteMotionMarker(w);
        test::WriteCbpy(w, 15);
        test::WriteCbpy(w, 15);
        // Intra: ac_pred_flag, cbpy, DCs from the level 22 of 1024.
        for (int mb = 2; mb < 4; ++mb) {
            w.PutBit(0);
            test::WriteCbpy(w, 0);
            for (int b = 0; b < 6; ++b) test::WriteIntraDc(w, mb == 3 && b == 0 ? diff : 0, b >= 4);
        }
        test::WriteVideoPacketHeader(w, 17, 4, s_->mb.numberBits, 31);
        w.PutBit(0);
        test::WriteInterMcbpc(w, 0, 0);
        test::WriteVectorDifference(w, 8, -4, 1);
        WriteSkipped(w, 1);
        test::WriteMotionMarker(w);
        test::WriteCbpy(w, 15);
        ASSERT_EQ(Decode(w), 0) << diff;
        EXPECT_EQ(BitsRead(), bits_) << diff;
        const bool refused = diff == 23;
        const uint8_t expected[6] = {kMacroblockDecoded,
                                     refused ? kMacroblockTextureLost : kMacroblockDecoded,
                                     refused ? kMacroblockMissing : kMacroblockDecoded,
                                     refused ? kMacroblockMissing : kMacroblockDecoded,
                                     kMacroblockDecoded,
                                     kMacroblockDecoded};
        for (int mb = 0; mb < 6; ++mb) EXPECT_EQ(s_->mb.damage[mb], expected[mb]) << diff << " mb " << mb;
        ExpectMacroblock(0, 0, Mv(4, 2), Mv(2, 1), 0);
        ExpectMacroblock(0, 1, Mv(-2, 4), Mv(-1, 2), 0);
        ExpectMacroblock(0, 4, Mv(8, -4), Mv(4, -2), 0);
        // 44 x 46 = 2024, a block mean of 253.
        if (!refused) {
            EXPECT_EQ(Cur(0, 48, 0), 253);
        }
    }
}

// A partitioned packet of ten inter macroblocks, each with a coded luminance
// block, whose texture reads through all ten yet ends off the next packet's
// header: the damage lies somewhere in it. Its first three macroblocks keep
// their texture; the last seven, before the end, are predicted without it.
TEST_F(PredictedVop, PartitionedTextureEndingOffTheHeaderKeepsAllButItsEnd) {
    Build(192, 16, [](DecoderState& s) {
        s.vol.data_partitioned = 1;
        s.vol.resync_marker_disable = 0;
    });
    FillBytes(kMacroblockMissing, s_->mb.damage, s_->mb.count);
    BitWriter w;
    for (int mb = 0; mb < 10; ++mb) {
        w.PutBit(0);
        test::WriteInterMcbpc(w, 0, 0);
        test::WriteVectorDifference(w, 0, 0, 1);
    }
    test::WriteMotionMarker(w);
    for (int mb = 0; mb < 10; ++mb) test::WriteCbpy(w, 15 - 8);  // inter: block 0 coded
    for (int mb = 0; mb < 10; ++mb) test::WriteTcoefEscape3(w, 1, 0, 20);
    w.Put(0x5, 3);  // damage: bits that are no stuffing
    test::WriteVideoPacketHeader(w, 17, 10, s_->mb.numberBits, 8);
    WriteSkipped(w, 2);
    test::WriteMotionMarker(w);
    test::FinishVop(w);
    ASSERT_EQ(Decode(w), 0);
    for (int mb = 0; mb < 12; ++mb) {
        const bool kept = mb < 3 || mb >= 10;
        EXPECT_EQ(s_->mb.damage[mb], kept ? kMacroblockDecoded : kMacroblockTextureLost) << "mb " << mb;
    }
    // The residual lifts block 0 off the reference's samples.
    EXPECT_NE(Cur(0, 0, 0), Ref(0, 0, 0, Mv(0, 0), 0));
    ExpectMacroblock(0, 5, Mv(0, 0), Mv(0, 0), 0);
}

// A partitioned packet over two rows whose texture reading went on to the
// packet's end (it ended off the next packet's header, or ran into it): it
// lost step with the bits before. Macroblock 5's texture lifts its top row
// 61 levels off the row above where the flat reference steps nowhere: from
// there on the texture was misread and is lost; macroblock 4's small lift
// stays. The next packet (the third row) decodes.
TEST_F(PredictedVop, PartitionedTextureThatLostStepIsKeptUpToTheFirstBreak) {
    for (const bool endsOffTheHeader : {true, false}) {
        Build(64, 48, [](DecoderState& s) {
            s.vol.data_partitioned = 1;
            s.vol.resync_marker_disable = 0;
        });
        FrameBuffer& ref = s_->frames.forward;
        std::memset(ref.yPlane, 100, static_cast<size_t>(ref.yStride) * 16 * (s_->mb.height + 2));
        FillBytes(kMacroblockMissing, s_->mb.damage, s_->mb.count);
        BitWriter w;
        for (int mb = 0; mb < 8; ++mb) {
            w.PutBit(0);
            test::WriteInterMcbpc(w, 0, 0);
            test::WriteVectorDifference(w, 0, 0, 1);
        }
        test::WriteMotionMarker(w);
        for (int mb = 0; mb < 8; ++mb) test::WriteCbpy(w, 15 - 8);  // inter: block 0 coded
        // Without the bits at the end, macroblock 7 reads into the header.
        for (int mb = 0; mb < (endsOffTheHeader ? 8 : 7); ++mb) test::WriteTcoefEscape3(w, 1, 0, mb == 5 ? 30 : 1);
        if (endsOffTheHeader) w.Put(0x5, 3);  // bits that are no stuffing
        test::WriteVideoPacketHeader(w, 17, 8, s_->mb.numberBits, 8);
        WriteSkipped(w, 4);
        test::WriteMotionMarker(w);
        test::FinishVop(w);
        ASSERT_EQ(Decode(w), 0) << endsOffTheHeader;
        for (int mb = 0; mb < 12; ++mb) {
            const bool kept = mb < 5 || mb >= 8;
            EXPECT_EQ(s_->mb.damage[mb], kept ? kMacroblockDecoded : kMacroblockTextureLost)
                << endsOffTheHeader << " mb " << mb;
        }
        EXPECT_EQ(Cur(0, 0, 16), 103) << "macroblock 4 keeps its texture";
        EXPECT_EQ(Cur(0, 16, 16), 100) << "macroblock 5 loses its texture";
    }
}

// Data after the VOP's last macroblock: the last packet held more than the
// macroblocks left, a stream error at the VOP's end. The decoding goes back
// to the first packet header after the damaged packet's start, here one it
// ran past, and then none of the damaged packet is trusted.
TEST_F(PredictedVop, DataAfterTheLastMacroblockIsAStreamError) {
    const struct {
        bool overrun;  // the first packet decodes past the second's header
        bool extra;
        uint8_t damage[4];
    } cases[] = {
        {false, false, {1, 1, 1, 1}},
        {false, true, {1, 1, 0, 0}},
        {true, false, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        Build(64, 16, [](DecoderState& s) { s.vol.resync_marker_disable = 0; });
        FillBytes(kMacroblockMissing, s_->mb.damage, s_->mb.count);
        BitWriter w;
        WriteInterHeader(w, 0);
        test::WriteVectorDifference(w, 4, 2, 1);
        // Damage read as three skipped macroblocks: the packet reaches the
        // VOP's end before its true end.
        WriteSkipped(w, c.overrun ? 3 : 1);
        if (c.overrun) {
            WriteInterHeader(w, 0);
            test::WriteVectorDifference(w, 2, 2, 1);
        }
        test::WriteVideoPacketHeader(w, 17, 2, s_->mb.numberBits, 8);
        WriteSkipped(w, 2);
        if (c.extra) {
            WriteInterHeader(w, 0);
            test::WriteVectorDifference(w, 2, 2, 1);
        }
        test::FinishVop(w);
        w.Put(0x000001B6, 32);
        const bool damaged = c.extra || c.overrun;
        EXPECT_EQ(Decode(w), damaged && !c.overrun ? kStreamError : kOk);
        for (int mb = 0; mb < 4; ++mb) EXPECT_EQ(s_->mb.damage[mb], c.damage[mb]) << c.overrun << c.extra << " mb " << mb;
    }
}

// Overlapped prediction (ISO/IEC 14496-2 7.6.6) of one luminance sample of
// the 8x8 block at (bx, by), with the block's current vector and the vectors
// used for its left, right, above and below neighbours.
int OverlappedSample(const std::function<int(int, int, MotionVector)>& predict, int x, int y, int bx, int by,
                     const MotionVector v[5]) {
    static const int kW0[8][8] = {{4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                  {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                  {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4}};
    static const int kW1[8][8] = {{2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                  {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                  {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2}};
    static const int kW2[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                  {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                  {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
    const int u = x - bx;
    const int w = y - by;
    const int p0 = predict(x, y, v[0]);
    const int p1 = predict(x, y, u < 4 ? v[1] : v[2]);
    const int p2 = predict(x, y, w < 4 ? v[3] : v[4]);
    return (kW0[w][u] * p0 + kW1[w][u] * p1 + kW2[w][u] * p2 + 4) >> 3;
}

TEST_F(PredictedVop, PartitionedObmcTreatsTheNextPacketAsIntra) {
    Build(48, 16, [](DecoderState& s) {
        s.vol.data_partitioned = 1;
        s.vol.obmc_disable = 0;
        s.vol.resync_marker_disable = 0;
    });
    // The previous VOP left inter records with other vectors.
    for (int i = 0; i < s_->mb.count; ++i) s_->mb.info[i].mbType = 0;
    BitWriter w;
    // Packet 1: macroblocks 0 (4, 2) and 1 (-6, 2).
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    test::WriteVectorDifference(w, 4, 2, 1);
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    test::WriteVectorDifference(w, -10, 0, 1);
    test::WriteMotionMarker(w);
    test::WriteCbpy(w, 15);
    test::WriteCbpy(w, 15);
    // Packet 2: macroblock 2 (8, -4), predicted from nothing.
    test::WriteVideoPacketHeader(w, 17, 2, s_->mb.numberBits, 8);
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    test::WriteVectorDifference(w, 8, -4, 1);
    test::WriteMotionMarker(w);
    test::WriteCbpy(w, 15);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);

    const MotionVector v[3] = {Mv(4, 2), Mv(-6, 2), Mv(8, -4)};
    for (int i = 0; i < 3; ++i) EXPECT_MV(Info(0, i).mv[0], v[i]);
    auto predict = [this](int x, int y, MotionVector mv) { return Ref(0, x, y, mv, 0); };
    bool rightMatters = false;
    for (int column = 0; column < 3; ++column) {
        const MotionVector own = v[column];
        const MotionVector left = column > 0 ? v[column - 1] : own;
        // Macroblock 1 is overlapped before packet 2 is read: its right
        // neighbour counts as intra. Macroblock 0 sees macroblock 1.
        const MotionVector right = column == 0 ? v[1] : own;
        for (int k = 0; k < 4; ++k) {
            const int bx = 16 * column + 8 * (k & 1);
            const int by = 8 * (k >> 1);
            const MotionVector vectors[5] = {own, (k & 1) ? own : left, (k & 1) ? right : own, own, own};
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    ASSERT_EQ(Cur(0, x, y), OverlappedSample(predict, x, y, bx, by, vectors))
                        << "macroblock " << column << " at " << x << "," << y;
                    if (column == 1 && (k & 1)) {
                        const MotionVector other[5] = {own, own, v[2], own, own};
                        rightMatters |= OverlappedSample(predict, x, y, bx, by, other) != Cur(0, x, y);
                    }
                }
            }
        }
        ExpectBlock(1, 8 * column, 0, 8, ChromaVectorOf(own), 0);
    }
    EXPECT_TRUE(rightMatters);
}

class ShortHeaderPicture : public PredictedVop {
protected:
    void BuildSubQcif() {
        Build(128, 96, [](DecoderState& s) { s.vol.short_video_header = 1; });
        s_->shortHeader.shortHeaderQuant = 8;
        s_->shortHeader.num_gobs_in_vop = 6;
        s_->shortHeader.num_macroblocks_in_gob = 8;
    }
};

TEST_F(ShortHeaderPicture, GobHeaderEndsVectorPredictionFromAbove) {
    for (int variant = 0; variant < 3; ++variant) {
        BuildSubQcif();
        BitWriter w;
        // Row 0: three macroblocks with vector (4, 2), then skipped.
        for (int i = 0; i < 3; ++i) {
            WriteInterHeader(w, 0);
            test::WriteVectorDifference(w, i == 0 ? 4 : 0, i == 0 ? 2 : 0, 1);
        }
        WriteSkipped(w, 5);
        if (variant == 1) {
            w.Put(1, 17);  // GOB start code, not aligned
        } else if (variant == 2) {
            w.Align(0);
            w.Put(1, 17);
        }
        if (variant) {
            w.Put(1, 5);  // gob_number
            w.Put(0, 2);  // gob_frame_id
            w.Put(9, 5);  // quant_scale
        }
        // Row 1: column 0 skipped, column 1 inter with a zero difference.
        WriteSkipped(w, 1);
        WriteInterHeader(w, 0);
        test::WriteVectorDifference(w, 0, 0, 1);
        WriteSkipped(w, 6 + 4 * 8);
        ASSERT_EQ(Decode(w), 0) << variant;
        EXPECT_EQ(s_->bs.bitOffset, 0);
        EXPECT_EQ(static_cast<size_t>(s_->bs.cursor - s_->bs.start), bytes_.size());
        EXPECT_MV(Info(0, 2).mv[0], Mv(4, 2));
        // Without a GOB header: median of left (0, 0) and above, above-right
        // (4, 2); after one: the left vector alone.
        const MotionVector expected = variant ? Mv(0, 0) : Mv(4, 2);
        EXPECT_MV(Info(1, 1).mv[0], expected) << variant;
        ExpectMacroblock(0, 1, Mv(4, 2), Mv(2, 1), 0);
        ExpectMacroblock(1, 1, expected, variant ? Mv(0, 0) : Mv(2, 1), 0);
        ExpectMacroblock(1, 0, Mv(0, 0), Mv(0, 0), 0);
    }
}

// INTER4V has no place there: a stream error, and the record keeps no
// four-vector kind whose block vectors no short-header macroblock writes.
TEST_F(ShortHeaderPicture, FourVectorMacroblockIsAStreamError) {
    BuildSubQcif();
    BitWriter w;
    WriteInterHeader(w, 2);
    test::WriteVectorDifference(w, 0, 0, 1);
    EXPECT_EQ(Decode(w), -5);
    EXPECT_NE(Info(0, 0).mbType, 2);
}

}  // namespace
}  // namespace m4v
