// The macroblock walk of the VOP loops: numbering, video packet starts and
// GOB headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "core/StateFixture.h"
#include "support/BitWriter.h"
#include "vop/MacroblockWalk.h"

namespace m4v {
namespace {

using coretest::NewState;
using coretest::StatePtr;
using test::BitWriter;

class MacroblockWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        s = NewState();
        s->mb.width = 4;
        s->mb.height = 3;
        s->mb.count = 12;
        s->mb.numberBits = 4;
        s->vol.quant_precision = 5;
        s->vop.vop_coding_type = kVopP;
        s->vop.vop_fcode_forward = 1;
    }
    void Read(const BitWriter& w) {
        bytes = w.Bytes();
        ResetBitstream(s->bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // A video packet of a P-VOP with fcode 1 at a byte boundary: stuffing
    // byte, 17-bit resync marker, macroblock_number, quant_scale, no header
    // extension.
    static void Packet(BitWriter& w, int number, int quant) {
        w.Put(0x7F, 8);
        w.Put(1, 17);
        w.Put(static_cast<uint32_t>(number), 4);
        w.Put(static_cast<uint32_t>(quant), 5);
        w.PutBit(0);
    }
    // `rows` rows of 4 macroblocks (5-bit numbers) with their records, a
    // damage map, and luminance planes 64 samples wide of 100 (the picture,
    // the forward and the backward reference), lent to the state until the
    // object goes.
    struct Pictures {
        Pictures(DecoderState& state, int rows)
            : s(state),
              info(4 * rows, MacroblockInfo{}),
              damage(4 * rows, kMacroblockMissing),
              luma(64 * 16 * rows, 100),
              forward(luma),
              backward(luma) {
            s.mb.height = rows;
            s.mb.count = 4 * rows;
            s.mb.numberBits = 5;
            s.mb.info = info.data();
            s.mb.damage = damage.data();
            s.frames.current.yOrigin = luma.data();
            s.frames.forward.yOrigin = forward.data();
            s.frames.backward.yOrigin = backward.data();
            s.frames.current.yStride = s.frames.forward.yStride = s.frames.backward.yStride = 64;
        }
        ~Pictures() {
            s.mb.info = nullptr, s.mb.damage = nullptr;
            s.frames.current.yOrigin = s.frames.forward.yOrigin = s.frames.backward.yOrigin = nullptr;
        }
        // Sample (x, y) of a plane.
        static uint8_t& At(std::vector<uint8_t>& plane, int x, int y) { return plane[y * 64 + x]; }
        DecoderState& s;
        std::vector<MacroblockInfo> info;
        std::vector<uint8_t> damage, luma, forward, backward;
    };
    // A damaged packet's data, then the header of a packet at `number`
    // (quantiser 9): where Resync goes on after an error in the first.
    void ReadDamagedPacketThenPacketAt(int number) {
        BitWriter w;
        w.Put(0x2A5A, 16);
        w.Put(0x7F, 8);
        w.Put(1, 17);
        w.Put(static_cast<uint32_t>(number), 5);
        w.Put(9, 5);
        w.PutBit(0);
        w.Put(0x5, 3);
        Read(w);
    }
    // An error at macroblock 22 (of 24), a packet at 23: the walk keeps the
    // macroblocks before `firstLost` and loses the rest up to the packet.
    void ExpectErrorAt22LosesFrom(const Pictures& p, int firstLost) {
        ReadDamagedPacketThenPacketAt(23);
        MacroblockWalk walk(*s, 7);
        walk.Advance(22);
        ASSERT_TRUE(walk.Resync());
        for (int k = 0; k < 23; ++k)
            EXPECT_EQ(p.damage[k], k < firstLost ? kMacroblockDecoded : kMacroblockMissing) << k;
    }
    // 4 by 4 macroblocks with `luma` (64 samples wide) decoded, an error in
    // macroblock 14 and a packet at 15: the damage map Resync leaves.
    std::vector<uint8_t> DamageAfterErrorAt14(std::vector<uint8_t>& luma) {
        s->mb.height = 4;
        s->mb.count = 16;
        std::vector<MacroblockInfo> info(16, MacroblockInfo{});
        std::vector<uint8_t> damage(16, kMacroblockMissing);
        s->mb.info = info.data();
        s->mb.damage = damage.data();
        s->frames.current.yOrigin = luma.data();
        s->frames.current.yStride = 64;
        struct Lend {
            DecoderState& s;
            ~Lend() { s.mb.info = nullptr, s.mb.damage = nullptr, s.frames.current.yOrigin = nullptr; }
        } lend{*s};
        BitWriter w;
        w.Put(0x2A5A, 16);  // the damaged packet's data
        Packet(w, 15, 9);
        w.Put(0x5, 3);
        Read(w);
        MacroblockWalk walk(*s, 7);
        walk.Advance(14);
        EXPECT_TRUE(walk.Resync());
        EXPECT_EQ(walk.index(), 15);
        return damage;
    }
    StatePtr s;
    std::vector<uint8_t> bytes;
};

TEST_F(MacroblockWalkTest, NumbersMacroblocksInRowsAndAcrossPackets) {
    MacroblockWalk walk(*s, 7);
    EXPECT_EQ(walk.quant, 7);
    struct Step {
        int n, index, row, column;
    } steps[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {3, 4, 1, 0}, {6, 10, 2, 2}, {2, 12, 3, 0}};
    for (const Step& step : steps) {
        walk.Advance(step.n);
        EXPECT_EQ(walk.index(), step.index);
        EXPECT_EQ(walk.row(), step.row);
        EXPECT_EQ(walk.column(), step.column);
    }
    EXPECT_TRUE(walk.done());
    EXPECT_EQ(walk.packetMacroblocks(), 12);
}

TEST_F(MacroblockWalkTest, AVideoPacketSetsTheQuantiserAndClosesThePacketBeforeIt) {
    BitWriter w;
    Packet(w, 5, 21);
    w.Put(0x5, 3);  // the next macroblock's first bits
    Read(w);
    MacroblockWalk walk(*s, 7);
    walk.Advance(5);
    bool started = false;
    ASSERT_EQ(walk.NextPacket(&started), kOk);
    EXPECT_TRUE(started);
    EXPECT_EQ(walk.quant, 21);
    EXPECT_EQ(walk.closedPacketMacroblocks(), 5);
    EXPECT_EQ(walk.packetMacroblocks(), 0);
    EXPECT_EQ(GetBits(s->bs, 3), 0x5u);
    walk.Advance(2);
    EXPECT_EQ(walk.packetMacroblocks(), 2);
}

TEST_F(MacroblockWalkTest, NoPacketStartsWithoutAMarkerOrWithResyncMarkersDisabled) {
    for (int disabled : {0, 1}) {
        BitWriter w;
        if (disabled) {
            Packet(w, 1, 21);
        } else {
            w.Put(0x1234, 16);
        }
        Read(w);
        s->vol.resync_marker_disable = disabled;
        MacroblockWalk walk(*s, 7);
        walk.Advance();
        bool started = true;
        ASSERT_EQ(walk.NextPacket(&started), kOk);
        EXPECT_FALSE(started);
        EXPECT_EQ(walk.quant, 7);
        EXPECT_EQ(walk.packetMacroblocks(), 1);
        EXPECT_EQ(s->bs.cursor, bytes.data()) << "nothing read";
    }
}

// A packet's data that ends in the VOP's stuffing (the packets after were
// dropped) leaves no bits for the macroblocks after: the rest is lost,
// none of it read from the stuffing and the start code that follow.
TEST_F(MacroblockWalkTest, TheVopDataEndingBeforeItsLastMacroblockLosesTheRest) {
    struct Case {
        const char* what;
        std::vector<uint8_t> after;  // after the stuffing byte
        int status;
    };
    const Case cases[] = {
        {"the next VOP's start code", {0x00, 0x00, 0x01, 0xB6, 0x55}, kStreamError},
        {"the end of the data", {}, kStreamError},
        {"a macroblock's bits", {0x00, 0x40, 0x01, 0xB6}, kOk},
    };
    for (const Case& c : cases) {
        std::vector<MacroblockInfo> info(12, MacroblockInfo{});
        std::vector<uint8_t> damage(12, kMacroblockMissing);
        s->mb.info = info.data();
        s->mb.damage = damage.data();
        struct Lend {
            DecoderState& s;
            ~Lend() { s.mb.info = nullptr, s.mb.damage = nullptr; }
        } lend{*s};
        BitWriter w;
        w.Put(0x7F, 8);
        for (uint8_t b : c.after) w.Put(b, 8);
        Read(w);
        {
            MacroblockWalk walk(*s, 7);
            walk.Advance(5);
            bool started = true;
            EXPECT_EQ(walk.NextPacket(&started), c.status) << c.what;
            EXPECT_FALSE(started) << c.what;
            EXPECT_EQ(s->bs.cursor, bytes.data()) << c.what << ": nothing read";
        }
        if (c.status == kOk) continue;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(damage[k], k < 5 ? kMacroblockDecoded : kMacroblockMissing) << c.what << " mb " << k;
    }
}

// A P-VOP's data ends in the stuffing after macroblock 8 of 12, and
// macroblock 6's top row breaks with the row above where the reference
// holds. In a still picture (the rest of it the reference's samples) the
// bits were misread on to the stuffing, as skipped macroblocks of a bit each
// read anything: macroblock 6 is lost with those after it. Where the picture
// moves (3 levels from the reference everywhere), packets were dropped, and
// what was decoded stays; so it does in the partitioned layouts.
TEST_F(MacroblockWalkTest, TheDataEndingInAStillPictureLosesTheMacroblocksThatBreakBeforeIt) {
    struct Case {
        int level;
        int partitioned;
        int firstLost;
    };
    for (const Case c : {Case{100, 0, 6}, Case{103, 0, 9}, Case{100, 1, 9}}) {
        SCOPED_TRACE(testing::Message() << "picture at " << c.level << ", data_partitioned " << c.partitioned);
        s->vol.data_partitioned = c.partitioned;
        Pictures p(*s, 3);
        std::fill(p.luma.begin(), p.luma.end(), static_cast<uint8_t>(c.level));
        for (int x = 32; x < 48; ++x) Pictures::At(p.luma, x, 16) = 140;  // the top row of macroblock 6
        BitWriter w;
        w.Put(0x7F, 8);
        for (const uint8_t b : {0x00, 0x00, 0x01, 0xB6}) w.Put(b, 8);
        Read(w);
        {
            MacroblockWalk walk(*s, 7);
            walk.Advance(9);
            bool started = true;
            EXPECT_EQ(walk.NextPacket(&started), kStreamError);
        }
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(p.damage[k], k < c.firstLost ? kMacroblockDecoded : kMacroblockMissing) << k;
    }
}

TEST_F(MacroblockWalkTest, ARefusedPacketHeaderIsAStreamError) {
    // The header extension's first marker bit is missing.
    BitWriter x;
    x.Put(0x7F, 8);
    x.Put(1, 17);
    x.Put(1, 4);
    x.Put(21, 5);
    x.PutBit(1);  // header_extension_code
    x.PutBit(0);  // modulo_time_base ends
    x.PutBit(0);  // marker_bit that must be 1
    x.Put(0, 16);
    Read(x);
    MacroblockWalk walk(*s, 7);
    bool started = true;
    EXPECT_EQ(walk.NextPacket(&started), kStreamError);
    EXPECT_FALSE(started);
}

struct OverrunCase {
    const char* what;
    int codingType;
    bool afterError;  // found by Resync after an error, else read at a macroblock boundary
    int firstLost;    // of the packet [0, 9) decoded past the next one's start, 5
};

class PacketOverrunTest : public MacroblockWalkTest, public testing::WithParamInterface<OverrunCase> {};

// A packet from macroblock 0 decoded nine macroblocks, but the next one
// starts at 5: its data was damaged. P-VOPs lose all of it, B-VOPs its last
// three macroblocks before 5 (and what the walk passed beyond).
TEST_P(PacketOverrunTest, LosesTheDamagedPacket) {
    const OverrunCase& c = GetParam();
    s->vop.vop_coding_type = c.codingType;
    s->vop.vop_fcode_backward = 1;
    std::vector<MacroblockInfo> info(12, MacroblockInfo{});
    std::vector<uint8_t> damage(12, kMacroblockMissing);
    s->mb.info = info.data();
    s->mb.damage = damage.data();
    // The records are the test's, not the state's to release.
    struct Lend {
        DecoderState& s;
        ~Lend() { s.mb.info = nullptr, s.mb.damage = nullptr; }
    } lend{*s};
    BitWriter w;
    if (c.afterError) w.Put(0x2A5A, 16);  // the damaged packet's data
    Packet(w, 5, 21);
    w.Put(0x5, 3);
    Read(w);
    MacroblockWalk walk(*s, 7);
    walk.Advance(9);
    if (c.afterError) {
        ASSERT_TRUE(walk.Resync());
    } else {
        bool started = false;
        ASSERT_EQ(walk.NextPacket(&started), kOk);
        ASSERT_TRUE(started);
    }
    EXPECT_EQ(walk.index(), 5);
    EXPECT_EQ(walk.quant, 21);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(damage[k], k < c.firstLost ? kMacroblockDecoded : kMacroblockMissing) << c.what << " " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketOverrunTest,
                         testing::Values(OverrunCase{"P, header read", kVopP, false, 0},
                                         OverrunCase{"P, after an error", kVopP, true, 0},
                                         OverrunCase{"B, header read", kVopB, false, 2},
                                         OverrunCase{"B, after an error", kVopB, true, 2}));

// An error in macroblock 9 of a packet from 0, the next packet at 11: the
// seven macroblocks decoded before the error are lost with the rest of the
// packet, as an error shows some way after the damaged bits.
TEST_F(MacroblockWalkTest, AnErrorLosesTheMacroblocksDecodedJustBeforeIt) {
    std::vector<MacroblockInfo> info(12, MacroblockInfo{});
    std::vector<uint8_t> damage(12, kMacroblockMissing);
    s->mb.info = info.data();
    s->mb.damage = damage.data();
    struct Lend {
        DecoderState& s;
        ~Lend() { s.mb.info = nullptr, s.mb.damage = nullptr; }
    } lend{*s};
    BitWriter w;
    w.Put(0x2A5A, 16);  // the damaged packet's data
    Packet(w, 11, 9);
    w.Put(0x5, 3);
    Read(w);
    MacroblockWalk walk(*s, 7);
    walk.Advance(9);
    ASSERT_TRUE(walk.Resync());
    EXPECT_EQ(walk.index(), 11);
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(damage[k], k < 2 ? kMacroblockDecoded : kMacroblockMissing) << k;
}

// In the stream's first I-VOP a lost macroblock has no anchor to come from:
// only the two macroblocks before the error are lost with it, and only a
// hard break with the row above (more than 24 levels) loses more. A later
// I-VOP loses seven, and those breaking by more than 12 levels.
TEST_F(MacroblockWalkTest, TheFirstIntraVopLosesFewerMacroblocksBeforeAnError) {
    s->vop.vop_coding_type = kVopI;
    struct Case {
        int anchors;
        int step;  // of macroblock 11's top row from the row above
        int firstLost;
    } cases[] = {{0, 0, 12}, {0, 18, 12}, {0, 40, 11}, {1, 0, 7}, {1, 18, 7}};
    for (const Case& c : cases) {
        s->frames.anchorsDecoded = c.anchors;
        std::vector<uint8_t> luma(64 * 64, 100);
        for (int x = 0; x < 16; ++x) luma[32 * 64 + 16 * (11 % 4) + x] = static_cast<uint8_t>(100 + c.step);
        const std::vector<uint8_t> damage = DamageAfterErrorAt14(luma);
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ(damage[k], k < c.firstLost ? kMacroblockDecoded : kMacroblockMissing)
                << "anchors " << c.anchors << " step " << c.step << " at " << k;
    }
}

// Further back than those seven, macroblocks that break with the decoded row
// above them, one after another up to the lost ones, were misread too.
// Here 4 by 4 macroblocks, an error in 14: 7 to 13 are lost, then 6 and 5,
// whose top rows jump from the row above; 4 continues it and stays.
TEST_F(MacroblockWalkTest, MacroblocksBreakingWithTheRowAboveAreLostBeforeAnError) {
    std::vector<uint8_t> luma(64 * 64, 100);
    for (int mb : {5, 6})
        for (int x = 0; x < 16; ++x) luma[16 * 64 + 16 * (mb % 4) + x] = 200;
    const std::vector<uint8_t> damage = DamageAfterErrorAt14(luma);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(damage[k], k < 5 ? kMacroblockDecoded : kMacroblockMissing) << k;
}

// Up to sixteen macroblocks before an error, the first that breaks with the
// decoded row above where the reference holds together was misread: it and
// those after it are lost. Where the reference breaks there too, the edge is
// the picture's. Here 4 by 6 macroblocks, an error in 22: 15 to 21 are lost
// as the seven before it, 14 continues the row above, and 9 jumps from it.
TEST_F(MacroblockWalkTest, AMacroblockBreakingWhereTheReferenceHoldsIsLostBeforeAnError) {
    for (const bool referenceBreaks : {false, true}) {
        SCOPED_TRACE(testing::Message() << "reference breaks " << referenceBreaks);
        Pictures p(*s, 6);
        for (int x = 16; x < 32; ++x) {
            Pictures::At(p.luma, x, 32) = 200;  // the top row of macroblock 9
            if (referenceBreaks) Pictures::At(p.forward, x, 32) = 200;
        }
        ReadDamagedPacketThenPacketAt(23);
        MacroblockWalk walk(*s, 7);
        walk.Advance(22);
        ASSERT_TRUE(walk.Resync());
        EXPECT_EQ(walk.index(), 23);
        const int firstLost = referenceBreaks ? 15 : 9;
        for (int k = 0; k < 23; ++k)
            EXPECT_EQ(p.damage[k], k < firstLost ? kMacroblockDecoded : kMacroblockMissing) << k;
    }
}

struct IntraLookBackCase {
    const char* name;
    int vopType;
    int breakAt;     // the macroblock whose top row steps from the row above
    int level;       // its top row's level (the rest are 100)
    bool run;        // macroblocks 13 and 14 break with the row above too
    int firstLost;
};

class IntraLookBackTest : public MacroblockWalkTest, public testing::WithParamInterface<IntraLookBackCase> {};

// An error at macroblock 22 of 24 (4 a row), the reference flat. An I-VOP's
// reference is the previous anchor at no motion wherever a macroblock
// stands, so a break of 8 levels where it holds is lost near the error as
// far from it, and the look back reaches sixteen macroblocks before a run
// of breaking ones lost with the error; a P-VOP keeps the step of 12 near
// the error and sixteen macroblocks before it (further back in the packet,
// breaks of more than 48 levels only).
TEST_P(IntraLookBackTest, LosesMisreadMacroblocksBeforeTheLostOnes) {
    const IntraLookBackCase& c = GetParam();
    s->vop.vop_coding_type = c.vopType;
    s->frames.anchorsDecoded = 1;
    Pictures p(*s, 6);
    auto topRow = [&](int mb, int level) {
        for (int x = 0; x < 16; ++x)
            Pictures::At(p.luma, 16 * (mb % 4) + x, 16 * (mb / 4)) = static_cast<uint8_t>(level);
    };
    topRow(c.breakAt, c.level);
    if (c.run) topRow(13, 200), topRow(14, 200);
    ExpectErrorAt22LosesFrom(p, c.firstLost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntraLookBackTest,
    testing::Values(IntraLookBackCase{"intraSmallBreak", kVopI, 9, 108, false, 9},
                    IntraLookBackCase{"predictedSmallBreak", kVopP, 9, 108, false, 15},
                    IntraLookBackCase{"intraBeforeARun", kVopI, 4, 200, true, 4},
                    IntraLookBackCase{"predictedBeforeARun", kVopP, 4, 140, true, 13}),
    [](const testing::TestParamInfo<IntraLookBackCase>& info) { return std::string(info.param.name); });

struct StillAnchorsCase {
    const char* name;
    int vopType;
    int forward, backward, decoded;  // macroblock 3's samples (the rest are 100)
    bool lost;
};

class StillAnchorsTest : public MacroblockWalkTest, public testing::WithParamInterface<StillAnchorsCase> {};

// A B-VOP packet fails at macroblock 22, far from macroblock 3, in the
// first row (no row above to break with). Where both anchors hold the same
// samples there, a macroblock 3 that departs from them was misread.
TEST_P(StillAnchorsTest, LosesAMisreadMacroblockWhereTheAnchorsStandStill) {
    const StillAnchorsCase& c = GetParam();
    s->vop.vop_coding_type = c.vopType;
    s->vop.vop_fcode_backward = 1;
    Pictures p(*s, 6);
    for (int y = 0; y < 15; ++y) {  // the last row meets the row below
        for (int x = 48; x < 64; ++x) {
            Pictures::At(p.forward, x, y) = static_cast<uint8_t>(c.forward);
            Pictures::At(p.backward, x, y) = static_cast<uint8_t>(c.backward);
            Pictures::At(p.luma, x, y) = static_cast<uint8_t>(c.decoded);
        }
    }
    ReadDamagedPacketThenPacketAt(23);
    MacroblockWalk walk(*s, 7);
    walk.Advance(22);
    ASSERT_TRUE(walk.Resync());
    EXPECT_EQ(p.damage[3], c.lost ? kMacroblockMissing : kMacroblockDecoded);
    for (int k = 0; k < 15; ++k) {
        if (k != 3) {
            EXPECT_EQ(p.damage[k], kMacroblockDecoded) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillAnchorsTest,
    testing::Values(StillAnchorsCase{"departs", kVopB, 100, 100, 110, true},
                    StillAnchorsCase{"close", kVopB, 100, 100, 102, false},
                    StillAnchorsCase{"anchorsApart", kVopB, 100, 120, 140, false},
                    StillAnchorsCase{"anchorsBarelyApart", kVopB, 100, 102, 110, true},
                    StillAnchorsCase{"withinFourTimesTheAnchorsParting", kVopB, 100, 102, 105, false},
                    StillAnchorsCase{"predictedVop", kVopP, 100, 100, 110, false}),
    [](const testing::TestParamInfo<StillAnchorsCase>& info) { return std::string(info.param.name); });

struct StillMisreadCase {
    const char* name;
    int vopType;
    std::vector<int> detailed;  // macroblocks given detail
    int detail;                 // its level in the picture
    int referenceDetail;        // and in the reference
    int referenceLevel;         // the reference elsewhere (the picture is 100)
    int firstLost;
};

class StillMisreadTest : public MacroblockWalkTest, public testing::WithParamInterface<StillMisreadCase> {};

// An error at macroblock 22 of 24 loses macroblocks 15 to 22. The detail:
// every fourth column below the top row at its own level, so the top row
// steps from the row above as little as the rest and only the detail tells.
TEST_P(StillMisreadTest, LosesTheMacroblocksAddingDetailJustBeforeTheLostOnes) {
    const StillMisreadCase& c = GetParam();
    s->vop.vop_coding_type = c.vopType;
    s->vop.vop_fcode_backward = 1;
    s->frames.anchorsDecoded = 1;
    Pictures p(*s, 6);
    std::fill(p.forward.begin(), p.forward.end(), static_cast<uint8_t>(c.referenceLevel));
    p.backward = p.forward;
    for (int mb : c.detailed) {
        for (int y = 16 * (mb / 4) + 1; y < 16 * (mb / 4) + 16; ++y) {
            for (int x = 16 * (mb % 4); x < 16 * (mb % 4) + 16; x += 4) {
                Pictures::At(p.luma, x, y) = static_cast<uint8_t>(c.detail);
                Pictures::At(p.forward, x, y) = Pictures::At(p.backward, x, y) =
                    static_cast<uint8_t>(c.referenceDetail);
            }
        }
    }
    ExpectErrorAt22LosesFrom(p, c.firstLost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillMisreadTest,
    testing::Values(StillMisreadCase{"intraRunBeforeTheLost", kVopI, {13, 14}, 106, 100, 100, 13},
                    StillMisreadCase{"predictedRunBeforeTheLost", kVopP, {13, 14}, 106, 100, 100, 13},
                    StillMisreadCase{"oneStillBetween", kVopI, {11, 13, 14}, 106, 100, 100, 11},
                    StillMisreadCase{"twoStillBetween", kVopI, {10, 13, 14}, 106, 100, 100, 13},
                    StillMisreadCase{"refreshingTheReference", kVopI, {13, 14}, 106, 112, 100, 15},
                    StillMisreadCase{"movingPicture", kVopI, {13, 14}, 106, 103, 103, 15},
                    StillMisreadCase{"bidirectionalVop", kVopB, {13, 14}, 106, 100, 100, 15}),
    [](const testing::TestParamInfo<StillMisreadCase>& info) { return std::string(info.param.name); });

// A macroblock that fails where the VOP's data ends: with resync markers the
// packets after it may have been dropped whole, and what was decoded stays;
// without them nothing could be, so the bits before were misread and the
// seven macroblocks decoded before it are lost.
TEST_F(MacroblockWalkTest, AnErrorAtTheDataEndLosesTheMacroblocksBeforeItOnlyWithoutResyncMarkers) {
    for (const int markersDisabled : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "resync_marker_disable " << markersDisabled);
        s->vol.resync_marker_disable = markersDisabled;
        std::vector<MacroblockInfo> info(12, MacroblockInfo{});
        std::vector<uint8_t> damage(12, kMacroblockMissing);
        s->mb.info = info.data();
        s->mb.damage = damage.data();
        struct Lend {
            DecoderState& s;
            ~Lend() { s.mb.info = nullptr, s.mb.damage = nullptr; }
        } lend{*s};
        BitWriter w;
        w.Put(0x7F, 8);  // the stuffing that ends the VOP's data
        Read(w);
        {
            MacroblockWalk walk(*s, 7);
            walk.Advance(9);
            EXPECT_FALSE(walk.Resync());
        }
        const int decoded = markersDisabled ? 2 : 9;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(damage[k], k < decoded ? kMacroblockDecoded : kMacroblockMissing) << k;
    }
}

// Where the error tells nothing of where in the packet the damage lies, the
// look back covers the whole packet, comparing each macroblock far from the
// error with the reference where its own vector points, against which a
// smaller jump shows. 4 by 8 macroblocks in one packet; macroblock 5, far
// before the end, jumps from the row above where the reference holds
// together.
struct WholePacketCase {
    const char* name;
    int markersDisabled;
    int reached;     // macroblocks passed before the error
    bool nextPacket; // a packet at 31 after the damaged one
    int moves;       // 1 (half samples), 2 (quarter samples): macroblock 5's
                     // vector points at the same jump in the reference
    int jump;        // levels
    int firstLost;
    bool referenceJumps = false;  // the reference holds the same jump at no motion
};

class WholePacketLookBackTest : public MacroblockWalkTest, public ::testing::WithParamInterface<WholePacketCase> {};

TEST_P(WholePacketLookBackTest, FindsTheMisreadMacroblock) {
    const WholePacketCase& c = GetParam();
    SCOPED_TRACE(c.name);
    s->vol.resync_marker_disable = c.markersDisabled;
    s->mb.height = 8;
    s->mb.count = 32;
    s->mb.numberBits = 5;
    std::vector<MacroblockInfo> info(32, MacroblockInfo{});
    std::vector<uint8_t> damage(32, kMacroblockMissing);
    std::vector<uint8_t> luma(64 * 128, 100);
    std::vector<uint8_t> reference(64 * 128, 100);
    for (int x = 16; x < 32; ++x) luma[16 * 64 + x] = static_cast<uint8_t>(100 + c.jump);  // macroblock 5's top row
    if (c.referenceJumps)
        for (int x = 16; x < 32; ++x) reference[16 * 64 + x] = static_cast<uint8_t>(100 + c.jump);
    if (c.moves) {
        // Onto macroblock 7 (half samples) or 6 (quarter samples), so that
        // reading the vector in the other unit misses the jump.
        s->vol.quarter_sample = c.moves == 2;
        const int samples = c.moves == 1 ? 32 : 16;
        info[5].mv[0] = MotionVector{static_cast<int16_t>(samples << c.moves), 0};
        for (int x = 16 + samples; x < 32 + samples; ++x) reference[16 * 64 + x] = static_cast<uint8_t>(100 + c.jump);
    }
    s->mb.info = info.data();
    s->mb.damage = damage.data();
    s->frames.current.yOrigin = luma.data();
    s->frames.current.yStride = 64;
    s->frames.forward.yOrigin = reference.data();
    s->frames.forward.yStride = 64;
    struct Lend {
        DecoderState& s;
        ~Lend() {
            s.mb.info = nullptr, s.mb.damage = nullptr;
            s.frames.current.yOrigin = nullptr, s.frames.forward.yOrigin = nullptr;
        }
    } lend{*s};
    BitWriter w;
    if (c.markersDisabled) {
        w.Put(0x7F, 8);  // the stuffing that ends the VOP's data
    } else {
        w.Put(0x2A5A, 16);  // data beyond the last macroblock, or the damaged packet's
        if (c.nextPacket) {
            w.Put(0x7F, 8);
            w.Put(1, 17);
            w.Put(31, 5);
            w.Put(9, 5);
            w.PutBit(0);
            w.Put(0x5, 3);
        }
    }
    Read(w);
    {
        MacroblockWalk walk(*s, 7);
        walk.Advance(c.reached);
        EXPECT_EQ(walk.Resync(), c.nextPacket);
    }
    for (int k = 0; k < c.reached; ++k)
        EXPECT_EQ(damage[k], k < c.firstLost ? kMacroblockDecoded : kMacroblockMissing) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholePacketLookBackTest,
    ::testing::Values(WholePacketCase{"the packet held more macroblocks than remained", 0, 32, false, 0, 100, 5},
                      WholePacketCase{"a jump of six levels", 0, 32, false, 0, 6, 5},
                      WholePacketCase{"a jump of three levels is the picture's", 0, 32, false, 0, 3, 25},
                      WholePacketCase{"no resync markers and the data ran out", 1, 28, false, 0, 100, 5},
                      WholePacketCase{"an error inside the packet looks sixteen back", 0, 29, true, 0, 48, 22},
                      WholePacketCase{"for hard breaks over the whole packet", 0, 29, true, 0, 100, 5},
                      WholePacketCase{"for hard breaks where the reference holds", 0, 29, true, 0, 100, 22, true},
                      WholePacketCase{"the jump moved with the picture", 0, 32, false, 1, 100, 25},
                      WholePacketCase{"the jump moved with the picture, quarter samples", 0, 32, false, 2, 100, 25}));

class GobWalkTest : public MacroblockWalkTest {
protected:
    void SetUp() override {
        MacroblockWalkTest::SetUp();
        s->vol.short_video_header = 1;
        s->shortHeader.num_gobs_in_vop = 3;
        s->shortHeader.num_macroblocks_in_gob = 4;
    }
    static void Gob(BitWriter& w, int number, int quant) {
        w.Put(1, 17);
        w.Put(static_cast<uint32_t>(number), 5);
        w.Put(0, 2);  // gob_frame_id
        w.Put(static_cast<uint32_t>(quant), 5);
    }
};

TEST_F(GobWalkTest, ReadsAGobHeaderAtTheEndOfEachGroupButTheLast) {
    BitWriter w;
    w.Put(0x3, 2);  // rest of the last macroblock of group 0
    Gob(w, 1, 12);
    w.Put(0x3, 2);
    w.Align(0);  // zero stuffing before the next header
    Gob(w, 2, 20);
    w.Put(0xFFFF, 16);
    Read(w);
    MacroblockWalk walk(*s, 7);
    SkipBits(s->bs, 2);
    for (int i = 0; i < 3; ++i) {
        walk.Advance();
        EXPECT_FALSE(walk.NextGob()) << i;
    }
    walk.Advance();
    ASSERT_TRUE(walk.NextGob());
    EXPECT_EQ(walk.quant, 12);
    EXPECT_EQ(walk.gobFirstRow(), 1);
    EXPECT_EQ(s->shortHeader.gob_number, 1);

    SkipBits(s->bs, 2);
    for (int i = 0; i < 3; ++i) {
        walk.Advance();
        EXPECT_FALSE(walk.NextGob());
    }
    walk.Advance();
    ASSERT_TRUE(walk.NextGob());
    EXPECT_EQ(walk.quant, 20);
    EXPECT_EQ(walk.gobFirstRow(), 2);
    EXPECT_EQ(s->shortHeader.gob_number, 2);

    // The last group is followed by no GOB header, whatever the bits say.
    const uint8_t* before = s->bs.cursor;
    for (int i = 0; i < 4; ++i) {
        walk.Advance();
        EXPECT_FALSE(walk.NextGob());
    }
    EXPECT_EQ(s->bs.cursor, before);
    EXPECT_TRUE(walk.done());
}

// The next picture's start code where group 1's header would be: the
// groups after it were dropped, and the walk ends with them lost.
TEST_F(GobWalkTest, APictureStartCodeAfterAGroupEndsThePicture) {
    std::vector<uint8_t> damage(12, kMacroblockMissing);
    s->mb.damage = damage.data();
    struct Lend {
        DecoderState& s;
        ~Lend() { s.mb.damage = nullptr; }
    } lend{*s};
    BitWriter w;
    w.Align(0);
    w.Put(0x20, 22);  // picture start code
    w.Put(0x55, 8);   // the next picture's temporal reference
    Read(w);
    {
        MacroblockWalk walk(*s, 9);
        for (int i = 0; i < 4; ++i) {
            walk.Advance();
            EXPECT_FALSE(walk.NextGob());
        }
        EXPECT_TRUE(walk.done());
    }
    for (int k = 0; k < 12; ++k) EXPECT_EQ(damage[k], k < 4 ? kMacroblockDecoded : kMacroblockMissing) << k;
}

TEST_F(GobWalkTest, AGroupWithoutAHeaderKeepsTheQuantiserAndFirstRow) {
    BitWriter w;
    w.Put(0xABCD, 16);
    Read(w);
    MacroblockWalk walk(*s, 9);
    for (int i = 0; i < 4; ++i) {
        walk.Advance();
        EXPECT_FALSE(walk.NextGob());
    }
    EXPECT_EQ(walk.quant, 9);
    EXPECT_EQ(walk.gobFirstRow(), 0);
    EXPECT_EQ(s->bs.cursor, bytes.data());
}

}  // namespace
}  // namespace m4v
