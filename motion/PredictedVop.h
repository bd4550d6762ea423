// P-VOPs and short-header P pictures.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

int DecodePredictedVop(DecoderState& s);
// Returns the status of the residual decoding (0 when not coded).
int PredictBlockHalfPel(bool coded, int16_t* residual, DecoderState& s, const uint8_t* ref, int refStride,
                        uint8_t* dst, int dstStride, MotionVector v, int rnd, int quant);

}  // namespace m4v
