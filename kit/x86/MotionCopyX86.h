// x86 variants of kit/MotionCopyTable.h's functions; each runs only on a
// processor of its level.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
namespace m4v {

// kCpuSse2.
void QuarterStageSse2(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out);
// The callers in motion/BlockPredictor.cpp displace ref by whole samples first, so qp carries only
// the fractional phase.
void QuarterPelSse2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                    int rnd);
// Beyond 0 and 1, rnd may be kRoundingLavc, which motion/BlockPredictor.cpp passes to half-sample
// copies only.
void HalfPelSse2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp, int rnd,
                 const int16_t* residual, int residualStep);
void AverageSse2(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep, int size);
// kCpuSsse3.
void QuarterPelSsse3(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                     int rnd);
// kCpuAvx2.
void HalfPelAvx2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp, int rnd,
                 const int16_t* residual, int residualStep);
// Field prediction passes doubled strides to the quarter-sample copies, so consecutive rows need
// not be adjacent in the plane.
void QuarterPelAvx2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                    int rnd);

}  // namespace m4v
#endif
