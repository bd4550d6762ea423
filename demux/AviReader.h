// AVI (RIFF) files: the first video stream's chunks from the OpenDML index
// (indx / ix##, across AVIX parts), from idx1, or by walking the movi lists
// when there is no index or it does not match the chunks it points to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/VideoTrack.h"

namespace m4v::demux {

bool LooksLikeAvi(const uint8_t* data, size_t size);

// False, with the reason, when the file holds no MPEG-4 Part 2 or H.263
// video stream or none of its structure can be read.
bool ReadAvi(const uint8_t* data, size_t size, VideoTrack& track, std::string& error);

}  // namespace m4v::demux
