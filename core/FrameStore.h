// Set-up and teardown of the frame store, per-macroblock arrays and kit records.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// Samples of border every frame plane has around the macroblock-aligned
// picture: references are padded over it, and vectors reach into it.
constexpr int kLumaBorder = 16;
constexpr int kChromaBorder = 8;

// kOk, or kPictureTooLarge when the VOL or its static sprite holds more
// luminance samples than s.maxPixels allows.
int CheckPictureSize(const DecoderState& s);
// 0, kPictureTooLarge (nothing allocated), or kOutOfMemory when an allocation
// failed (what was allocated stays attached and is released by the next
// teardown).
int SetUp(DecoderState& s);
int TearDown(DecoderState& s);

// Luminance size of the picture that references are padded from and that
// vectors are clipped around: the macroblock-aligned decoded picture, or the
// VOP itself under kPadFromVopEdge and for the old encoder versions whose
// edge fill replaces the samples past the VOP.
struct PaddedSize {
    int32_t width;
    int32_t height;
};
PaddedSize PaddedReferenceSize(const DecoderState& s);
bool FillsOldEncoderEdge(const DecoderState& s);

}  // namespace m4v
