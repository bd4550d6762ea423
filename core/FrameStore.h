// Set-up and teardown of the frame store, per-macroblock arrays and kit records.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// kOk, or kPictureTooLarge when the VOL or its static sprite holds more
// luminance samples than s.maxPixels allows.
int CheckPictureSize(const DecoderState& s);
// 0, kPictureTooLarge (nothing allocated), or kOutOfMemory when an allocation
// failed (what was allocated stays attached and is released by the next
// teardown).
int SetUp(DecoderState& s);
int TearDown(DecoderState& s);

}  // namespace m4v
