// Motion vector decoding, prediction, clipping and derivation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/BitReader.h"
#include "motion/MotionVectors.h"
#include "support/BitWriter.h"
#include "motion/MotionTestSupport.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;

using test::Mv;

// A decoder state with a macroblock array of w x h and a bit reader over
// bytes the test writes.
class MotionVectors : public ::testing::Test {
protected:
    void SetUpGeometry(int w, int h) {
        std::memset(&s_, 0, sizeof(s_));
        s_.mb.width = w;
        s_.mb.height = h;
        s_.mb.count = w * h;
        s_.vol.video_object_layer_width = 16 * w;
        s_.vol.video_object_layer_height = 16 * h;
        s_.vop.vop_fcode_forward = 1;
        infos_.assign(static_cast<size_t>(w * h), MacroblockInfo{});
        s_.mb.info = infos_.data();
    }
    void SetUp() override { SetUpGeometry(4, 3); }

    void Feed(const BitWriter& w) {
        bytes_ = w.Bytes();
        bytes_.resize(bytes_.size() + 4, 0);
        ResetBitstream(s_.bs, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    }
    // A stream of `count` zero differences.
    void FeedZeroDifferences(int count) {
        BitWriter w;
        for (int i = 0; i < count; ++i) test::WriteVectorDifference(w, 0, 0, s_.vop.vop_fcode_forward);
        Feed(w);
    }

    MacroblockInfo& At(int row, int column) { return infos_[static_cast<size_t>(row * s_.mb.width + column)]; }
    // Marks a neighbour decoded in the current packet with one vector.
    void Place(int row, int column, MotionVector v) {
        MacroblockInfo& m = At(row, column);
        for (MotionVector& x : m.mv) x = v;
        m.available = 1;
    }
    // The predictor of the 1MV macroblock at (row, column).
    MotionVector Predict1Mv(int row, int column) {
        FeedZeroDifferences(1);
        EXPECT_EQ(DecodeMacroblockVector(s_, At(row, column), row, column), 0);
        return At(row, column).mv[0];
    }

    DecoderState s_;
    std::vector<MacroblockInfo> infos_;
    std::vector<uint8_t> bytes_;
};

TEST(Median3, MedianOfThree) {
    struct Case {
        int p, q, r, median;
    } cases[] = {{1, 2, 3, 2}, {3, 2, 1, 2}, {2, 3, 1, 2}, {-5, 7, 0, 0}, {4, 4, -1, 4}, {-3, -9, -20, -9}};
    for (const Case& c : cases) {
        EXPECT_EQ(Median3(static_cast<int16_t>(c.p), static_cast<int16_t>(c.q), static_cast<int16_t>(c.r)), c.median);
    }
}

TEST_F(MotionVectors, DifferenceRoundTripsForEveryFcode) {
    for (int fcode = 1; fcode <= 7; ++fcode) {
        const int high = 16 << fcode;
        std::vector<int> values = {0, 1, -1, 2, -2, high - 1, -high, high / 2 + 3, -(high / 3) - 1};
        for (int m = 1; m <= 32; ++m) values.push_back(((m - 1) << (fcode - 1)) + 1);
        BitWriter w;
        for (size_t i = 0; i + 1 < values.size(); i += 2) test::WriteVectorDifference(w, values[i], values[i + 1], fcode);
        test::WriteVectorDifference(w, values.back(), -values.back(), fcode);
        Feed(w);
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            int32_t dx = 99, dy = 99;
            ASSERT_EQ(DecodeVectorDifference(s_, fcode, &dx, &dy), 0) << "fcode " << fcode;
            EXPECT_EQ(dx, values[i]) << "fcode " << fcode;
            EXPECT_EQ(dy, values[i + 1]) << "fcode " << fcode;
        }
        int32_t dx = 0, dy = 0;
        ASSERT_EQ(DecodeVectorDifference(s_, fcode, &dx, &dy), 0);
        EXPECT_EQ(dx, values.back());
        EXPECT_EQ(dy, -values.back());
    }
}

TEST_F(MotionVectors, EveryMagnitudeCodeDecodes) {
    // Table B-12 with the sign bit, as the standard lists the codes.
    static const char* const kCodes[33] = {
        "1",          "01",         "001",        "0001",        "000011",      "0000101",     "0000100",
        "0000011",    "000001011",  "000001010",  "000001001",   "0000010001",  "0000010000",  "0000001111",
        "0000001110", "0000001101", "0000001100", "0000001011",  "0000001010",  "0000001001",  "0000001000",
        "0000000111", "0000000110", "0000000101", "0000000100",  "00000000111", "00000000110", "00000000101",
        "00000000100", "00000000011", "00000000010", "000000000011", "000000000010"};
    for (int m = 0; m <= 32; ++m) {
        for (int negative = 0; negative <= (m ? 1 : 0); ++negative) {
            BitWriter w;
            for (const char* c = kCodes[m]; *c; ++c) w.PutBit(*c == '1');
            if (m) w.PutBit(negative);
            w.Put(1, 1);  // vertical: 0
            Feed(w);
            int32_t dx = 0, dy = 5;
            ASSERT_EQ(DecodeVectorDifference(s_, 1, &dx, &dy), 0) << m;
            EXPECT_EQ(dx, negative ? -m : m);
            EXPECT_EQ(dy, 0);
            EXPECT_EQ(static_cast<size_t>((s_.bs.cursor - s_.bs.start) * 8 + s_.bs.bitOffset), w.BitCount());
        }
    }
}

TEST_F(MotionVectors, ElevenLeadingZerosAreInvalid) {
    for (uint32_t tail : {0u, 1u}) {
        BitWriter w;
        w.Put(tail, 12);
        w.Put(0xFFFF, 16);
        Feed(w);
        int32_t dx = 0, dy = 0;
        EXPECT_EQ(DecodeVectorDifference(s_, 1, &dx, &dy), -5);
    }
    // The vertical component is checked as well.
    BitWriter w;
    w.PutBit(1);
    w.Put(0, 12);
    Feed(w);
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(DecodeVectorDifference(s_, 1, &dx, &dy), -5);
}

TEST_F(MotionVectors, FcodeThreeResidualExample) {
    BitWriter w;
    w.Put(1, 3);  // magnitude 2
    w.PutBit(1);  // negative
    w.Put(3, 2);  // residual 3
    w.PutBit(1);  // vertical 0
    Feed(w);
    int32_t dx = 0, dy = 0;
    ASSERT_EQ(DecodeVectorDifference(s_, 3, &dx, &dy), 0);
    EXPECT_EQ(dx, -8);
    EXPECT_EQ(dy, 0);
}

TEST_F(MotionVectors, FcodeZeroFromAPacketHeaderIsAStreamError) {
    FeedZeroDifferences(1);
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(DecodeVectorDifference(s_, 0, &dx, &dy), -5);
}

TEST_F(MotionVectors, SumWrapsIntoTheFcodeRange) {
    struct Case {
        int fcode, predictor, difference, result;
    } cases[] = {{1, 31, 1, -32}, {1, -32, -1, 31}, {1, 20, 30, -14}, {2, 63, 1, -64},
                 {2, -64, -1, 63}, {3, -100, 50, -50}, {7, 2047, 1, -2048}};
    for (const Case& c : cases) {
        BitWriter w;
        test::WriteMvdComponent(w, c.difference, c.fcode);
        test::WriteMvdComponent(w, 0, c.fcode);
        Feed(w);
        MotionVector v = Mv(c.predictor, 7);
        ASSERT_EQ(DecodeMotionVector(s_, v, c.fcode), 0);
        EXPECT_EQ(v.x, c.result) << c.fcode << " " << c.predictor << " " << c.difference;
        EXPECT_EQ(v.y, 7);
    }
}

TEST_F(MotionVectors, PredictorAtPictureEdges) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) Place(r, c, Mv(10 * r + c, -(10 * r + c)));
    }
    // Left mv[1], above and above-right mv[2] are the candidates.
    At(1, 0).mv[1] = Mv(4, 40);
    At(0, 1).mv[2] = Mv(-6, 8);
    At(0, 2).mv[2] = Mv(2, -3);
    EXPECT_MV(Predict1Mv(0, 0), Mv(0, 0));
    At(0, 0).mv[1] = Mv(5, -7);
    EXPECT_MV(Predict1Mv(0, 1), Mv(5, -7)) << "row 0: the left vector alone";
    // Interior: median of (4, 40), (-6, 8), (2, -3).
    EXPECT_MV(Predict1Mv(1, 1), Mv(2, 8));
    // Last column: above-right unavailable, median of left, above and 0.
    At(1, 2).mv[1] = Mv(9, -4);
    At(0, 3).mv[2] = Mv(3, -8);
    EXPECT_MV(Predict1Mv(1, 3), Mv(3, -4));
    // Column 0 of row 2: left outside, median of above, above-right and 0.
    At(1, 0).mv[2] = Mv(6, 6);
    At(1, 1).mv[2] = Mv(-2, 12);
    EXPECT_MV(Predict1Mv(2, 0), Mv(0, 6));
}

TEST_F(MotionVectors, OneMacroblockWideVopUsesTheAboveVectorAlone) {
    SetUpGeometry(1, 3);
    Place(0, 0, Mv(7, -3));
    Place(1, 0, Mv(0, 0));
    EXPECT_MV(Predict1Mv(1, 0), Mv(7, -3));
}

TEST_F(MotionVectors, VideoPacketStartingMidRow) {
    SetUpGeometry(5, 3);
    s_.vol.resync_marker_disable = 0;
    // Packet 0 covers macroblocks 0..6; packet 1 starts at row 1, column 2.
    const int start = 7;
    for (int i = 0; i < start; ++i) Place(i / 5, i % 5, Mv(i + 1, -(i + 1)));
    InvalidatePacketNeighbours(s_, &infos_[start], start);
    EXPECT_MV(Predict1Mv(1, 2), Mv(0, 0)) << "all candidates in the previous packet";
    At(1, 2).available = 1;
    At(1, 2).mv[1] = Mv(11, 12);
    EXPECT_MV(Predict1Mv(1, 3), Mv(11, 12)) << "only the left candidate is in the packet";
    for (int c = 3; c < 5; ++c) Place(1, c, Mv(20 + c, 30 + c));
    Place(2, 0, Mv(0, 0));
    // Row 2, column 1: above (1, 1) is in packet 0; left (2, 0) and
    // above-right (1, 2) are in packet 1.
    At(2, 0).mv[1] = Mv(-4, 9);
    At(1, 2).mv[2] = Mv(6, 2);
    At(1, 1).mv[2] = Mv(100, 100);
    EXPECT_MV(Predict1Mv(2, 1), Mv(0, 2)) << "median of left, 0 and above-right";

    // Without resync markers the available bytes do not matter.
    s_.vol.resync_marker_disable = 1;
    EXPECT_MV(Predict1Mv(2, 1), Mv(6, 9));
}

TEST_F(MotionVectors, InvalidatePacketNeighboursClearsAtMostOneRowAndOne) {
    SetUpGeometry(4, 4);
    struct Case {
        int start, n, cleared;
    } cases[] = {{10, 2, 2}, {10, 10, 5}, {3, 3, 3}, {2, 9, 2}};
    for (const Case& c : cases) {
        for (MacroblockInfo& m : infos_) m.available = 1;
        InvalidatePacketNeighbours(s_, &infos_[c.start], c.n);
        for (int i = 0; i < 16; ++i) {
            const bool cleared = i < c.start && i >= c.start - c.cleared;
            EXPECT_EQ(infos_[i].available, cleared ? 0 : 1) << "start " << c.start << " n " << c.n << " mb " << i;
        }
    }
}

TEST_F(MotionVectors, FourVectorPredictorsFollowTheBlockTable) {
    Place(0, 0, Mv(0, 0));
    Place(0, 1, Mv(0, 0));
    Place(0, 2, Mv(0, 0));
    Place(1, 0, Mv(0, 0));
    At(1, 0).mv[1] = Mv(10, 1);
    At(1, 0).mv[3] = Mv(-20, 2);
    At(0, 1).mv[2] = Mv(30, 3);
    At(0, 1).mv[3] = Mv(-40, 4);
    At(0, 2).mv[2] = Mv(50, 5);
    // Differences: block 0 +1, block 1 -2, block 2 +3, block 3 0.
    s_.vop.vop_fcode_forward = 2;
    BitWriter w;
    test::WriteVectorDifference(w, 1, 0, 2);
    test::WriteVectorDifference(w, -2, 0, 2);
    test::WriteVectorDifference(w, 3, 0, 2);
    test::WriteVectorDifference(w, 0, 0, 2);
    Feed(w);
    MacroblockInfo& m = At(1, 1);
    ASSERT_EQ(DecodeBlockVectors(s_, m, 1, 1), 0);
    // Block 0: median(10, 30, 50) + 1.
    EXPECT_MV(m.mv[0], Mv(31, 3));
    // Block 1: median(31, -40, 50) - 2, y median(3, 4, 5).
    EXPECT_MV(m.mv[1], Mv(29, 4));
    // Block 2: median(-20, 31, 29) + 3, y median(2, 3, 4).
    EXPECT_MV(m.mv[2], Mv(32, 3));
    // Block 3: median(32, 31, 29), y median(3, 3, 4).
    EXPECT_MV(m.mv[3], Mv(31, 3));
}

// A block vector that fails leaves the record's later vectors as the first,
// not as an older picture left them: the record of a lost macroblock is the
// first guess of its concealment.
TEST_F(MotionVectors, AFailingBlockVectorLeavesNoOlderVectors) {
    for (int good = 0; good < 4; ++good) {
        MacroblockInfo& m = At(1, 1);
        for (MotionVector& v : m.mv) v = Mv(99, -99);
        BitWriter w;
        for (int k = 0; k < good; ++k) test::WriteVectorDifference(w, 2, 0, 1);
        w.Put(0, 12);  // eleven leading zeros: no code
        Feed(w);
        EXPECT_EQ(DecodeBlockVectors(s_, m, 1, 1), -5) << good;
        for (int k = std::max(good, 1); k < 4; ++k) EXPECT_MV(m.mv[k], m.mv[0]) << good << " block " << k;
    }
}

TEST_F(MotionVectors, FieldVectorsHalveCandidateRowsAndCombine) {
    Place(0, 0, Mv(0, 0));
    Place(0, 1, Mv(0, 0));
    Place(0, 2, Mv(0, 0));
    Place(1, 0, Mv(0, 0));
    At(1, 0).mv[1] = Mv(4, -7);  // y -> -3 (toward zero)
    At(0, 1).mv[2] = Mv(6, 9);   // y -> 4
    At(0, 2).mv[2] = Mv(8, 3);   // y -> 1
    BitWriter w;
    test::WriteVectorDifference(w, 1, 2, 1);
    test::WriteVectorDifference(w, -2, 5, 1);
    Feed(w);
    MotionVector top{}, bottom{};
    MacroblockInfo& m = At(1, 1);
    ASSERT_EQ(DecodeFieldVectors(s_, m, 1, 1, &top, &bottom), 0);
    EXPECT_MV(top, Mv(7, 3));
    EXPECT_MV(bottom, Mv(4, 6));
    // x = (11 >> 1) | (11 & 1) = 5, y = 3 + 6.
    for (const MotionVector& v : m.mv) EXPECT_MV(v, Mv(5, 9));
}

TEST_F(MotionVectors, ShortHeaderPredictionStopsAtTheGroupOfBlocks) {
    s_.vop.vop_fcode_forward = 5;  // ignored: short-header vectors use fcode 1
    for (int c = 0; c < 4; ++c) {
        At(0, c).mv[0] = Mv(2 * c + 1, c);
    }
    At(1, 0).mv[0] = Mv(-3, 5);
    BitWriter w;
    test::WriteVectorDifference(w, 0, 0, 1);
    test::WriteVectorDifference(w, 0, 0, 1);
    test::WriteVectorDifference(w, 1, 0, 1);
    Feed(w);
    // Row 1 in the same group of blocks as row 0: median(-3, 3, 5).
    ASSERT_EQ(DecodeShortHeaderVector(s_, At(1, 1), 1, 1, 0), 0);
    EXPECT_MV(At(1, 1).mv[0], Mv(3, 2));
    // After a GOB header at row 1 only the left vector remains.
    ASSERT_EQ(DecodeShortHeaderVector(s_, At(1, 1), 1, 1, 1), 0);
    EXPECT_MV(At(1, 1).mv[0], Mv(-3, 5));
    // fcode 1 range: 31 + 1 wraps to -32.
    At(1, 0).mv[0] = Mv(31, 0);
    ASSERT_EQ(DecodeShortHeaderVector(s_, At(1, 1), 1, 1, 1), 0);
    EXPECT_MV(At(1, 1).mv[0], Mv(-32, 0));
}

TEST(ClipVector, KeepsBlocksInsideTheBorderedPicture) {
    const ReferenceArea luma{-16, -16, 64 + 32, 48 + 32};
    MotionVector out{};
    ClipVector(luma, 0, 0, Mv(-40, 5), &out, 16, 2);
    EXPECT_MV(out, Mv(-32, 5));
    // Right edge: a 16x16 block at x 48 may start at most at x 64.
    ClipVector(luma, 48, 0, Mv(100, 0), &out, 16, 2);
    EXPECT_MV(out, Mv(32, 0));
    // A fractional vector just below the bound stays.
    ClipVector(luma, 48, 0, Mv(31, 0), &out, 16, 2);
    EXPECT_MV(out, Mv(31, 0));
    // Quarter samples, 8x8 block at (8, 40): x from -96, y up to 64.
    ClipVector(luma, 8, 40, Mv(-1000, 1000), &out, 8, 4);
    EXPECT_MV(out, Mv(-96, 64));
    MotionVector four[4];
    const MotionVector in[4] = {Mv(-300, 0), Mv(300, 0), Mv(0, -300), Mv(0, 300)};
    ClipBlockVectors(luma, 16, 16, in, four, 2);
    EXPECT_MV(four[0], Mv(-64, 0));
    EXPECT_MV(four[1], Mv(96, 0));
    EXPECT_MV(four[2], Mv(0, -80));
    EXPECT_MV(four[3], Mv(0, 64));
}

TEST(ClipVector, FieldVectorClipsInFrameRows) {
    const ReferenceArea luma{-16, -16, 64 + 32, 48 + 32};
    MotionVector out{};
    // Macroblock row 1 (y 16): frame range -64..64 half samples, so field
    // rows -32..32.
    ClipFieldVector(luma, 16, 16, Mv(-500, -100), &out, 2);
    EXPECT_MV(out, Mv(-64, -32));
    ClipFieldVector(luma, 16, 16, Mv(0, 40), &out, 2);
    EXPECT_MV(out, Mv(0, 32));
    ClipFieldVector(luma, 16, 16, Mv(0, 31), &out, 2);
    EXPECT_MV(out, Mv(0, 31));
}

TEST(ChromaVector, OneVectorCases) {
    struct Case {
        int luma, chroma;
    } half[] = {{3, 1}, {-3, -1}, {2, 1}, {-1, -1}, {0, 0}, {4, 2}, {-4, -2}, {5, 3}};
    for (const Case& c : half) {
        EXPECT_MV(ChromaVector1(Mv(c.luma, c.luma), false, false), Mv(c.chroma, c.chroma)) << c.luma;
        EXPECT_MV(ChromaVector1(Mv(c.luma, c.luma), false, true), Mv(c.chroma, c.chroma)) << c.luma;
    }
    // Quarter samples: halved toward zero first.
    EXPECT_MV(ChromaVector1(Mv(-1, -1), true, false), Mv(0, 0));
    EXPECT_MV(ChromaVector1(Mv(6, -6), true, false), Mv(1, -1));
    EXPECT_MV(ChromaVector1(Mv(7, -7), true, false), Mv(1, -1));
    // Quarter-sample field vector: y halved toward minus infinity.
    EXPECT_MV(ChromaVector1(Mv(-1, -1), true, true), Mv(0, -1));
    EXPECT_MV(ChromaVector1(Mv(-5, -5), true, true), Mv(-1, -1));
}

TEST(ChromaVector, FourVectorSums) {
    const MotionVector a[4] = {Mv(1, 3), Mv(1, 0), Mv(0, 0), Mv(0, 0)};  // sums 2, 3
    EXPECT_MV(ChromaVector4(a, false), Mv(0, 1));
    const MotionVector b[4] = {Mv(4, -5), Mv(4, -4), Mv(3, -4), Mv(3, -4)};  // sums 14, -17
    EXPECT_MV(ChromaVector4(b, false), Mv(2, -2));
    // Quarter samples: each block halved toward zero (-3 -> -1, 3 -> 1).
    const MotionVector q[4] = {Mv(-3, 9), Mv(-3, 9), Mv(3, 9), Mv(-3, 1)};  // sums -2, 12
    EXPECT_MV(ChromaVector4(q, true), Mv(0, 1));
    const MotionVector big[4] = {Mv(40, -40), Mv(40, -40), Mv(40, -40), Mv(40, -41)};  // 160, -161
    EXPECT_MV(ChromaVector4(big, false), Mv(20, -20));
}

TEST_F(MotionVectors, FrameDirectModeScalesTheColocatedVector) {
    MacroblockInfo col{};
    for (MotionVector& v : col.mv) v = Mv(5, -5);
    MotionVector f[4], b[4];
    ASSERT_EQ(DeriveDirectVectors(s_, col, 1, 2, false, f, b), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_MV(f[k], Mv(2, -2));
        EXPECT_MV(b[k], Mv(-2, 2));
    }
    // With a delta: forward (1 x 5) / 2 + 3 = 5, backward 5 - 5 = 0.
    BitWriter w;
    test::WriteVectorDifference(w, 3, 0, 1);
    Feed(w);
    ASSERT_EQ(DeriveDirectVectors(s_, col, 1, 2, true, f, b), 0);
    EXPECT_MV(f[0], Mv(5, -2));
    EXPECT_MV(b[0], Mv(0, 2));
    // A four-vector co-located macroblock gives four pairs.
    col.mbType = 2;
    col.mv[3] = Mv(-9, 12);
    ASSERT_EQ(DeriveDirectVectors(s_, col, 2, 3, false, f, b), 0);
    EXPECT_MV(f[3], Mv(-6, 8));
    EXPECT_MV(b[3], Mv(3, -4));
    EXPECT_MV(f[0], Mv(3, -3));
}

TEST_F(MotionVectors, FieldDirectModeFollowsFieldDistances) {
    s_.frames.directModePeriod = 2;
    s_.vop.top_field_first = 0;
    MotionVector ft{}, fb{}, bt{}, bb{};
    // TRD 4, TRB 2: Q = 2 and 1. Top reference 0: TRDtop 4, TRBtop 2;
    // bottom reference 1: TRDbot 4, TRBbot 2.
    ASSERT_EQ(DeriveFieldDirectVectors(s_, 0, 1, Mv(8, 6), Mv(-4, -3), 2, 4, false, &ft, &fb, &bt, &bb), 0);
    EXPECT_MV(ft, Mv(4, 3));    // y: (2 x 6 x 2) / 4 = 6, >> 1
    EXPECT_MV(bt, Mv(-4, -3));  // y: (2 x -2 x 6) / 4 = -6, >> 1
    EXPECT_MV(fb, Mv(-2, -2));  // y: -6 / 2 = -3, >> 1 = -2
    EXPECT_MV(bb, Mv(2, 1));
    // Bottom reference 0: δbot = -1, TRDbot 3, TRBbot 1.
    ASSERT_EQ(DeriveFieldDirectVectors(s_, 0, 0, Mv(8, 6), Mv(9, 3), 2, 4, false, &ft, &fb, &bt, &bb), 0);
    EXPECT_MV(fb, Mv(3, 1));    // (9 x 1) / 3, y (2 x 3 x 1) / 3 = 2 >> 1
    EXPECT_MV(bb, Mv(-6, -2));  // (-2 x 9) / 3, y (2 x -2 x 3) / 3 = -4 >> 1
}

TEST_F(MotionVectors, FieldDirectModeNeverDividesByZero) {
    // A zero field distance: TRD 1 with period 4 gives Q = 0; the bottom
    // field (reference 1, δbot 0) has TRDbot 0.
    s_.frames.directModePeriod = 4;
    BitWriter w;
    test::WriteVectorDifference(w, 2, -1, 1);
    Feed(w);
    MotionVector ft{}, fb{}, bt{}, bb{};
    ASSERT_EQ(DeriveFieldDirectVectors(s_, 1, 1, Mv(8, 6), Mv(-4, -3), 1, 1, true, &ft, &fb, &bt, &bb), 0);
    EXPECT_MV(fb, Mv(0, 0));
    EXPECT_MV(bb, Mv(0, 0));
    // The delta was read all the same; the top field (TRDtop 1) used it.
    EXPECT_EQ(static_cast<size_t>((s_.bs.cursor - s_.bs.start) * 8 + s_.bs.bitOffset), w.BitCount());
    EXPECT_EQ(ft.x, 8 + 2);

    // No period recorded yet: distances are taken unscaled.
    s_.frames.directModePeriod = 0;
    ASSERT_EQ(DeriveFieldDirectVectors(s_, 0, 1, Mv(8, 6), Mv(8, 6), 1, 2, false, &ft, &fb, &bt, &bb), 0);
    EXPECT_MV(ft, Mv(4, 3));  // TRBtop 2, TRDtop 4
    EXPECT_MV(fb, Mv(4, 3));
    // Zero distances in both fields with no period.
    ASSERT_EQ(DeriveFieldDirectVectors(s_, 0, 1, Mv(8, 6), Mv(8, 6), 0, 0, false, &ft, &fb, &bt, &bb), 0);
    EXPECT_MV(ft, Mv(0, 0));
    EXPECT_MV(bt, Mv(0, 0));
}

// Reads made with clipped vectors stay inside the allocated planes: luma
// (16 + mb-aligned + 16) and chroma (8 + half + 8), for 1MV, 4MV and field
// prediction, at every macroblock of odd-sized pictures.
TEST(ClipVector, ClippedReadsStayInsideThePlanes) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> wild(-32768, 32767);
    const int sizes[][2] = {{64, 48}, {40, 24}, {18, 30}, {16, 16}};
    for (const auto& size : sizes) {
        const int w = size[0];
        const int h = size[1];
        const int mbw = (w + 15) >> 4;
        const int mbh = (h + 15) >> 4;
        const ReferenceArea luma{-16, -16, w + 32, h + 32};
        const ReferenceArea chroma{-8, -8, (w >> 1) + 16, (h >> 1) + 16};
        // Inclusive sample ranges of the allocations, relative to the origin.
        const int lumaMax[2] = {16 * mbw + 15, 16 * mbh + 15};
        const int chromaMax[2] = {8 * mbw + 7, 8 * mbh + 7};
        auto inside = [](int lo, int hi, int min, int max) { return lo >= min && hi <= max; };
        for (int unit : {2, 4}) {
            const int shift = unit == 2 ? 1 : 2;
            for (int trial = 0; trial < 4000; ++trial) {
                const int row = trial % mbh;
                const int column = (trial / mbh) % mbw;
                const int x = 16 * column;
                const int y = 16 * row;
                MotionVector v = Mv(wild(rng) >> (trial % 8), wild(rng) >> (trial % 8));
                MotionVector c1{};
                ClipVector(luma, x, y, v, &c1, 16, unit);
                const bool fx = (c1.x & (unit - 1)) != 0;
                const bool fy = (c1.y & (unit - 1)) != 0;
                ASSERT_TRUE(inside(x + (c1.x >> shift), x + (c1.x >> shift) + 15 + fx, -16, lumaMax[0]));
                ASSERT_TRUE(inside(y + (c1.y >> shift), y + (c1.y >> shift) + 15 + fy, -16, lumaMax[1]));
                const MotionVector cv = ChromaVector1(c1, unit == 4, false);
                ASSERT_TRUE(inside(x / 2 + (cv.x >> 1), x / 2 + (cv.x >> 1) + 7 + (cv.x & 1), -8, chromaMax[0]));
                ASSERT_TRUE(inside(y / 2 + (cv.y >> 1), y / 2 + (cv.y >> 1) + 7 + (cv.y & 1), -8, chromaMax[1]));

                // Field prediction: 16x8 luma and 8x4 chroma on field rows.
                MotionVector fv{};
                ClipFieldVector(luma, x, y, v, &fv, unit);
                const MotionVector fc = ChromaVector1(fv, unit == 4, true);
                for (int fieldRef = 0; fieldRef < 2; ++fieldRef) {
                    const int top = y + fieldRef + 2 * (fv.y >> shift);
                    const int last = top + 2 * (7 + ((fv.y & (unit - 1)) != 0));
                    ASSERT_TRUE(inside(top, last, -16, lumaMax[1])) << w << "x" << h << " " << fv.y;
                    const int ctop = y / 2 + fieldRef + 2 * (fc.y >> 1);
                    const int clast = ctop + 2 * (3 + (fc.y & 1));
                    ASSERT_TRUE(inside(ctop, clast, -8, chromaMax[1])) << w << "x" << h << " " << fc.y;
                }

                // Four vectors and their chrominance vector.
                MotionVector in[4], out[4];
                for (MotionVector& b : in) b = Mv(wild(rng) >> (trial % 8), wild(rng) >> (trial % 8));
                ClipBlockVectors(luma, x, y, in, out, unit);
                for (int k = 0; k < 4; ++k) {
                    const int bx = x + 8 * (k & 1) + (out[k].x >> shift);
                    const int by = y + 8 * (k >> 1) + (out[k].y >> shift);
                    ASSERT_TRUE(inside(bx, bx + 7 + ((out[k].x & (unit - 1)) != 0), -16, lumaMax[0]));
                    ASSERT_TRUE(inside(by, by + 7 + ((out[k].y & (unit - 1)) != 0), -16, lumaMax[1]));
                }
                MotionVector c4{};
                ClipVector(chroma, x / 2, y / 2, ChromaVector4(in, unit == 4), &c4, 8, 2);
                ASSERT_TRUE(inside(x / 2 + (c4.x >> 1), x / 2 + (c4.x >> 1) + 7 + (c4.x & 1), -8, chromaMax[0]));
                ASSERT_TRUE(inside(y / 2 + (c4.y >> 1), y / 2 + (c4.y >> 1) + 7 + (c4.y & 1), -8, chromaMax[1]));
            }
        }
    }
}

}  // namespace
}  // namespace m4v
