// x86 variants of kit/CoefficientsTable.h's function; each runs only on a
// processor of its level.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
namespace m4v {

// kCpuSse2.
void DequantiseIntraAcSse2(int16_t coeffs[64], int quant);

}  // namespace m4v
#endif
