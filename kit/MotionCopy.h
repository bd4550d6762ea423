// Motion-compensated block copies (ISO/IEC 14496-2 7.6.2 half-sample and
// 7.6.2.1 quarter-sample interpolation), plain copies and B-VOP averages.
// `ref` is already moved by the vector's integer part; hp = ((y&1)<<1)|(x&1),
// qp = ((y&3)<<2)|(x&3); rnd is rounding_control (0 or 1).
// The half-sample copies also take rnd = kRoundingLavc: rounding_control 1
// with the averages of ffmpeg's encoder (and decoder), which rounds a pair
// up when its left sample, or its sample on an odd row of the block, is 0
// (the sample is lowered by 1, saturating, before a rounding-up average);
// diagonal averages stay exact.
#pragma once
#include <cstdint>

namespace m4v {

constexpr int kRoundingLavc = 2;

int CopyBlock8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd);
int CopyBlock8x4HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd);
int CopyBlock16x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd);
int CopyBlock16x16HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd);
// dst = clamp(residual + half-sample prediction, 0, 255); residualStep in bytes.
int CopyBlock8x8HalfPelAddResidual(const int16_t* residual, int residualStep, const uint8_t* ref, int refStep,
                                   uint8_t* dst, int dstStep, int hp, int rnd);

int CopyBlock8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd);
int CopyBlock16x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd);
int CopyBlock16x16QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd);

int CopyBlock8x8(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep);
int CopyBlock16x16(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep);

// srcDst = (src + srcDst + 1) >> 1.
int AverageBlock8x8(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep);
int AverageBlock16x16(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep);

}  // namespace m4v
