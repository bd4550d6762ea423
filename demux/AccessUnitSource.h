// The video track as the decoder takes it: access units in decoding order
// (a container frame holding two VOPs, a packed B-VOP, is split into two),
// each with its picture type, whether it is shown and where and when it is
// shown, plus the stream headers to put in front of the first unit fed.
// Built once from the whole file, so a host can count, seek and cut the
// track into independent stretches (each starting at an I-VOP).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "StreamProbe.h"
#include "demux/VideoTrack.h"

namespace m4v::demux {

struct AccessUnit {
    uint64_t offset;  // in the file
    uint64_t size;
    int codingType;     // 0 I, 1 P, 2 B, 3 S (from the VOP header)
    bool coded;         // vop_coded; an uncoded VOP is fed but not shown
    bool ownHeaders;    // carries a VOL (or is short header) so needs no headers in front
    long displayIndex;  // position in display order among the shown pictures; -1 when not shown
    int64_t time;       // display time in ticks (see Tick()); meaningful when shown
    bool prefixed;      // the first unit of its frame: the container's stripped bytes go in front
    bool StartsAtIntra() const { return coded && codingType == 0; }
};

class AccessUnitSource {
public:
    // Reads the container (or elementary stream) in `data`, which must
    // outlive the source. False, with the reason in `error`, when there is
    // no MPEG-4 Part 2 or H.263 video or its headers are refused.
    bool Open(const uint8_t* data, size_t size, std::string& error);

    const VideoTrack& Track() const { return track_; }
    const StreamDescription& Description() const { return probe_.Description(); }
    const std::vector<AccessUnit>& Units() const { return units_; }
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // The bytes to feed for unit `index`: the stream headers first when
    // `withHeaders` (the first unit given to a decoder) and the unit has none.
    void Read(size_t index, bool withHeaders, std::vector<uint8_t>& out) const;

    long Pictures() const { return pictures_; }
    Rational Tick() const { return tick_; }              // seconds per tick of AccessUnit::time
    Rational FrameRate() const { return frameRate_; }    // for the output: container, VOL or times
    Rational PixelAspect() const { return pixelAspect_; }  // container's, else the VOL's, else 1:1
    bool FrameRateFromContainer() const { return frameRateFromContainer_; }
    bool EvenlySpaced() const { return evenlySpaced_; }
    int64_t Duration() const { return duration_; }  // ticks, first picture to the end of the last
    bool PackedBVops() const { return packed_; }
    bool TopFieldFirst() const { return topFieldFirst_; }

    // The unit to start decoding at so that picture `displayIndex` and every
    // later one come out whole: the last I-VOP shown no later than it.
    size_t StartUnitFor(long displayIndex) const;
    // The first picture shown at or after `seconds` from the first picture's time.
    long PictureAtTime(double seconds) const;

private:
    bool SplitFrames(std::string& error);
    // Encoders repeat the headers in front of their I-VOPs: where damage hit
    // the first copy (ChooseHeaderCopy), a later one decodes the stream, and
    // units whose own copy is another take it in front.
    void ChooseHeaderCopy(std::vector<uint8_t>& scratch);
    void AssignDisplayOrder();
    void AssignTimes();
    // A frame's bytes as the encoder wrote them, with the bytes the
    // container stripped in front (in `scratch` then).
    const uint8_t* FrameBytes(const Frame& frame, std::vector<uint8_t>& scratch, size_t& size) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    VideoTrack track_;
    StreamProbe probe_;
    std::vector<uint8_t> headers_;
    bool headersReplaced_ = false;
    std::vector<AccessUnit> units_;
    std::vector<std::string> warnings_;
    std::vector<int64_t> vopTimes_;   // elementary streams: per unit, from the VOP headers
    std::vector<int64_t> showTimes_;  // container frame times that stand for a shown picture
    long pictures_ = 0;
    Rational tick_;
    Rational frameRate_;
    Rational pixelAspect_;
    bool frameRateFromContainer_ = false;
    bool evenlySpaced_ = true;
    int64_t duration_ = 0;
    bool packed_ = false;
    bool topFieldFirst_ = true;
};

}  // namespace m4v::demux
