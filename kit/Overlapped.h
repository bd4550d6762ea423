// Overlapped block motion compensation of one 8x8 luminance block
// (ISO/IEC 14496-2 7.6.6). `ref` is the block's position in the reference,
// not moved by any vector.
#pragma once
#include <cstdint>
#include "kit/KitTypes.h"

namespace m4v {

int OverlappedPredict8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
                                const MotionVector* current, const MotionVector* left, const MotionVector* right,
                                const MotionVector* above, const MotionVector* below, int rnd);
int OverlappedPredict8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep,
                                   const MotionVector* current, const MotionVector* left, const MotionVector* right,
                                   const MotionVector* above, const MotionVector* below, int rnd);

}  // namespace m4v
