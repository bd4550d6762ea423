// P-VOP entry: chooses the macroblock loop for the stream layout.
#include "motion/PredictedVop.h"

#include "bitstream/Status.h"
#include "kit/MotionCopy.h"
#include "motion/MacroblockPrediction.h"
#include "texture/InterTexture.h"

namespace m4v {

// Checks that the buffers a P-VOP needs exist, then hands the picture to the short-header,
// data-partitioned or combined macroblock loop. The order of the tests matters: short-header
// pictures leave before predictionSlots is required, and field vectors are demanded only for
// interlaced combined VOPs. The block helper further down predicts one 8x8 block and adds its
// residual if it is coded.
int DecodePredictedVop(DecoderState& s) {
    // Nothing to decode into or predict from without a set-up frame store.
    if (s.macroblockInfo == nullptr || s.residual == nullptr || s.currentFrame.yOrigin == nullptr ||
        s.forwardFrame.yOrigin == nullptr) {
        return kStreamError;
    }
    if (s.short_video_header) return DecodeShortHeaderPredictedVop(s);
    if (s.predictionSlots == nullptr) return kStreamError;
    if (s.data_partitioned) {
        return s.partitionRecords != nullptr ? DecodePartitionedPredictedVop(s, false) : kStreamError;
    }
    if (s.interlaced && s.fieldVectors == nullptr) return kStreamError;
    return DecodeCombinedPredictedVop(s, false);
}

int PredictBlockHalfPel(bool coded, int16_t* residual, DecoderState& s, const uint8_t* ref, int refStride,
                        uint8_t* dst, int dstStride, MotionVector v, int rnd, int quant) {
    const uint8_t* r = Displace(ref, refStride, v, 1);
    const int hp = HalfPelPhase(v);
    // An uncoded block reads no bits and leaves the residual buffer untouched.
    if (!coded) {
        CopyBlock8x8HalfPel(r, refStride, dst, dstStride, hp, rnd);
        return kOk;
    }
    const bool altScan = s.interlaced != 0 && s.alternate_vertical_scan_flag != 0;
    // A failed residual returns before anything is written to dst.
    if (DecodeInterBlockResidual(s, residual, quant, altScan) != kOk) return kStreamError;
    CopyBlock8x8HalfPelAddResidual(residual, 16, r, refStride, dst, dstStride, hp, rnd);
    return kOk;
}

}  // namespace m4v
