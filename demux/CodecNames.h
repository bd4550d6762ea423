// Which FourCCs, sample entries and Matroska codec IDs carry MPEG-4 Part 2 or
// H.263 video, and a plain name for the others, so that a refusal can say
// what the file holds.
#pragma once
#include <string>

#include "demux/VideoTrack.h"

namespace m4v::demux {

// By a FourCC (AVI stream handler or BITMAPINFOHEADER compression, any case).
Codec CodecFromFourCc(const std::string& fourcc);
// By an ISO base media sample entry (mp4v, s263, h263, ...).
Codec CodecFromSampleEntry(const std::string& entry);
// By a Matroska CodecID (V_MPEG4/ISO/ASP, ...); V_MS/VFW/FOURCC is decided by its FourCC.
Codec CodecFromMatroskaId(const std::string& id);

// "h264", "hevc", "msmpeg4v3", ... for a code this decoder does not take;
// the code itself, printable, when it is unknown.
std::string NameOfOtherCodec(const std::string& code);

}  // namespace m4v::demux
