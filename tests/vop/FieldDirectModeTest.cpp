// Field direct mode of interlaced B-VOPs (ISO/IEC 14496-2 7.6.9.5): a direct
// macroblock whose co-located macroblock was field-predicted, decoded from
// written macroblock data and checked against field predictions computed
// here from the two anchors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/FrameStore.h"
#include "core/StateFixture.h"
#include "vop/VopDecoders.h"
#include "motion/MotionTestSupport.h"
#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace {

using test::BitWriter;
using test::Mv;

const uint8_t* PlaneOrigin(const FrameBuffer& f, int plane) {
    return plane == 0 ? f.yOrigin : (plane == 1 ? f.uOrigin : f.vOrigin);
}
int PlaneStride(const FrameBuffer& f, int plane) {
    return plane == 0 ? f.yStride : (plane == 1 ? f.uStride : f.vStride);
}

// Half-sample interpolation without rounding control (B-VOPs) of sample
// (x, fieldRow) + v/2 in the field of parity `field` of a plane.
int FieldSample(const FrameBuffer& f, int plane, int field, int x, int fieldRow, MotionVector v) {
    const uint8_t* o = PlaneOrigin(f, plane);
    const int stride = PlaneStride(f, plane);
    auto at = [&](int xx, int k) { return o[(field + 2 * k) * stride + xx]; };
    const int ix = x + (v.x >> 1);
    const int iy = fieldRow + (v.y >> 1);
    const bool fx = v.x & 1;
    const bool fy = v.y & 1;
    const int a = at(ix, iy);
    if (fx && fy) return (a + at(ix + 1, iy) + at(ix, iy + 1) + at(ix + 1, iy + 1) + 2) >> 2;
    if (fx) return (a + at(ix + 1, iy) + 1) >> 1;
    if (fy) return (a + at(ix, iy + 1) + 1) >> 1;
    return a;
}

// modb '1': direct, nothing follows. modb '01' then mb_type '1': direct
// with a delta vector and no cbpb.
void WriteDirectWithoutDelta(BitWriter& w) { w.PutBit(1); }
void WriteDirectWithDelta(BitWriter& w) { w.Put(0x3, 3); }

MotionVector ChromaOf(MotionVector v) { return Mv((v.x >> 1) | (v.x & 1), (v.y >> 1) | (v.y & 1)); }

class FieldDirectMode : public ::testing::Test {
protected:
    // A 32x32 interlaced B-VOP whose macroblock 0 has a field-predicted
    // co-located macroblock: top field from the bottom reference field,
    // bottom field from the top one, field vectors (10, 5) and (-7, 3).
    // The other co-located macroblocks were skipped.
    void SetUp() override {
        s_ = coretest::NewVolState(32, 32);
        s_->vol.interlaced = 1;
        s_->vol.resync_marker_disable = 1;
        ASSERT_EQ(m4v::SetUp(*s_), 0);
        s_->vop.vop_coding_type = 2;
        s_->vop.vop_quant = 8;
        s_->vop.vop_fcode_forward = 1;
        s_->vop.vop_fcode_backward = 1;
        s_->vop.top_field_first = 0;
        s_->frames.directModePeriod = 1;
        s_->frames.TRB = 1;
        s_->frames.TRD = 2;
        std::mt19937 rng(5);
        const int rows = s_->mb.height + 2;
        for (FrameBuffer* f : {&s_->frames.forward, &s_->frames.backward}) {
            for (size_t i = 0; i < static_cast<size_t>(f->yStride) * 16 * rows; ++i) f->yPlane[i] = rng() & 0xFF;
            for (size_t i = 0; i < static_cast<size_t>(f->uStride) * 8 * rows; ++i) f->uPlane[i] = rng() & 0xFF;
            for (size_t i = 0; i < static_cast<size_t>(f->vStride) * 8 * rows; ++i) f->vPlane[i] = rng() & 0xFF;
        }
        for (int i = 0; i < s_->mb.count; ++i) {
            MacroblockInfo& m = s_->mb.info[i];
            for (MotionVector& v : m.mv) v = Mv(2, 8);  // the combined vector, unused in field direct mode
            m.mbType = 0;
            m.notCoded = i == 0 ? 0 : 1;
            m.fieldFlags = i == 0 ? kFieldPrediction | kForwardTopFieldReference : 0;
        }
        s_->mb.fieldVectors[0] = FieldVectors{Mv(10, 5), Mv(-7, 3)};
    }

    int Decode(const BitWriter& w) {
        bytes_ = w.Bytes();
        bits_ = w.BitCount();
        ResetBitstream(s_->bs, bytes_.data(), static_cast<uint32_t>(bytes_.size()));
        return DecodeBidirectionalVop(*s_);
    }
    size_t BitsRead() const { return static_cast<size_t>((s_->bs.cursor - s_->bs.start) * 8 + s_->bs.bitOffset); }

    // Expects macroblock 0 to be the average of the forward field predictions
    // from reference fields `forwardField` and the backward ones from the
    // same-parity fields of the future anchor, luminance and chrominance.
    void ExpectFieldAverage(const int forwardField[2], const MotionVector forward[2],
                            const MotionVector backward[2]) const {
        const FrameBuffer& cur = s_->frames.current;
        for (int plane = 0; plane < 3; ++plane) {
            const int n = plane == 0 ? 16 : 8;
            for (int f = 0; f < 2; ++f) {
                const MotionVector fv = plane == 0 ? forward[f] : ChromaOf(forward[f]);
                const MotionVector bv = plane == 0 ? backward[f] : ChromaOf(backward[f]);
                for (int r = 0; r < n / 2; ++r) {
                    for (int x = 0; x < n; ++x) {
                        const int p = FieldSample(s_->frames.forward, plane, forwardField[f], x, r, fv);
                        const int q = FieldSample(s_->frames.backward, plane, f, x, r, bv);
                        ASSERT_EQ(PlaneOrigin(cur, plane)[(2 * r + f) * PlaneStride(cur, plane) + x], (p + q + 1) >> 1)
                            << "plane " << plane << " field " << f << " row " << r << " column " << x;
                    }
                }
            }
        }
    }

    coretest::StatePtr s_;
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Field distances (top_field_first 0, one tick per frame, TRB 1, TRD 2):
// top field from the bottom reference field, TRBtop 3 and TRDtop 5; bottom
// field from the top reference field, TRBbot 1 and TRDbot 3.
TEST_F(FieldDirectMode, ForwardFieldsFollowTheColocatedReferencesBackwardFieldsTheirParity) {
    BitWriter w;
    WriteDirectWithoutDelta(w);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);
    const int forwardField[2] = {1, 0};
    // (TRB x m) / TRD and ((TRB - TRD) x m) / TRD per field and component.
    const MotionVector forward[2] = {Mv(6, 3), Mv(-2, 1)};
    const MotionVector backward[2] = {Mv(-4, -2), Mv(4, -2)};
    ExpectFieldAverage(forwardField, forward, backward);
}

TEST_F(FieldDirectMode, DeltaMovesBothFieldsAndTheBackwardVectorsFollow) {
    BitWriter w;
    WriteDirectWithDelta(w);
    test::WriteVectorDifference(w, 2, 0, 1);
    ASSERT_EQ(Decode(w), 0);
    EXPECT_EQ(BitsRead(), bits_);
    const int forwardField[2] = {1, 0};
    // x: forward + 2, backward = forward - m; y (no delta) as without delta.
    const MotionVector forward[2] = {Mv(8, 3), Mv(0, 1)};
    const MotionVector backward[2] = {Mv(-2, -2), Mv(7, -2)};
    ExpectFieldAverage(forwardField, forward, backward);
}

}  // namespace
}  // namespace m4v
