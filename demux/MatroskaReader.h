// Matroska and WebM files: the first MPEG-4 Part 2 (V_MPEG4/ISO/ASP, /SP,
// /AP) or V_MS/VFW/FOURCC video track's frames from the clusters'
// SimpleBlocks and BlockGroups, laced or not. Clusters are walked in file
// order (the cues are not needed); a stretch that is no element is skipped
// to the next cluster.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/VideoTrack.h"

namespace m4v::demux {

bool LooksLikeMatroska(const uint8_t* data, size_t size);

bool ReadMatroska(const uint8_t* data, size_t size, VideoTrack& track, std::string& error);

}  // namespace m4v::demux
