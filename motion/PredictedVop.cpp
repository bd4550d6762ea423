// STUB: replaced by the owner of this file.
#include "motion/PredictedVop.h"

namespace m4v {
int DecodePredictedVop(DecoderState& s) { return -5; }
int PredictBlockHalfPel(bool coded, int16_t* residual, DecoderState& s, const uint8_t* ref, int refStride, uint8_t* dst, int dstStride, MotionVector v, int rnd, int quant) { return -5; }

}  // namespace m4v
