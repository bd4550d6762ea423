// Sprite warping and global motion compensation (ISO/IEC 14496-2 7.8).
#pragma once
#include <cstdint>
#include "kit/KitTypes.h"

namespace m4v {

// Fills `warpSpec` (GetWarpSpecSize bytes) with the warping from VOP
// coordinates to reference coordinates for this VOP's trajectory.
int InitWarp(void* warpSpec, const int32_t du[4], const int32_t dv[4], int numPoints, int spriteEnable,
             int accuracy, int rounding, int quarterSample, int fcode, const WarpRect& referenceRect,
             const WarpRect& vopRect);

// `ref` points at the reference plane's sample of reference coordinate
// (referenceRect.x, referenceRect.y); `dst` at the destination plane's sample
// of VOP coordinate (0, 0). Writes the samples of `dstRect` (VOP coordinates).
int WarpLuma(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const WarpRect& dstRect,
             const void* warpSpec);
// The same for both chrominance planes; `dstRect` in chrominance coordinates.
int WarpChroma(const uint8_t* cbRef, int cbRefStep, const uint8_t* crRef, int crRefStep, uint8_t* cbDst,
               int cbDstStep, uint8_t* crDst, int crDstStep, const WarpRect& dstRect, const void* warpSpec);

int ApplyBrightnessChange(uint8_t* plane, int step, int width, int height, int factor);

// Global motion vector of the macroblock at sample position (x, y).
int GetGmcVector(int x, int y, MotionVector* vector, const void* warpSpec);

}  // namespace m4v
