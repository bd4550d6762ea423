// GMC S-VOPs decoded from written macroblock data: global-motion
// macroblocks, mcsel and the records they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "motion/MotionTestSupport.h"
#include "vop/VopDecoders.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::Mv;

// Fixture for GMC decoding tests. Build prepares the decoder state and a noise reference picture,
// Decode runs the written bits through DecodeSpriteVop, and ExpectTranslated compares the
// resulting luma with the displaced reference. Build must come first, since the other helpers read
// the state it creates.
class GmcVop : public ::testing::Test {
protected:
    // A 32x16 GMC VOL with one warping point translating by (du, dv) half
    // samples.
    void Build(int du, int dv) {
        // 32x16 samples make two macroblocks side by side, so one VOP can hold a first macroblock
        // and a neighbour that predicts from it.
        s_ = coretest::NewVolState(32, 16);
        s_->vol.resync_marker_disable = 1;
        s_->vol.obmc_disable = 1;
        s_->vol.sprite_enable = kSpriteGmc;
        s_->vol.no_of_sprite_warping_points = 1;
        s_->vol.sprite_warping_accuracy = 3;
        ASSERT_EQ(m4v::SetUp(*s_), 0);
        s_->vop.vop_coding_type = kVopS;
        s_->vop.vop_quant = 8;
        s_->vop.vop_fcode_forward = 1;
        s_->vop.du[0] = du;
        s_->vop.dv[0] = dv;
        // The fixed seed makes failures repeatable. Noise makes a wrong displacement show up as a
        // sample mismatch, which a flat picture would hide.
        std::mt19937 rng(5);
        const FrameBuffer& r = s_->frames.forward;
        // The two extra macroblock rows are the border above and below the picture. Filling them
        // too gives reads outside the picture known values that differ from clamped edge samples.
        const size_t rows = static_cast<size_t>(s_->mb.height + 2);
        for (size_t i = 0; i < r.yStride * 16 * rows; ++i) r.yPlane[i] = rng() & 0xFF;
        for (size_t i = 0; i < r.uStride * 8 * rows; ++i) r.uPlane[i] = rng() & 0xFF;
        for (size_t i = 0; i < r.vStride * 8 * rows; ++i) r.vPlane[i] = rng() & 0xFF;
        // Cleared records ensure that the vectors and types checked later come from the decoding
        // itself.
        for (int i = 0; i < s_->mb.count; ++i) s_->mb.info[i] = MacroblockInfo{};
    }
    int Decode(const BitWriter& w) {
        // The member keeps the bytes alive after this call, so the pointer handed to the reader
        // stays valid until the next Decode.
        bytes_ = w.Bytes();
        ResetBitstream(s_->bs, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        return DecodeSpriteVop(*s_);
    }
    int Cur(int x, int y) const { return s_->frames.current.yOrigin[y * s_->frames.current.yStride + x]; }
    // Reference sample; the warping clamps positions into the picture, a
    // motion copy reads the (here unpadded) border.
    int Ref(int x, int y, bool clamp) const {
        if (clamp) {
            x = x < 0 ? 0 : (x > 31 ? 31 : x);
            y = y < 0 ? 0 : (y > 15 ? 15 : y);
        }
        // Unclamped coordinates may be negative or past the edge; they then index the border that
        // Build filled.
        return s_->frames.forward.yOrigin[y * s_->frames.forward.yStride + x];
    }
    // Displacements are in whole samples, half the numbers given to Build: (4, -2) becomes (2,
    // -1). Only luma is compared.
    void ExpectTranslated(int column, int dx, int dy, bool warped) const {
        for (int y = 0; y < 16; ++y) {
            for (int x = 16 * column; x < 16 * column + 16; ++x) {
                ASSERT_EQ(Cur(x, y), Ref(x + dx, y + dy, warped)) << x << "," << y;
            }
        }
    }

    coretest::StatePtr s_;
    std::vector<uint8_t> bytes_;
};

TEST_F(GmcVop, SkippedAndMcselMacroblocksAreWarped) {
    Build(4, -2);
    BitWriter w;
    w.PutBit(1);  // skipped: a GMC macroblock
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    w.PutBit(1);             // mcsel
    // Inter macroblocks code cbpy complemented, so 15 means that no luma block has coefficients.
    test::WriteCbpy(w, 15);  // no residual
    ASSERT_EQ(Decode(w), 0);
    for (int column = 0; column < 2; ++column) {
        // With clamping, row 0 reads y = -1 as row 0, and x = 31 reads x = 33 as column 31.
        ExpectTranslated(column, 2, -1, true);
        const MacroblockInfo& m = s_->mb.info[column];
        for (const MotionVector& v : m.mv) EXPECT_MV(v, Mv(4, -2));
        // Both macroblocks are recorded as type 3 and as coded, although one was skipped and the
        // other was written with type 0. Later prediction thus sees the same record for either
        // form.
        EXPECT_EQ(m.mbType, 3);
        EXPECT_EQ(m.notCoded, 0);
        EXPECT_EQ(m.available, 1);
    }
}

TEST_F(GmcVop, McselZeroDecodesAnOrdinaryVector) {
    Build(4, -2);
    BitWriter w;
    w.PutBit(1);
    w.PutBit(0);
    test::WriteInterMcbpc(w, 0, 0);
    w.PutBit(0);  // mcsel
    test::WriteCbpy(w, 15);
    // The left GMC macroblock's vector (4, -2) predicts: +(2, 2) gives (6, 0).
    test::WriteVectorDifference(w, 2, 2, 1);
    ASSERT_EQ(Decode(w), 0);
    const MacroblockInfo& m = s_->mb.info[1];
    EXPECT_MV(m.mv[0], Mv(6, 0));
    // Unlike a GMC macroblock, this one keeps its written type.
    EXPECT_EQ(m.mbType, 0);
    EXPECT_EQ(m.notCoded, 0);
    ExpectTranslated(0, 2, -1, true);
    // The vector (6, 0) is 3 whole samples to the right. Columns 29 to 31 therefore read x = 32 to
    // 34, in the unpadded border, which tells a motion copy from a clamped warp.
    ExpectTranslated(1, 3, 0, false);
}

TEST_F(GmcVop, TranslationIsClippedToTheFcodeRange) {
    Build(40, 0);
    BitWriter w;
    w.PutBit(1);
    w.PutBit(1);
    ASSERT_EQ(Decode(w), 0);
    // With fcode 1 a vector component spans -32 to 31 half samples, so the recorded 40 becomes 31.
    EXPECT_MV(s_->mb.info[0].mv[0], Mv(31, 0));
}

TEST(StaticSprite, VopIsTheWarpedSpriteWithBrightnessChange) {
    coretest::StatePtr s = coretest::NewVolState(32, 16);
    s->vol.sprite_enable = kSpriteStatic;
    s->vol.sprite_width = 48;
    s->vol.sprite_height = 32;
    // Without warping points the sprite maps onto the VOP unshifted, so the expected picture is
    // the sprite's top-left 32x16 corner.
    s->vol.no_of_sprite_warping_points = 0;
    s->vol.sprite_warping_accuracy = 3;
    s->vol.sprite_brightness_change = 1;
    ASSERT_EQ(m4v::SetUp(*s), 0);
    s->vop.vop_coding_type = kVopS;
    // The factor counts hundredths added to a gain of 1, so 100 doubles the luma.
    s->vop.brightness_change_factor = 100;
    const FrameBuffer& sprite = s->frames.sprite;
    for (int y = 0; y < 32; ++y) {
        // Inside the VOP the value peaks at 3 * 31 + 5 * 15 = 168, so the cast wraps only in
        // sprite areas that are not shown.
        for (int x = 0; x < 48; ++x) sprite.yOrigin[y * sprite.yStride + x] = static_cast<uint8_t>(3 * x + 5 * y);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            sprite.uOrigin[y * sprite.uStride + x] = static_cast<uint8_t>(x + y);
            sprite.vOrigin[y * sprite.vStride + x] = static_cast<uint8_t>(200 - x);
        }
    }
    // No macroblock data at all.
    ResetBitstream(s->bs, nullptr, 0);
    ASSERT_EQ(DecodeSpriteVop(*s), 0);
    const FrameBuffer& cur = s->frames.current;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int doubled = 2 * (3 * x + 5 * y);
            // Doubling saturates instead of wrapping: 168 gives 336, expected as 255.
            ASSERT_EQ(cur.yOrigin[y * cur.yStride + x], doubled > 255 ? 255 : doubled) << x << "," << y;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Brightness change applies to luma alone; chroma must come through unaltered.
            ASSERT_EQ(cur.uOrigin[y * cur.uStride + x], x + y);
            ASSERT_EQ(cur.vOrigin[y * cur.vStride + x], 200 - x);
        }
    }
}

}  // namespace
}  // namespace m4v
