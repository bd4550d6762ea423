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

// Sets up decoder states for different VOL settings and checks which buffers then exist, how large
// they are and what they hold. Each test takes a state from the fixture, edits its VOL fields, and
// only then calls SetUp, which reads them; TearDown has to come between two set-ups of one state.
// The helpers check one frame at a time, and sizes are tested by writing whole buffers, so an
// allocation that is too short shows up only when a memory checker is running.
bool Aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31u) == 0; }

// Writes every byte of the allocation a frame is said to own: under the
// address sanitizer a plane smaller than its geometry fails here.
void TouchFrame(const FrameBuffer& f, int lumaRows, int chromaRows) {
    // The row counts include the border above and below the picture, so stride times rows is the
    // whole plane: 208 * 176 = 36608 luminance bytes for 176x144.
    std::memset(f.yPlane, 0x11, static_cast<size_t>(f.yStride) * lumaRows);
    std::memset(f.uPlane, 0x22, static_cast<size_t>(f.uStride) * chromaRows);
    std::memset(f.vPlane, 0x33, static_cast<size_t>(f.vStride) * chromaRows);
}

// A null plane ends only this helper, before the pointer arithmetic and the writes below; the
// calling test goes on. The frame's contents are lost, so look at initial sample values before
// calling this.
void ExpectFrameGeometry(const FrameBuffer& f, int yStride, int lumaRows, int cStride, int chromaRows) {
    ASSERT_NE(f.yPlane, nullptr);
    ASSERT_NE(f.uPlane, nullptr);
    ASSERT_NE(f.vPlane, nullptr);
    EXPECT_EQ(f.yStride, yStride);
    EXPECT_EQ(f.uStride, cStride);
    EXPECT_EQ(f.vStride, cStride);
    // The origin is the picture's top left sample, one macroblock in from the top and left of the
    // plane. With a stride of 208 that is 16 * 208 + 16 = 3344 bytes in; chrominance uses half the
    // border, 8 rows and 8 columns.
    EXPECT_EQ(f.yOrigin, f.yPlane + 16 * yStride + 16);
    EXPECT_EQ(f.uOrigin, f.uPlane + 8 * cStride + 8);
    EXPECT_EQ(f.vOrigin, f.vPlane + 8 * cStride + 8);
    EXPECT_TRUE(Aligned32(f.yPlane) && Aligned32(f.uPlane) && Aligned32(f.vPlane));
    TouchFrame(f, lumaRows, chromaRows);
}

// Leaves uOrigin and vOrigin unchecked; the teardown test looks at those itself.
void ExpectNoFrame(const FrameBuffer& f) {
    EXPECT_EQ(f.yPlane, nullptr);
    EXPECT_EQ(f.uPlane, nullptr);
    EXPECT_EQ(f.vPlane, nullptr);
    EXPECT_EQ(f.yOrigin, nullptr);
}

// Strides and rows are in samples and include the border on both sides; the mb fields count
// macroblocks of the picture alone.
struct GeometryCase {
    const char* name;
    int width, height;
    int yStride, lumaRows, cStride, chromaRows;
    int mbWidth, mbHeight, mbCount, numberBits;
};

class FrameStoreGeometry : public ::testing::TestWithParam<GeometryCase> {};

// These cases have no sprite, so all three frames share one geometry and the sprite frame must
// stay empty.
TEST_P(FrameStoreGeometry, PlanesStridesAndMacroblockCounts) {
    const GeometryCase& c = GetParam();
    StatePtr s = NewVolState(c.width, c.height);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    for (const FrameBuffer* f : {&s->frames.current, &s->frames.forward, &s->frames.backward}) {
        ExpectFrameGeometry(*f, c.yStride, c.lumaRows, c.cStride, c.chromaRows);
    }
    ExpectNoFrame(s->frames.sprite);
    EXPECT_EQ(s->mb.width, c.mbWidth);
    EXPECT_EQ(s->mb.height, c.mbHeight);
    EXPECT_EQ(s->mb.count, c.mbCount);
    EXPECT_EQ(s->mb.numberBits, c.numberBits);
    ASSERT_NE(s->scratch.plane, nullptr);
    // The scratch plane must hold as much as a bordered luminance plane, not just the visible
    // picture.
    std::memset(s->scratch.plane, 0, static_cast<size_t>(c.yStride) * c.lumaRows);
}

// Sizes round up to whole macroblocks, then gain one on each side: 100x50 gives 7x4, so the stride
// is (7 + 2) * 16 = 144 and the rows (4 + 2) * 16 = 96. numberBits is what the highest macroblock
// number needs, but at least 1: 27 takes 5 bits, 511 takes 9, and a single macroblock still has 1.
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
    EXPECT_NE(s->mb.info, nullptr);
    EXPECT_NE(s->mb.quantRow, nullptr);
    EXPECT_NE(s->mb.predictionSlots, nullptr);
    EXPECT_EQ(s->intraQuant.bitsPerSample, 8);
    EXPECT_EQ(s->interQuant.bitsPerSample, 8);
    EXPECT_EQ(s->warp.ready, 0);  // set by each S-VOP
    EXPECT_NE(s->scratch.residual, nullptr);
    EXPECT_NE(s->scratch.luma, nullptr);
    EXPECT_NE(s->scratch.chroma, nullptr);
    EXPECT_EQ(s->mb.partitionRecords, nullptr);
    EXPECT_EQ(s->mb.fieldVectors, nullptr);
    std::memset(s->mb.info, 0, 99 * sizeof(MacroblockInfo));
    // One entry more than the 11 macroblocks of a row; predictionSlots has the same extra entry.
    std::memset(s->mb.quantRow, 0, 12);
    std::memset(s->mb.predictionSlots, 0, 12 * sizeof(PredictionSlot));
    // Room for one macroblock: six blocks of 64 coefficients, then 16x16 luminance samples and two
    // 8x8 chrominance blocks.
    std::memset(s->scratch.residual, 0, 6 * 64 * sizeof(int16_t));
    std::memset(s->scratch.luma, 0, 256);
    std::memset(s->scratch.chroma, 0, 128);
}

// A stream that predicts before its first I-VOP sees the same picture and
// motion records every time.
TEST(FrameStore, FramesStartGreyAndMotionRecordsZero) {
    StatePtr s = NewVolState(48, 32);
    // Without this there would be no fieldVectors array to check for zeros below.
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    for (const FrameBuffer* f : {&s->frames.current, &s->frames.forward, &s->frames.backward}) {
        // Covers the border too: 48x32 is 3x2 macroblocks, so 80 * 64 = 5120 luminance bytes must
        // all be 128.
        for (int i = 0; i < f->yStride * (s->mb.height + 2) * 16; ++i) ASSERT_EQ(f->yPlane[i], 128) << i;
        for (int i = 0; i < f->uStride * (s->mb.height + 2) * 8; ++i) {
            ASSERT_EQ(f->uPlane[i], 128) << i;
            ASSERT_EQ(f->vPlane[i], 128) << i;
        }
    }
    const uint8_t* info = reinterpret_cast<const uint8_t*>(s->mb.info);
    for (size_t i = 0; i < s->mb.count * sizeof(MacroblockInfo); ++i) ASSERT_EQ(info[i], 0) << i;
    const uint8_t* fields = reinterpret_cast<const uint8_t*>(s->mb.fieldVectors);
    for (size_t i = 0; i < s->mb.count * sizeof(FieldVectors); ++i) ASSERT_EQ(fields[i], 0) << i;
}

// Two geometries live side by side here: the current frame follows the 352x288 picture, while the
// sprite frame and the macroblock counts follow the 640x480 sprite, 40x30 = 1200. There are no
// reference frames and no per-macroblock info.
TEST(FrameStore, StaticSpriteUsesTheSpriteGeometry) {
    StatePtr s = NewVolState(352, 288);
    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 640;
    s->vol.sprite_height = 480;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectFrameGeometry(s->frames.current, 24 * 16, 20 * 16, 24 * 8, 20 * 8);
    ExpectFrameGeometry(s->frames.sprite, 42 * 16, 32 * 16, 42 * 8, 32 * 8);
    ExpectNoFrame(s->frames.forward);
    ExpectNoFrame(s->frames.backward);
    EXPECT_EQ(s->mb.info, nullptr);
    EXPECT_EQ(s->mb.width, 40);
    EXPECT_EQ(s->mb.height, 30);
    EXPECT_EQ(s->mb.count, 1200);
    EXPECT_EQ(s->mb.numberBits, 11);
    ASSERT_NE(s->mb.predictionSlots, nullptr);
    // One slot more than the sprite's 40 macroblocks per row; the picture's width would give only
    // 23.
    std::memset(s->mb.predictionSlots, 0, 41 * sizeof(PredictionSlot));
    // The output plane follows the picture, not the sprite.
    std::memset(s->scratch.plane, 0, static_cast<size_t>(24 * 16) * 20 * 16);
}

// The frames match those of a plain VOL of this size; what is absent is quantRow, predictionSlots
// and the quantiser set-up, whose bitsPerSample stays 0.
TEST(FrameStore, ShortHeaderHasFramesButNoPredictionStoreOrKitRecords) {
    StatePtr s = NewVolState(176, 144);
    s->vol.short_video_header = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectFrameGeometry(s->frames.current, 208, 176, 104, 88);
    ExpectFrameGeometry(s->frames.forward, 208, 176, 104, 88);
    ExpectFrameGeometry(s->frames.backward, 208, 176, 104, 88);
    EXPECT_NE(s->mb.info, nullptr);
    EXPECT_EQ(s->mb.count, 99);
    EXPECT_EQ(s->mb.quantRow, nullptr);
    EXPECT_EQ(s->mb.predictionSlots, nullptr);
    EXPECT_EQ(s->intraQuant.bitsPerSample, 0);
    EXPECT_EQ(s->interQuant.bitsPerSample, 0);
    EXPECT_EQ(s->warp.ready, 0);
    EXPECT_NE(s->scratch.residual, nullptr);
}

TEST(FrameStore, OptionalArraysFollowTheVolTools) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ASSERT_NE(s->mb.partitionRecords, nullptr);
    ASSERT_NE(s->mb.fieldVectors, nullptr);
    // 64x48 is 4x3 macroblocks, with one record of each kind per macroblock.
    std::memset(s->mb.partitionRecords, 0, 12 * sizeof(PartitionRecord));
    std::memset(s->mb.fieldVectors, 0, 12 * sizeof(FieldVectors));
}

// A second VOL replaces the first: everything of the first set-up goes (the
// leak checker sees anything left), only the new configuration's buffers exist.
TEST(FrameStore, SetUpForAnotherVolReleasesTheOldBuffers) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);

    // The VOL fields change while the old buffers are still allocated, so TearDown can't use them
    // to decide what to free: data_partitioned is already 0 although partitionRecords exists.
    s->vol.video_object_layer_width = 176;
    s->vol.video_object_layer_height = 144;
    s->vol.data_partitioned = 0;
    s->vol.interlaced = 0;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    EXPECT_EQ(s->mb.partitionRecords, nullptr);
    EXPECT_EQ(s->mb.fieldVectors, nullptr);
    EXPECT_EQ(s->mb.count, 99);
    ExpectFrameGeometry(s->frames.current, 208, 176, 104, 88);

    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 32;
    s->vol.sprite_height = 32;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    ExpectNoFrame(s->frames.forward);
    ExpectNoFrame(s->frames.backward);
    EXPECT_EQ(s->mb.info, nullptr);
}

// Values that SetUp would not produce are planted first, to tell what TearDown resets from what it
// leaves alone.
TEST(FrameStore, TeardownNullsEveryPointerAndKeepsTheBookkeeping) {
    StatePtr s = NewVolState(64, 48);
    s->vol.data_partitioned = 1;
    s->vol.interlaced = 1;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    // output only points at another frame's record, whose planes are about to go, so it must be
    // cleared as well.
    s->frames.output = &s->frames.current;
    s->frames.timeBase = 90;
    s->frames.backwardHeld = 1;
    s->frames.directModePeriod = 7;
    s->warp.ready = 1;
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    for (const FrameBuffer* f : {&s->frames.sprite, &s->frames.current, &s->frames.forward, &s->frames.backward}) {
        ExpectNoFrame(*f);
        EXPECT_EQ(f->uOrigin, nullptr);
        EXPECT_EQ(f->vOrigin, nullptr);
    }
    EXPECT_EQ(s->mb.info, nullptr);
    EXPECT_EQ(s->mb.quantRow, nullptr);
    EXPECT_EQ(s->mb.predictionSlots, nullptr);
    EXPECT_EQ(s->mb.partitionRecords, nullptr);
    EXPECT_EQ(s->mb.fieldVectors, nullptr);
    EXPECT_EQ(s->intraQuant.bitsPerSample, 0);
    EXPECT_EQ(s->interQuant.bitsPerSample, 0);
    EXPECT_EQ(s->warp.ready, 0);
    EXPECT_EQ(s->scratch.residual, nullptr);
    EXPECT_EQ(s->scratch.luma, nullptr);
    EXPECT_EQ(s->scratch.chroma, nullptr);
    EXPECT_EQ(s->scratch.plane, nullptr);
    EXPECT_EQ(s->frames.output, nullptr);
    // Timing and reference state, like the VOL fields, must outlive the buffers.
    EXPECT_EQ(s->frames.timeBase, 90);
    EXPECT_EQ(s->frames.backwardHeld, 1);
    EXPECT_EQ(s->frames.directModePeriod, 7);
    EXPECT_EQ(s->vol.video_object_layer_width, 64);
}

// Compares every byte with a second new state, so even a harmless looking write by TearDown to any
// field fails here.
TEST(FrameStore, TeardownOfANeverSetUpStateChangesNothing) {
    StatePtr s = NewState();
    ASSERT_EQ(m4v::TearDown(*s), kOk);
    StatePtr zero = NewState();
    EXPECT_EQ(std::memcmp(s.get(), zero.get(), sizeof(DecoderState)), 0);
}

struct BadSizeCase {
    int width, height, spriteEnable, spriteWidth, spriteHeight;
};

// 8191 is the largest size accepted, as Largest13Bit shows, and 8192 the first refused. The sprite
// cases have a valid 64x48 picture, so only the sprite size can make them fail.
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
        // A bad size is reported with the same status as a failed allocation, and the frames
        // checked below must hold no planes after it.
        EXPECT_EQ(m4v::SetUp(*s), kOutOfMemory) << c.width << "x" << c.height << " sprite " << c.spriteWidth << "x"
                                           << c.spriteHeight;
        ExpectNoFrame(s->frames.sprite);
        ExpectNoFrame(s->frames.forward);
    }
}

}  // namespace
}  // namespace m4v
