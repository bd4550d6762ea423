// The motion the B-VOP loop keeps of each macroblock it decodes, for the
// concealment of lost neighbours: forward and backward vectors in the
// stream's units and the directions used, per macroblock type.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "motion/MotionTestSupport.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::Mv;

enum class Kind { kForward, kBackward, kInterpolated, kDirect, kSkippedColocated };

struct MotionCase {
    const char* what;
    Kind kind;
    MotionVector forward;   // written (direct: expected) forward vector
    MotionVector backward;  // written (direct: expected) backward vector
    uint8_t directions;
};

class BidirectionalMotionTest : public testing::TestWithParam<MotionCase> {};

// Macroblock 0 of a 32x16 B-VOP is of the case's type; the co-located
// macroblock 1 was skipped, so it has no bits.
TEST_P(BidirectionalMotionTest, KeepsTheVectorsEachMacroblockPredictedWith) {
    const MotionCase& c = GetParam();
    coretest::StatePtr s = coretest::NewBidirectionalVopState(32, 16, false);
    ASSERT_TRUE(s);
    for (int i = 0; i < s->mb.count; ++i) {
        MacroblockInfo& m = s->mb.info[i];
        for (MotionVector& v : m.mv) v = Mv(4, -6);  // direct mode: (2, -3) forward, (-2, 3) backward
        m.mbType = 0;
        m.notCoded = i == 1 || c.kind == Kind::kSkippedColocated;
    }
    BitWriter w;
    switch (c.kind) {
        case Kind::kForward:
            w.Put(0x1, 2);  // modb '01': mb_type, no cbpb
            w.Put(0x1, 4);  // '0001'
            test::WriteVectorDifference(w, c.forward.x, c.forward.y, 1);
            break;
        case Kind::kBackward:
            w.Put(0x1, 2);
            w.Put(0x1, 3);  // '001'
            test::WriteVectorDifference(w, c.backward.x, c.backward.y, 1);
            break;
        case Kind::kInterpolated:
            w.Put(0x1, 2);
            w.Put(0x1, 2);  // '01'
            test::WriteVectorDifference(w, c.forward.x, c.forward.y, 1);
            test::WriteVectorDifference(w, c.backward.x, c.backward.y, 1);
            break;
        case Kind::kDirect:
            w.PutBit(1);  // modb '1'
            break;
        case Kind::kSkippedColocated:
            break;
    }
    const std::vector<uint8_t> bytes = w.Bytes();
    ResetBitstream(s->bs, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(DecodeBidirectionalVop(*s), 0);
    const BidirectionalMotion& m = s->mb.bidirectionalMotion[0];
    EXPECT_EQ(m.directions, c.directions) << c.what;
    if (c.directions & kPredictForward) {
        EXPECT_EQ(m.forward.x, c.forward.x) << c.what;
        EXPECT_EQ(m.forward.y, c.forward.y) << c.what;
    }
    if (c.directions & kPredictBackward) {
        EXPECT_EQ(m.backward.x, c.backward.x) << c.what;
        EXPECT_EQ(m.backward.y, c.backward.y) << c.what;
    }
    EXPECT_EQ(s->mb.bidirectionalMotion[1].directions, kPredictForward);
}

INSTANTIATE_TEST_SUITE_P(
    Types, BidirectionalMotionTest,
    testing::Values(MotionCase{"forward", Kind::kForward, {6, -2}, {}, kPredictForward},
                    MotionCase{"backward", Kind::kBackward, {}, {-5, 3}, kPredictBackward},
                    MotionCase{"interpolated", Kind::kInterpolated, {2, 4}, {-3, 0},
                               kPredictForward | kPredictBackward},
                    MotionCase{"direct", Kind::kDirect, {2, -3}, {-2, 3}, kPredictForward | kPredictBackward},
                    MotionCase{"co-located skipped", Kind::kSkippedColocated, {0, 0}, {}, kPredictForward}));

}  // namespace
}  // namespace m4v
