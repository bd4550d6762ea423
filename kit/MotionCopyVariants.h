// The half-sample predictions (ISO/IEC 14496-2 7.6.2) and the filter stage
// of quarter-sample interpolation (7.6.2.1) behind kit/MotionCopy.h, one function per instruction set; all
// give the same results bit for bit.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

namespace m4v {

// n outputs at the fractional position f (1, 2 or 3) of one direction:
// out[i] is the 8-tap half-sample filter over in[i + k * stride], k = 0..7,
// for f = 2, and its average with the nearer integer sample (tap 3 for f =
// 1, tap 4 for f = 3) otherwise; rnd is rounding_control. stride is 1, 8 or
// 16.
void QuarterStagePortable(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out);

// A width x height half-sample prediction (width 8 or 16, height 4, 8 or
// 16; hp and rnd as for the CopyBlock operations), stored as it is or, with
// a residual (int16 rows residualStep bytes apart), added to it and
// clamped to 0..255.
void HalfPelPortable(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp,
                     int rnd, const int16_t* residual, int residualStep);

#if defined(M4VDEC_KIT_X86)
// Only where CpuHasSse2().
void QuarterStageSse2(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out);
void HalfPelSse2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int hp, int rnd,
                 const int16_t* residual, int residualStep);
// Only where CpuHasSsse3(): the whole quarter-sample prediction (qp and rnd
// as for the CopyBlock operations) of a width x height block (8 x 8, 16 x 8
// or 16 x 16).
void QuarterPelSsse3(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                     int rnd);
#endif

}  // namespace m4v
