// STUB: replaced by the owner of this file.
#include "kit/MotionCopy.h"

namespace m4v {
int CopyBlock8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) { return -5; }
int CopyBlock8x4HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) { return -5; }
int CopyBlock16x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) { return -5; }
int CopyBlock16x16HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) { return -5; }
int CopyBlock8x8HalfPelAddResidual(const int16_t* residual, int residualStep, const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd) { return -5; }
int CopyBlock8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) { return -5; }
int CopyBlock16x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) { return -5; }
int CopyBlock16x16QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) { return -5; }
int CopyBlock8x8(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) { return -5; }
int CopyBlock16x16(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep) { return -5; }
int AverageBlock8x8(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) { return -5; }
int AverageBlock16x16(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep) { return -5; }

}  // namespace m4v
