// Plain value types shared by the kit's operations and their callers.
#pragma once
#include <cstdint>

#include "kit/Status.h"

namespace m4v {

// One motion vector: x then y, in the units the caller states (half, quarter
// or chrominance half samples). Positive x points right, positive y down.
struct MotionVector {
    int16_t x;
    int16_t y;
};

// A rectangle in samples of one plane.
struct WarpRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

}  // namespace m4v
