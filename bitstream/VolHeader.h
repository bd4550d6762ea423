// Visual object, video object layer and short-header set-up.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

// After the value byte 0xB5 of a visual_object_start_code. 0 or kNotVideo.
int ParseVisualObject(DecoderState& s);
// After the value byte of a video_object_start_code, or on a short-header
// picture marker. 0 or kHeaderRefused.
int ParseVolHeader(DecoderState& s);
// The same reading, stopping after `interlaced`.
int ParseVolSize(DecoderState& s);
void ReadQuantMatrix(Bitstream& bs, uint8_t matrix[64]);

extern const uint8_t kDefaultIntraQuantMatrix[64];
extern const uint8_t kDefaultNonIntraQuantMatrix[64];

}  // namespace m4v
