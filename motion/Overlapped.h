// Overlapped block motion compensation of one macroblock's luminance.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"
#include "motion/MotionVectors.h"

namespace m4v {

void PredictOverlappedMacroblock(const DecoderState& s, const MacroblockInfo* info, const MotionVector own[4],
                                 int column, int row, const ReferenceArea& area, uint8_t* dst, int dstStride,
                                 const uint8_t* ref, int refStride);

}  // namespace m4v
