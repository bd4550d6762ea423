// The intra inverse quantisation of the second method behind
// kit/Coefficients.h, one function per instruction set; all give the same
// results bit for bit.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

namespace m4v {

// In place on coefficients 1..63 (0 is left alone): |F| = 2 q |QF| + q, less
// 1 for an even q, with the sign of QF, saturated to -2048..2047; zeros stay
// zero. quant is 1..31.
void DequantiseIntraAcPortable(int16_t coeffs[64], int quant);

#if defined(M4VDEC_KIT_X86)
// Only where CpuHasSse2().
void DequantiseIntraAcSse2(int16_t coeffs[64], int quant);
#endif

}  // namespace m4v
