// STUB: replaced by the owner of this file.
#include "kit/Overlapped.h"

namespace m4v {
int OverlappedPredict8x8HalfPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const MotionVector* current, const MotionVector* left, const MotionVector* right, const MotionVector* above, const MotionVector* below, int rnd) { return -5; }
int OverlappedPredict8x8QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, const MotionVector* current, const MotionVector* left, const MotionVector* right, const MotionVector* above, const MotionVector* below, int rnd) { return -5; }

}  // namespace m4v
