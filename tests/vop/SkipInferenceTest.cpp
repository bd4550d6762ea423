// B-VOP packets over macroblocks whose co-located ones the backward anchor
// lost: whether those were skipped (and the B macroblocks have no bits) is
// inferred from how early the packet ended and how its placements join.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"
#include "vop/DamageRepair.h"
#include "vop/SkipInference.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

TEST(ChooseInferredSkips, TakesThePlacementOfLeastCost) {
    // Four macroblocks, the middle two lost in the anchor; one was skipped.
    const uint8_t kinds[4] = {kHasBits, kBitsUnknown, kBitsUnknown, kHasBits};
    const int32_t R = kRuledOut;
    struct Case {
        const char* what;
        int32_t take[2][4];  // pass 0: as first decoded; pass 1: one place on
        int32_t none[2][4];
        int skipped;
    };
    const Case cases[] = {
        {"the first skipped", {{0, 0, 50, R}, {R, 10, 0, 0}}, {{0, 5, 100, 0}, {0, 0, 0, 0}}, 1},
        {"the second skipped", {{0, 0, 50, R}, {R, 10, 0, 0}}, {{0, 90, 20, 0}, {0, 0, 0, 0}}, 2},
        // Skipping the first costs nothing more, but pass 1 failed at its
        // third macroblock.
        {"a failed pass rules its placements out", {{0, 0, 0, R}, {R, 0, R, 0}}, {{0, 0, 40, 0}, {0, 0, 0, 0}}, 2},
    };
    for (const Case& c : cases) {
        int32_t take[8];
        int32_t none[8];
        std::memcpy(take, c.take, sizeof take);
        std::memcpy(none, c.none, sizeof none);
        int32_t totals[2 * 5];
        uint8_t skipped[4] = {9, 9, 9, 9};
        ASSERT_TRUE(ChooseInferredSkips(kinds, 4, 1, take, none, totals, skipped)) << c.what;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(skipped[k], k == c.skipped ? 1 : 0) << c.what << " macroblock " << k;
    }
}

TEST(ChooseInferredSkips, RefusesMoreSkipsThanLostMacroblocks) {
    const uint8_t kinds[3] = {kHasBits, kBitsUnknown, kHasBits};
    int32_t take[9] = {};
    int32_t none[9] = {};
    int32_t totals[3 * 4];
    uint8_t skipped[3];
    EXPECT_FALSE(ChooseInferredSkips(kinds, 3, 2, take, none, totals, skipped));
}

// The P-VOP macroblocks concealment fills are those whose skipping is lost;
// an S-VOP's are not (B-VOPs take none of its macroblocks as skipped).
TEST(ConcealedAnchor, MarksItsLostMacroblocksNotCodedUnknown) {
    for (const int type : {kVopP, kVopS}) {
        coretest::StatePtr s = coretest::NewVolState(48, 16);
        ASSERT_EQ(m4v::SetUp(*s), 0);
        s->vop.vop_coding_type = type;
        StartDamageMap(*s);
        for (int i = 0; i < s->mb.count; ++i) s->mb.info[i] = MacroblockInfo{};
        s->mb.info[0].notCoded = 1;
        const uint8_t map[3] = {kMacroblockDecoded, kMacroblockMissing, kMacroblockTextureLost};
        std::memcpy(s->mb.damage, map, sizeof map);
        s->mb.damageWritten = 1;
        RepairDamage(*s, true);
        for (int mb = 0; mb < 3; ++mb) {
            const bool unknown = (s->mb.info[mb].fieldFlags & kNotCodedUnknown) != 0;
            EXPECT_EQ(unknown, type == kVopP && mb == 1) << "type " << type << " mb " << mb;
        }
    }
}

// A 64x48 B-VOP whose left half predicts backward (luminance 180) and right
// half forward (60): the picture the encoder meant. Packets start at
// macroblocks 0 and 8 (and 4, when that one is dropped).
struct SkipCase {
    const char* what;
    std::vector<int> lost;     // co-located macroblocks the anchor lost
    std::vector<int> skipped;  // those of them the encoder had skipped
    bool droppedMiddle;        // a packet covering macroblocks 4 to 7 dropped
};

class SkipInferenceTest : public testing::TestWithParam<SkipCase> {};

TEST_P(SkipInferenceTest, PlacesThePacketsMacroblocks) {
    const SkipCase& c = GetParam();
    coretest::StatePtr s = coretest::NewBidirectionalVopState(64, 48, true);
    ASSERT_TRUE(s);
    const FrameBuffer& fwd = s->frames.forward;
    const FrameBuffer& bwd = s->frames.backward;
    for (int y = 0; y < 48; ++y) {
        std::memset(fwd.yOrigin + y * fwd.yStride, 60, 64);
        std::memset(bwd.yOrigin + y * bwd.yStride, 180, 64);
    }
    for (int y = 0; y < 24; ++y) {
        for (const FrameBuffer* f : {&fwd, &bwd}) {
            std::memset(f->uOrigin + y * f->uStride, 128, 32);
            std::memset(f->vOrigin + y * f->vStride, 128, 32);
        }
    }
    auto in = [](const std::vector<int>& set, int mb) {
        for (int k : set)
            if (k == mb) return true;
        return false;
    };
    for (int i = 0; i < s->mb.count; ++i) {
        s->mb.info[i] = MacroblockInfo{};
        if (in(c.lost, i)) s->mb.info[i].fieldFlags = kNotCodedUnknown;
    }
    std::memset(s->mb.damage, kMacroblockMissing, static_cast<size_t>(s->mb.count));
    test::BitWriter w;
    auto record = [&](int mb) {
        if (in(c.skipped, mb)) return;
        test::WriteModb(w, 1);
        test::WriteBMbType(w, mb % 4 < 2 ? 2 : 3);  // backward, forward
        test::WriteVectorDifference(w, 0, 0, 1);
    };
    for (int mb = 0; mb < (c.droppedMiddle ? 4 : 8); ++mb) record(mb);
    test::WriteVideoPacketHeader(w, 17, 8, s->mb.numberBits, 8);
    for (int mb = 8; mb < 12; ++mb) record(mb);
    test::FinishVop(w);
    w.Put(0x000001B6, 32);
    const std::vector<uint8_t> bytes = w.Bytes();
    ResetBitstream(s->bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(DecodeBidirectionalVop(*s), kOk);
    const FrameBuffer& cur = s->frames.current;
    for (int mb = 0; mb < s->mb.count; ++mb) {
        if (c.droppedMiddle && mb >= 4 && mb < 8) {
            EXPECT_EQ(s->mb.damage[mb], kMacroblockMissing) << c.what << " mb " << mb;
            continue;
        }
        EXPECT_EQ(s->mb.damage[mb], kMacroblockDecoded) << c.what << " mb " << mb;
        const uint8_t sample = cur.yOrigin[(16 * (mb / 4) + 8) * cur.yStride + 16 * (mb % 4) + 8];
        EXPECT_EQ(sample, mb % 4 < 2 ? 180 : 60) << c.what << " mb " << mb;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipInferenceTest,
    testing::Values(SkipCase{"one lost macroblock skipped", {1, 2, 5, 6}, {2}, false},
                    SkipCase{"two lost macroblocks skipped", {1, 2, 5, 6}, {2, 6}, false},
                    SkipCase{"a lost one skipped at the packet's end", {5, 7}, {7}, false},
                    SkipCase{"a lost one skipped at the VOP's end", {9, 11}, {11}, false},
                    // Four places early with one lost macroblock: packets
                    // were dropped, and nothing is inferred.
                    SkipCase{"a dropped packet", {2}, {}, true}));

}  // namespace
}  // namespace m4v
