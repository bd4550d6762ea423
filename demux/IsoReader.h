// ISO base media files (MP4, MOV, 3GP, 3G2): the first MPEG-4 Part 2 or
// H.263 video track's samples from its sample table (stsd, stts, ctts, stsc,
// stsz/stz2, stco/co64) and from movie fragments (moof/traf/trun). Sample
// tables that point outside the file's media data fall back to reading the
// mdat boxes as one stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "demux/VideoTrack.h"

namespace m4v::demux {

bool LooksLikeIsoMedia(const uint8_t* data, size_t size);

bool ReadIsoMedia(const uint8_t* data, size_t size, VideoTrack& track, std::string& error);

}  // namespace m4v::demux
