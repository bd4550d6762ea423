// Recognises the container by its first bytes and hands it to its reader.
#include "demux/AviReader.h"
#include "demux/IsoReader.h"
#include "demux/MatroskaReader.h"
#include "demux/VideoTrack.h"

namespace m4v::demux {

bool ReadContainer(const uint8_t* data, size_t size, VideoTrack& track, std::string& error) {
    if (LooksLikeAvi(data, size)) return ReadAvi(data, size, track, error);
    if (LooksLikeIsoMedia(data, size)) return ReadIsoMedia(data, size, track, error);
    if (LooksLikeMatroska(data, size)) return ReadMatroska(data, size, track, error);
    track = VideoTrack{};
    track.container = Container::kElementary;
    track.format = "elementary stream";
    track.frames.push_back({0, size, 0});
    track.unframed = true;
    return true;
}

}  // namespace m4v::demux
