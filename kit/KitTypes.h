// Plain value types shared by the kit's operations and their callers.
#pragma once
#include <cstdint>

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

// The integer inverse DCTs of the encoders' own reconstructions
// (kit/InverseDct.h), which a decoder must use to stay identical to them
// over long groups of VOPs.
enum EncoderInverseDct : int32_t {
    kEncoderIdctLavc = 1,  // ffmpeg's encoders (user data "Lavc...")
};

// Status codes of kit operations. Callers treat any non-zero value as a
// stream error; the codes never travel further than the calling operation.
enum KitStatus : int {
    kKitOk = 0,
    kKitNullPointer = -8,
    kKitBadSize = -6,
    kKitBadArgument = -11,
    kKitStreamError = -2,
};

}  // namespace m4v
