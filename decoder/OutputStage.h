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

// Writes the picture size, filters and converts s.outputFrame (which must be
// set) into `output`. 1, or the non-zero status of a failed deblocking step.
int OutputPicture(DecoderState& s, int layout, uint8_t* output, uint16_t* width, uint16_t* height, int filterFlags);

}  // namespace m4v
