// Output stage of QEL_Decoder: optional luminance post-filters, then the
// picture in the host's layout.
#pragma once
#include <cstdint>

#include "core/DecoderState.h"

namespace m4v {

// Layouts of the host's buffer (the values of _COLOR_SPACE).
enum OutputLayout : int {
    kLayoutBgr24BottomUp = 0,
    kLayoutBgr32TopDown = 1,
    kLayoutYuv420Planar = 2,
};

// Filter flag bits.
enum OutputFilter : int {
    kFilterDeinterlace = 1,
    kFilterDeblock = 2,
};

// Deblocks the luminance of `frame` in place. 0, or the non-zero status of a
// failed step.
int DeblockPicture(const DecoderState& s, const FrameBuffer& frame);

// Blends the fields of `frame`'s luminance into the scratch plane and returns
// the blended picture's origin (the frame's stride); the frame's own origin
// for a picture too small to blend.
const uint8_t* DeinterlacedLuma(DecoderState& s, const FrameBuffer& frame);

// Writes the picture size, filters and converts s.frames.output (which must be
// set) into `output`. 1, or the non-zero status of a failed deblocking step.
int OutputPicture(DecoderState& s, int layout, uint8_t* output, uint16_t* width, uint16_t* height, int filterFlags);

}  // namespace m4v
