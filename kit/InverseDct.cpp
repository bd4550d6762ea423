// STUB: replaced by the owner of this file.
#include "kit/InverseDct.h"

namespace m4v {
int InverseDct8x8ToPixels(const int16_t coeffs[64], uint8_t* dst, int dstStep) { return -5; }
int InverseDct8x8(int16_t coeffs[64]) { return -5; }
int InverseDct8x8Upper4x4(int16_t coeffs[64]) { return -5; }
int InverseDct8x8Upper2x2(int16_t coeffs[64]) { return -5; }
int AddResidual8x8(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep) { return -5; }

}  // namespace m4v
