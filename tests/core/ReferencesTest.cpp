// Padding of a decoded anchor into its borders: from the macroblock-aligned
// picture or the VOP's edge, odd sizes, and the old encoder's black edge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/FrameStore.h"
#include "core/References.h"
#include "core/StateFixture.h"
#include "kit/Status.h"
#include "support/PlaneChecks.h"

namespace m4v {
namespace {

using coretest::NewVolState;
using coretest::Sample;
using coretest::StatePtr;
using test::ExpectReplicatedBorder;
using test::FillAllocation;

class PadReference : public ::testing::Test {
protected:
    void SetUp() override {
        s = NewVolState(100, 50);
        ASSERT_EQ(m4v::SetUp(*s), kOk);
        FillAllocation(s->frames.current, 6 * 16, 6 * 8, 77);
    }
    StatePtr s;
};

// A zeroed state pads from the macroblock-aligned picture: the decoded
// samples past the VOP's edge stay and the border replicates the aligned
// edge. The VOP-edge mode replicates the VOP's last column and row over them.
TEST_F(PadReference, ReplicatesTheEdgeOfTheAlignedPictureOrOfTheVop) {
    struct Case {
        int32_t mode;
        int width, height;
    };
    for (const Case c : {Case{kPadFromAlignedPicture, 112, 64}, Case{kPadFromVopEdge, 100, 50}}) {
        FillAllocation(s->frames.current, 6 * 16, 6 * 8, 77);
        s->vol.encoder.userDataEncoder = 2;  // a current version of that encoder
        s->vol.encoder.oldEncoderVersion = 0;
        s->paddingMode = c.mode;
        const FrameBuffer before = s->frames.current;
        const uint8_t kept = Sample(before.yOrigin, before.yStride, c.width - 1, c.height - 1);
        const uint8_t keptChroma = Sample(before.uOrigin, before.uStride, c.width / 2 - 1, c.height / 2 - 1);
        PadAndExpandReference(*s);
        const FrameBuffer& f = s->frames.current;
        EXPECT_EQ(Sample(f.yOrigin, f.yStride, c.width - 1, c.height - 1), kept) << c.mode;
        EXPECT_EQ(Sample(f.uOrigin, f.uStride, c.width / 2 - 1, c.height / 2 - 1), keptChroma) << c.mode;
        ExpectReplicatedBorder(f.yOrigin, f.yStride, c.width, c.height, 16);
        ExpectReplicatedBorder(f.uOrigin, f.uStride, c.width / 2, c.height / 2, 8);
        ExpectReplicatedBorder(f.vOrigin, f.vStride, c.width / 2, c.height / 2, 8);
    }
}

TEST_F(PadReference, OldEncoderBlackensTheColumnAndRowPastThePicture) {
    s->vol.encoder.userDataEncoder = 2;
    s->vol.encoder.oldEncoderVersion = 1;
    const FrameBuffer& f = s->frames.current;
    const uint8_t corner = Sample(f.yOrigin, f.yStride, 100, 50);
    const uint8_t chromaCorner = Sample(f.uOrigin, f.uStride, 50, 25);
    PadAndExpandReference(*s);
    for (int y = 0; y < 50; ++y) ASSERT_EQ(Sample(f.yOrigin, f.yStride, 100, y), 0) << y;
    for (int x = 0; x < 100; ++x) ASSERT_EQ(Sample(f.yOrigin, f.yStride, x, 50), 0) << x;
    for (int y = 0; y < 25; ++y) {
        ASSERT_EQ(Sample(f.uOrigin, f.uStride, 50, y), 0);
        ASSERT_EQ(Sample(f.vOrigin, f.vStride, 50, y), 0);
    }
    for (int x = 0; x < 50; ++x) {
        ASSERT_EQ(Sample(f.uOrigin, f.uStride, x, 25), 0);
        ASSERT_EQ(Sample(f.vOrigin, f.vStride, x, 25), 0);
    }
    // The sample past both edges is not blackened; the border replicates the
    // grown picture.
    EXPECT_EQ(Sample(f.yOrigin, f.yStride, 100, 50), corner);
    EXPECT_EQ(Sample(f.uOrigin, f.uStride, 50, 25), chromaCorner);
    ExpectReplicatedBorder(f.yOrigin, f.yStride, 101, 51, 16);
    ExpectReplicatedBorder(f.uOrigin, f.uStride, 51, 26, 8);
    ExpectReplicatedBorder(f.vOrigin, f.vStride, 51, 26, 8);
}

// 101x51: chroma column 50 and row 25 each cover one luminance column or row
// of the picture, so they are kept and the border replicates them.
TEST(PadReferenceOdd, KeepsTheHalfCoveredChromaColumnAndRow) {
    StatePtr s = NewVolState(101, 51);
    s->paddingMode = kPadFromVopEdge;
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    FillAllocation(s->frames.current, 6 * 16, 6 * 8, 77);
    const FrameBuffer& f = s->frames.current;
    const uint8_t column = Sample(f.uOrigin, f.uStride, 50, 3);
    const uint8_t row = Sample(f.vOrigin, f.vStride, 7, 25);
    PadAndExpandReference(*s);
    EXPECT_EQ(Sample(f.uOrigin, f.uStride, 50, 3), column);
    EXPECT_EQ(Sample(f.vOrigin, f.vStride, 7, 25), row);
    ExpectReplicatedBorder(f.yOrigin, f.yStride, 101, 51, 16);
    ExpectReplicatedBorder(f.uOrigin, f.uStride, 51, 26, 8);
    ExpectReplicatedBorder(f.vOrigin, f.vStride, 51, 26, 8);
}

TEST(PadReferenceAligned, OldEncoderLeavesMacroblockAlignedPicturesAlone) {
    StatePtr s = NewVolState(32, 32);
    ASSERT_EQ(m4v::SetUp(*s), kOk);
    s->vol.encoder.userDataEncoder = 2;
    s->vol.encoder.oldEncoderVersion = 1;
    FrameBuffer& f = s->frames.current;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) Sample(f.yOrigin, f.yStride, x, y) = 200;
    PadAndExpandReference(*s);
    EXPECT_EQ(Sample(f.yOrigin, f.yStride, 32, 5), 200);
    EXPECT_EQ(Sample(f.yOrigin, f.yStride, 5, 32), 200);
    ExpectReplicatedBorder(f.yOrigin, f.yStride, 32, 32, 16);
}

}  // namespace
}  // namespace m4v
