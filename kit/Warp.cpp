// STUB: replaced by the owner of this file.
#include "kit/Warp.h"

namespace m4v {
int InitWarp(void* warpSpec, const int32_t du[4], const int32_t dv[4], int numPoints, int spriteEnable, int accuracy, int rounding, int quarterSample, int fcode, const WarpRect& referenceRect, const WarpRect& vopRect) { return -5; }
int WarpLuma(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const WarpRect& dstRect, const void* warpSpec) { return -5; }
int WarpChroma(const uint8_t* cbRef, int cbRefStep, const uint8_t* crRef, int crRefStep, uint8_t* cbDst, int cbDstStep, uint8_t* crDst, int crDstStep, const WarpRect& dstRect, const void* warpSpec) { return -5; }
int ApplyBrightnessChange(uint8_t* plane, int step, int width, int height, int factor) { return -5; }
int GetGmcVector(int x, int y, MotionVector* vector, const void* warpSpec) { return -5; }

}  // namespace m4v
