// x86 variants of kit/InverseDctTable.h's functions; each runs only on a
// processor of its level.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
namespace m4v {

// kCpuSse2.
void InverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]);
void AddResidualSse2(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);
void StorePixelsSse2(const int16_t values[64], uint8_t* dst, int dstStep);
void LavcInverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]);
void XvidInverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]);
// kCpuAvx.
void InverseTransformAvx(const int16_t coeffs[64], int support, int16_t out[64]);
// kCpuAvx2.
void LavcInverseTransformAvx2(const int16_t coeffs[64], int support, int16_t out[64]);

}  // namespace m4v
#endif
