// What a container reader finds: the video track's coded frames in decoding
// order, where each lies in the file, and the container's timing. The readers
// never copy the payload; the frames are spans of the file's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace m4v::demux {

enum class Container { kElementary, kAvi, kIsoMedia, kMatroska };

enum class Codec { kNone, kMpeg4, kH263 };

// A fraction; 0/0 when unknown.
struct Rational {
    int64_t num = 0;
    int64_t den = 0;
    bool Known() const { return num > 0 && den > 0; }
};

struct Frame {
    uint64_t offset;  // in the file
    uint64_t size;
    int64_t time;     // presentation time in the track's ticks
};

struct VideoTrack {
    Container container = Container::kElementary;
    std::string format;      // "AVI", "MP4", "QuickTime", "3GP", "Matroska", "WebM", ...
    std::string codecName;   // the FourCC, sample entry or codec ID as the file gives it
    Codec codec = Codec::kNone;
    std::vector<uint8_t> codecHeaders;  // strf extra data, esds DecoderSpecificInfo, CodecPrivate
    std::vector<uint8_t> framePrefix;   // bytes the container stripped from the front of every frame
    int width = 0;
    int height = 0;
    Rational tick;         // seconds per tick of Frame::time
    int64_t timeRounding = 0;  // ticks the container rounds its times to (Matroska's timestamp scale)
    Rational frameRate;    // the nominal rate the container states
    Rational pixelAspect;  // the container's, when it gives one
    std::vector<Frame> frames;  // decoding order
    bool cutShort = false;      // the file ends before what its structure promises
    // The frames are stretches of an unframed stream (an elementary stream,
    // or media data read without its index): units and times come from the
    // stream itself.
    bool unframed = false;
    std::vector<std::string> warnings;
};

// Reads the container of `data` (recognised by content). False, with the
// reason in `error`, when the file holds no MPEG-4 Part 2 or H.263 video
// track; the reason then names the tracks found. An elementary stream gives
// one frame holding the whole file.
bool ReadContainer(const uint8_t* data, size_t size, VideoTrack& track, std::string& error);

}  // namespace m4v::demux
