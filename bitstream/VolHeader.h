// Visual object, video object layer and short-header set-up.
#pragma once
#include <cstdint>
#include "bitstream/Headers.h"
#include "kit/BitWindow.h"

namespace m4v {

// After the value byte 0xB5 of a visual_object_start_code. 0 or kNotVideo.
int ParseVisualObject(Bitstream& bs, VisualObjectHeader& vo);
// After the value byte of a video_object_start_code, or on a short-header
// picture marker (whose VOL it sets up, with the visual object's colour
// defaults). 0 or kHeaderRefused.
int ParseVolHeader(Bitstream& bs, VisualObjectHeader& vo, VolHeader& vol, ShortHeader& shortHeader);
// The same reading, stopping after `interlaced`.
int ParseVolSize(Bitstream& bs, VisualObjectHeader& vo, VolHeader& vol, ShortHeader& shortHeader);
void ReadQuantMatrix(Bitstream& bs, uint8_t matrix[64]);

extern const uint8_t kDefaultIntraQuantMatrix[64];
extern const uint8_t kDefaultNonIntraQuantMatrix[64];

}  // namespace m4v
