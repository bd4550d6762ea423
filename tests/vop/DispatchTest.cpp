// Time stamps, frame movement, uncoded VOPs and B-VOP distances of the VOP
// dispatcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "core/FrameStore.h"
#include "core/References.h"
#include "core/StateFixture.h"
#include "support/PlaneChecks.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

using coretest::NewState;
using coretest::NewVolState;
using coretest::Sample;
using coretest::StatePtr;
using test::ExpectReplicatedBorder;
using test::FillAllocation;

// Zero bytes for the VOP decoders that coded VOPs run: the tests here look
// only at what the dispatcher does around them.
const uint8_t kEmptyData[64] = {};

int Dispatch(DecoderState& s, int type, int moduloCount, int increment, int coded) {
    ResetBitstream(s.bs, kEmptyData, sizeof(kEmptyData));
    s.vop.vop_coding_type = type;
    s.vop.moduloTimeBaseCount = moduloCount;
    s.vop.vop_time_increment = increment;
    s.vop.vop_coded = coded;
    return DispatchVop(s);
}

TEST(DispatchTime, ShortHeaderTemporalReferenceWraps) {
    StatePtr s = NewState();
    s->vol.short_video_header = 1;
    s->vol.vop_time_increment_resolution = 30000;
    const int references[] = {250, 254, 3};
    const int64_t times[] = {250250, 254254, 259259};
    for (int i = 0; i < 3; ++i) {
        s->shortHeader.temporal_reference = references[i];
        Dispatch(*s, kVopI, 0, 0, 0);
        EXPECT_EQ(s->frames.current.time, times[i]) << "temporal_reference " << references[i];
    }
    EXPECT_EQ(s->frames.timeBase, 256256);
}

TEST(DispatchTime, AnchorsAdvanceTheTimeBaseAndBVopsCountFromTheEarlierOne) {
    StatePtr s = NewState();
    s->vol.vop_time_increment_resolution = 30;
    const int counts[] = {0, 1, 1};
    const int increments[] = {10, 5, 20};
    const int64_t times[] = {10, 35, 80};
    for (int i = 0; i < 3; ++i) {
        Dispatch(*s, kVopI, counts[i], increments[i], 0);
        EXPECT_EQ(s->frames.current.time, times[i]);
    }
    EXPECT_EQ(s->frames.timeBase, 60);
    EXPECT_EQ(s->frames.bTimeBase, 30);
    Dispatch(*s, kVopB, 1, 0, 0);
    EXPECT_EQ(s->frames.current.time, 60);
    EXPECT_EQ(s->frames.current.codingType, kVopB);
    EXPECT_EQ(s->frames.timeBase, 60);
}

// Frames are named by the luminance allocation they started with.
class DispatchFrames : public ::testing::Test {
protected:
    void SetUpVol(int width, int height, int spriteEnable = kSpriteNone) {
        s = NewVolState(width, height);
        s->vol.sprite_enable = spriteEnable;
        if (spriteEnable == kSpriteStatic) {
            s->vol.sprite_width = 48;
            s->vol.sprite_height = 32;
        }
        ASSERT_EQ(m4v::SetUp(*s), kOk);
        names = {{s->frames.current.yPlane, 'A'}, {s->frames.forward.yPlane, 'B'}, {s->frames.backward.yPlane, 'C'}};
    }
    void SetUp() override { SetUpVol(32, 32); }

    char Name(const FrameBuffer& f) const {
        if (!f.yPlane) return '-';
        for (const auto& n : names)
            if (n.first == f.yPlane) return n.second;
        return '?';
    }
    // current, forward, backward.
    std::string Roles() const { return {Name(s->frames.current), Name(s->frames.forward), Name(s->frames.backward)}; }

    StatePtr s;
    std::vector<std::pair<const uint8_t*, char>> names;
};

struct Step {
    int type;
    int increment;
    const char* roles;  // after the step: current, forward, backward
    int held;
};

struct MovementCase {
    const char* name;
    int mode;
    int spriteEnable;
    std::vector<Step> steps;
};

class DispatchMovement : public DispatchFrames, public ::testing::WithParamInterface<MovementCase> {
    void SetUp() override { SetUpVol(32, 32, GetParam().spriteEnable); }
};

// Uncoded VOPs move frames exactly as coded ones do.
TEST_P(DispatchMovement, FramesMoveByTypeAndMode) {
    const MovementCase& c = GetParam();
    s->intraReferenceMode = c.mode;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        Dispatch(*s, step.type, 0, step.increment, 0);
        EXPECT_EQ(Roles(), step.roles) << "step " << i;
        EXPECT_EQ(s->frames.backwardHeld, step.held) << "step " << i;
        EXPECT_EQ(s->frames.current.time, step.increment);
        EXPECT_EQ(s->frames.current.codingType, step.type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DispatchMovement,
    ::testing::Values(
        // Every I-VOP keeps the picture before it as the forward reference.
        // Mode 1: consecutive P-VOPs all predict from the I-VOP.
        MovementCase{"IPP_Mode1", 1, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 2, "ABC", 0}, {kVopP, 3, "ABC", 0}}},
        MovementCase{"IPP_Mode0", 0, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 2, "ABC", 0}, {kVopP, 3, "BAC", 0}}},
        // I0 P3 B1 B2 P6: the B-VOPs hold P3 as their future reference, P6
        // then predicts from it.
        MovementCase{"IPBBP",
                     1,
                     kSpriteNone,
                     {{kVopI, 1, "BAC", 0},
                      {kVopP, 4, "ABC", 0},
                      {kVopB, 2, "CBA", 1},
                      {kVopB, 3, "CBA", 1},
                      {kVopP, 7, "CAB", 0}}},
        // An I-VOP releases the held anchor like a P-VOP does.
        MovementCase{"IPBI", 1, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 4, "ABC", 0}, {kVopB, 2, "CBA", 1},
                                              {kVopI, 5, "CAB", 0}, {kVopP, 6, "ACB", 0}}},
        // ... so the B-VOPs after it predict from the P-VOP before it (P7).
        MovementCase{"IPBPBIB", 1, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 4, "ABC", 0}, {kVopB, 2, "CBA", 1},
                                                 {kVopP, 7, "CAB", 0}, {kVopB, 5, "BAC", 1}, {kVopI, 10, "BCA", 0},
                                                 {kVopB, 8, "ACB", 1}}},
        // P3 I6 B4: with nothing held, the I-VOP keeps P3 as the forward reference.
        MovementCase{"IPPIB", 0, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 2, "ABC", 0}, {kVopP, 3, "BAC", 0},
                                               {kVopI, 6, "ABC", 0}, {kVopB, 4, "CBA", 1}}},
        // GMC S-VOPs swap whatever the previous picture was.
        MovementCase{"ISS_Gmc", 1, kSpriteGmc, {{kVopI, 1, "BAC", 0}, {kVopS, 2, "ABC", 0}, {kVopS, 3, "BAC", 0}}},
        MovementCase{"IPBS_Gmc", 1, kSpriteGmc, {{kVopI, 1, "BAC", 0}, {kVopP, 4, "ABC", 0}, {kVopB, 2, "CBA", 1},
                                                 {kVopS, 5, "CAB", 0}}},
        // Without sprites an S-VOP moves nothing.
        MovementCase{"IPS_NoSprite", 1, kSpriteNone, {{kVopI, 1, "BAC", 0}, {kVopP, 2, "ABC", 0}, {kVopS, 3, "ABC", 0}}},
        // A static-sprite VOL has no references: P and B are only stamped.
        MovementCase{"IPB_StaticSprite", 1, kSpriteStatic, {{kVopI, 1, "A--", 0}, {kVopP, 2, "A--", 0},
                                                           {kVopB, 3, "A--", 0}, {kVopS, 4, "A--", 0}}}),
    [](const ::testing::TestParamInfo<MovementCase>& info) { return info.param.name; });

bool SameAllocation(const FrameBuffer& a, const FrameBuffer& b, int lumaRows, int chromaRows) {
    return std::memcmp(a.yPlane, b.yPlane, static_cast<size_t>(a.yStride) * lumaRows) == 0 &&
           std::memcmp(a.uPlane, b.uPlane, static_cast<size_t>(a.uStride) * chromaRows) == 0 &&
           std::memcmp(a.vPlane, b.vPlane, static_cast<size_t>(a.vStride) * chromaRows) == 0;
}

TEST_F(DispatchFrames, UncodedPVopShowsItsReferenceAndARepeatIsDropped) {
    const int lumaRows = (2 + 2) * 16, chromaRows = (2 + 2) * 8;
    FillAllocation(s->frames.current, lumaRows, chromaRows, 1);   // A: becomes the reference
    FillAllocation(s->frames.forward, lumaRows, chromaRows, 99);  // B: becomes the destination
    s->frames.current.codingType = kVopI;
    s->frames.current.time = 1;

    EXPECT_EQ(Dispatch(*s, kVopP, 0, 5, 0), kOk);
    EXPECT_EQ(Roles(), "BAC");
    EXPECT_TRUE(SameAllocation(s->frames.current, s->frames.forward, lumaRows, chromaRows));
    EXPECT_EQ(s->frames.current.time, 5);

    // The same VOP again: nothing moves, nothing is copied.
    FillAllocation(s->frames.forward, lumaRows, chromaRows, 42);
    s->frames.current.codingType = kVopI;  // would make a P-VOP swap if it were not dropped
    EXPECT_EQ(Dispatch(*s, kVopP, 0, 5, 0), kOk);
    EXPECT_EQ(Roles(), "BAC");
    EXPECT_FALSE(SameAllocation(s->frames.current, s->frames.forward, lumaRows, chromaRows));
    EXPECT_EQ(s->frames.current.codingType, kVopP);
}

TEST_F(DispatchFrames, UncodedVopMatchingAnyFrameTimeIsDropped) {
    s->frames.forward.time = 8;
    s->frames.backward.time = 9;
    s->frames.current.time = 3;
    s->frames.current.codingType = kVopI;
    for (int t : {8, 9}) {
        Dispatch(*s, kVopP, 0, t, 0);
        EXPECT_EQ(Roles(), "ABC") << t;
    }
    s->frames.current.codingType = kVopI;
    Dispatch(*s, kVopP, 0, 10, 0);
    EXPECT_EQ(Roles(), "BAC");
}

TEST_F(DispatchFrames, CodedAnchorsRecordTimesAndBVopsGetTheirDistances) {
    // I0 P3 B1 B2 P6 at one tick per picture.
    Dispatch(*s, kVopI, 0, 10, 1);
    Dispatch(*s, kVopP, 0, 13, 1);
    EXPECT_EQ(s->frames.previousAnchorTime, 10);
    EXPECT_EQ(s->frames.lastAnchorTime, 13);
    Dispatch(*s, kVopB, 0, 11, 1);
    EXPECT_EQ(s->frames.TRB, 1);
    EXPECT_EQ(s->frames.TRD, 3);
    EXPECT_EQ(s->frames.directModePeriod, 1);
    Dispatch(*s, kVopB, 0, 12, 1);
    EXPECT_EQ(s->frames.TRB, 2);
    EXPECT_EQ(s->frames.TRD, 3);
    EXPECT_EQ(s->frames.lastAnchorTime, 13);
    Dispatch(*s, kVopP, 0, 16, 1);
    EXPECT_EQ(s->frames.previousAnchorTime, 13);
    EXPECT_EQ(s->frames.lastAnchorTime, 16);
    EXPECT_EQ(Roles(), "CAB");
    EXPECT_EQ(s->frames.directModePeriod, 1);
}

TEST_F(DispatchFrames, UncodedAnchorsRecordNoTimes) {
    Dispatch(*s, kVopI, 0, 10, 0);
    Dispatch(*s, kVopP, 0, 13, 0);
    EXPECT_EQ(s->frames.previousAnchorTime, 0);
    EXPECT_EQ(s->frames.lastAnchorTime, 0);
}

struct DistanceCase {
    int64_t previousAnchor, lastAnchor, bTime;
    int trb, trd;
};

TEST_F(DispatchFrames, TemporalDistancesAreKeptUsable) {
    const DistanceCase cases[] = {
        {10, 20, 15, 5, 10},  // plain
        {10, 20, 10, 1, 10},  // not after the past anchor
        {10, 20, 5, 1, 10},   // before it
        {10, 10, 15, 1, 2},   // equal anchor times: TRD 2, then not above TRB
        {10, 20, 25, 1, 2},   // after the future anchor
        {10, 20, 20, 1, 2},   // at the future anchor
        {10, 20, 19, 9, 10},
    };
    for (const DistanceCase& c : cases) {
        s->frames.previousAnchorTime = c.previousAnchor;
        s->frames.lastAnchorTime = c.lastAnchor;
        s->frames.backwardHeld = 1;
        Dispatch(*s, kVopB, 0, static_cast<int>(c.bTime), 1);
        EXPECT_EQ(s->frames.TRB, c.trb) << c.previousAnchor << " " << c.lastAnchor << " " << c.bTime;
        EXPECT_EQ(s->frames.TRD, c.trd) << c.previousAnchor << " " << c.lastAnchor << " " << c.bTime;
    }
}

TEST_F(DispatchFrames, DirectModePeriodIsFixedByTheFirstNonZeroDifference) {
    s->frames.forward.time = 4;
    s->frames.backwardHeld = 1;
    Dispatch(*s, kVopB, 0, 4, 1);
    EXPECT_EQ(s->frames.directModePeriod, 0);
    Dispatch(*s, kVopB, 0, 7, 1);
    EXPECT_EQ(s->frames.directModePeriod, 3);
    Dispatch(*s, kVopB, 0, 9, 1);
    EXPECT_EQ(s->frames.directModePeriod, 3);
}

TEST(DispatchSprite, CodedIVopOfAStaticSpriteExpandsTheSpriteBorders) {
    StatePtr s = NewVolState(32, 32);
    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 40;
    s->vol.sprite_height = 24;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    const uint8_t* current = s->frames.current.yPlane;
    const uint8_t* sprite = s->frames.sprite.yPlane;
    FillAllocation(s->frames.sprite, 4 * 16, 4 * 8, 3);
    Dispatch(*s, kVopI, 0, 1, 1);
    EXPECT_EQ(s->frames.current.yPlane, current);
    EXPECT_EQ(s->frames.sprite.yPlane, sprite);
    const FrameBuffer& f = s->frames.sprite;
    ExpectReplicatedBorder(f.yOrigin, f.yStride, 40, 24, 16);
    ExpectReplicatedBorder(f.uOrigin, f.uStride, 20, 12, 8);
    ExpectReplicatedBorder(f.vOrigin, f.vStride, 20, 12, 8);
    EXPECT_EQ(s->frames.lastAnchorTime, 1);
    EXPECT_EQ(s->frames.current.time, 1);
}

}  // namespace
}  // namespace m4v
