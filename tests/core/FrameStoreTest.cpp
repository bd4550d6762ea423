// Frame store geometry, buffer presence per VOL configuration, teardown.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kit/Status.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"

namespace m4v {
namespace {

using coretest::NewState;
using coretest::NewVolState;
using coretest::StatePtr;

bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// Writes every byte of the allocation a frame is said to own: under the
// address sanitizer a plane smaller than its geometry fails here.
void TouchFrame(const FrameBuffer& f, int lumaRows, int chromaRows) {
    std::memset(f.yPlane, 0x11, static_cast<size_t>(f.yStride) * lumaRows);
    std::memset(f.uPlane, 0x22, static_cast<size_t>(f.uStride) * chromaRows);
    std::memset(f.vPlane, 0x33, static_cast<size_t>(f.vStride) * chromaRows);
}

void ExpectFrameGeometry(const FrameBuffer& f, int yStride, int lumaRows, int cStride, int chromaRows) {
    ASSERT_NE(f.yPlane, nullptr);
    ASSERT_NE(f.uPlane, nullptr);
    ASSERT_NE(f.vPlane, nullptr);
    EXPECT_EQ(f.yStride, yStride);
    EXPECT_EQ(f.uStride, cStride);
    EXPECT_EQ(f.vStride, cStride);
    EXPECT_EQ(f.yOrigin, f.yPlane + 16 * yStride + 16);
    EXPECT_EQ(f.uOrigin, f.uPlane + 8 * cStride + 8);
    EXPECT_EQ(f.vOrigin, f.vPlane + 8 * cStride + 8);
    EXPECT_TRUE(Aligned32(f.yPlane) && Aligned32(f.uPlane) && Aligned32(f.vPlane));
    TouchFrame(f, lumaRows, chromaRows);
}

void ExpectNoFrame(const FrameBuffer& f) {
    EXPECT_EQ(f.yPlane, nullptr);
    EXPECT_EQ(f.uPlane, nullptr);
    EXPECT_EQ(f.vPlane, nullptr);
    EXPECT_EQ(f.yOrigin, nullptr);
}

struct GeometryCase {
    const char* name;
    int width, height;
    int yStride, lumaRows, cStride, chromaRows;
    int mbWidth, mbHeight, mbCount, numberBits;
};

class FrameStoreGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FrameStoreGeometry, PlanesStridesAndMacroblockCounts) {
    const GeometryCase& c = GetParam();
    StatePtr s = NewVolState(c.width, c.height);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    for (const FrameBuffer* f : {&s->currentFrame, &s->forwardFrame, &s->backwardFrame}) {
        ExpectFrameGeometry(*f, c.yStride, c.lumaRows, c.cStride, c.chromaRows);
    }
    ExpectNoFrame(s->spriteFrame);
    EXPECT_EQ(s->mb_width, c.mbWidth);
    EXPECT_EQ(s->mb_height, c.mbHeight);
    EXPECT_EQ(s->mbCount, c.mbCount);
    EXPECT_EQ(s->macroblockNumberBits, c.numberBits);
    ASSERT_NE(s->scratchPlane, nullptr);
    std::memset(s->scratchPlane, 0, static_cast<size_t>(c.yStride) * c.lumaRows);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameStoreGeometry,
    ::testing::Values(GeometryCase{"Qcif", 176, 144, 208, 176, 104, 88, 11, 9, 99, 7},
                      GeometryCase{"Odd100x50", 100, 50, 144, 96, 72, 48, 7, 4, 28, 5},
                      GeometryCase{"Cif", 352, 288, 384, 320, 192, 160, 22, 18, 396, 9},
                      GeometryCase{"OneMacroblock", 16, 16, 48, 48, 24, 24, 1, 1, 1, 1},
                      GeometryCase{"TwoMacroblocks", 17, 1, 64, 48, 32, 24, 2, 1, 2, 1},
                      GeometryCase{"Largest13Bit", 8191, 16, 8224, 48, 4112, 24, 512, 1, 512, 9}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(FrameStore, PlainVolHasPerMacroblockArraysAndKitRecords) {
    StatePtr s = NewVolState(176, 144);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    EXPECT_NE(s->macroblockInfo, nullptr);
    EXPECT_NE(s->quantRow, nullptr);
    EXPECT_NE(s->predictionSlots, nullptr);
    EXPECT_NE(s->intraQuantSpec, nullptr);
    EXPECT_NE(s->interQuantSpec, nullptr);
    EXPECT_NE(s->warpSpec, nullptr);
    EXPECT_NE(s->residual, nullptr);
    EXPECT_NE(s->scratchLuma, nullptr);
    EXPECT_NE(s->scratchChroma, nullptr);
    EXPECT_EQ(s->partitionRecords, nullptr);
    EXPECT_EQ(s->fieldVectors, nullptr);
    std::memset(s->macroblockInfo, 0, 99 * sizeof(MacroblockInfo));
    std::memset(s->quantRow, 0, 12);
    std::memset(s->predictionSlots, 0, 12 * sizeof(PredictionSlot));
    std::memset(s->residual, 0, 6 * 64 * sizeof(int16_t));
    std::memset(s->scratchLuma, 0, 256);
    std::memset(s->scratchChroma, 0, 128);
}

// A stream that predicts before its first I-VOP sees the same picture and
// motion records every time.
TEST(FrameStore, FramesStartGreyAndMotionRecordsZero) {
    StatePtr s = NewVolState(48, 32);
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    for (const FrameBuffer* f : {&s->currentFrame, &s->forwardFrame, &s->backwardFrame}) {
        for (int i = 0; i < f->yStride * (s->mb_height + 2) * 16; ++i) ASSERT_EQ(f->yPlane[i], 128) << i;
        for (int i = 0; i < f->uStride * (s->mb_height + 2) * 8; ++i) {
            ASSERT_EQ(f->uPlane[i], 128) << i;
            ASSERT_EQ(f->vPlane[i], 128) << i;
        }
    }
    const uint8_t* info = reinterpret_cast<const uint8_t*>(s->macroblockInfo);
    for (size_t i = 0; i < s->mbCount * sizeof(MacroblockInfo); ++i) ASSERT_EQ(info[i], 0) << i;
    const uint8_t* fields = reinterpret_cast<const uint8_t*>(s->fieldVectors);
    for (size_t i = 0; i < s->mbCount * sizeof(FieldVectors); ++i) ASSERT_EQ(fields[i], 0) << i;
}

TEST(FrameStore, StaticSpriteUsesTheSpriteGeometry) {
    StatePtr s = NewVolState(352, 288);
    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 640;
    s->vol.sprite_height = 480;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectFrameGeometry(s->currentFrame, 24 * 16, 20 * 16, 24 * 8, 20 * 8);
    ExpectFrameGeometry(s->spriteFrame, 42 * 16, 32 * 16, 42 * 8, 32 * 8);
    ExpectNoFrame(s->forwardFrame);
    ExpectNoFrame(s->backwardFrame);
    EXPECT_EQ(s->macroblockInfo, nullptr);
    EXPECT_EQ(s->mb_width, 40);
    EXPECT_EQ(s->mb_height, 30);
    EXPECT_EQ(s->mbCount, 1200);
    EXPECT_EQ(s->macroblockNumberBits, 11);
    ASSERT_NE(s->predictionSlots, nullptr);
    std::memset(s->predictionSlots, 0, 41 * sizeof(PredictionSlot));
    // The output plane follows the picture, not the sprite.
    std::memset(s->scratchPlane, 0, static_cast<size_t>(24 * 16) * 20 * 16);
}

TEST(FrameStore, ShortHeaderHasFramesButNoPredictionStoreOrKitRecords) {
    StatePtr s = NewVolState(176, 144);
    s->vol.short_video_header = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectFrameGeometry(s->currentFrame, 208, 176, 104, 88);
    ExpectFrameGeometry(s->forwardFrame, 208, 176, 104, 88);
    ExpectFrameGeometry(s->backwardFrame, 208, 176, 104, 88);
    EXPECT_NE(s->macroblockInfo, nullptr);
    EXPECT_EQ(s->mbCount, 99);
    EXPECT_EQ(s->quantRow, nullptr);
    EXPECT_EQ(s->predictionSlots, nullptr);
    EXPECT_EQ(s->intraQuantSpec, nullptr);
    EXPECT_EQ(s->interQuantSpec, nullptr);
    EXPECT_EQ(s->warpSpec, nullptr);
    EXPECT_NE(s->residual, nullptr);
}

TEST(FrameStore, OptionalArraysFollowTheVolTools) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ASSERT_NE(s->partitionRecords, nullptr);
    ASSERT_NE(s->fieldVectors, nullptr);
    std::memset(s->partitionRecords, 0, 12 * sizeof(PartitionRecord));
    std::memset(s->fieldVectors, 0, 12 * sizeof(FieldVectors));
}

// A second VOL replaces the first: everything of the first set-up goes (the
// leak checker sees anything left), only the new configuration's buffers exist.
TEST(FrameStore, SetUpForAnotherVolReleasesTheOldBuffers) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);

    s->vol.video_object_layer_width = 176;
    s->vol.video_object_layer_height = 144;
    s->vol.data_partitioned = 0;
    s->vol.interlaced = 0;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    EXPECT_EQ(s->partitionRecords, nullptr);
    EXPECT_EQ(s->fieldVectors, nullptr);
    EXPECT_EQ(s->mbCount, 99);
    ExpectFrameGeometry(s->currentFrame, 208, 176, 104, 88);

    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 32;
    s->vol.sprite_height = 32;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectNoFrame(s->forwardFrame);
    ExpectNoFrame(s->backwardFrame);
    EXPECT_EQ(s->macroblockInfo, nullptr);
}

TEST(FrameStore, TeardownNullsEveryPointerAndKeepsTheBookkeeping) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    s->outputFrame = &s->currentFrame;
    s->timeBase = 90;
    s->backwardHeld = 1;
    s->directModePeriod = 7;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    for (const FrameBuffer* f : {&s->spriteFrame, &s->currentFrame, &s->forwardFrame, &s->backwardFrame}) {
        ExpectNoFrame(*f);
        EXPECT_EQ(f->uOrigin, nullptr);
        EXPECT_EQ(f->vOrigin, nullptr);
    }
    EXPECT_EQ(s->macroblockInfo, nullptr);
    EXPECT_EQ(s->quantRow, nullptr);
    EXPECT_EQ(s->predictionSlots, nullptr);
    EXPECT_EQ(s->partitionRecords, nullptr);
    EXPECT_EQ(s->fieldVectors, nullptr);
    EXPECT_EQ(s->intraQuantSpec, nullptr);
    EXPECT_EQ(s->interQuantSpec, nullptr);
    EXPECT_EQ(s->warpSpec, nullptr);
    EXPECT_EQ(s->residual, nullptr);
    EXPECT_EQ(s->scratchLuma, nullptr);
    EXPECT_EQ(s->scratchChroma, nullptr);
    EXPECT_EQ(s->scratchPlane, nullptr);
    EXPECT_EQ(s->outputFrame, nullptr);
    EXPECT_EQ(s->timeBase, 90);
    EXPECT_EQ(s->backwardHeld, 1);
    EXPECT_EQ(s->directModePeriod, 7);
    EXPECT_EQ(s->vol.video_object_layer_width, 64);
}

TEST(FrameStore, TeardownOfANeverSetUpStateChangesNothing) {
    StatePtr s = NewState();
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    StatePtr zero = NewState();
    EXPECT_EQ(std::memcmp(s.get(), zero.get(), sizeof(DecoderState)), 0);
}

struct BadSizeCase {
    int width, height, spriteEnable, spriteWidth, spriteHeight;
};

TEST(FrameStore, SizesWithoutMacroblocksOrBeyond13BitsFail) {
    const BadSizeCase cases[] = {
        {0, 48, 0, 0, 0}, {64, 0, 0, 0, 0}, {-16, 48, 0, 0, 0}, {8192, 48, 0, 0, 0},
        {64, 1 << 20, 0, 0, 0}, {64, 48, 1, 0, 32}, {64, 48, 1, 32, 0}, {64, 48, 1, 32, 9000},
    };
    for (const BadSizeCase& c : cases) {
        StatePtr s = NewVolState(c.width, c.height);
        s->vol.sprite_enable = c.spriteEnable;
        s->vol.sprite_width = c.spriteWidth;
        s->vol.sprite_height = c.spriteHeight;
        EXPECT_EQ(m4v::SetUp(*s), kOutOfMemory) << c.width << "x" << c.height << " sprite " << c.spriteWidth << "x"
                                           << c.spriteHeight;
        ExpectNoFrame(s->spriteFrame);
        ExpectNoFrame(s->forwardFrame);
    }
}

}  // namespace
}  // namespace m4v
