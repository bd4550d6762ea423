// libFuzzer entry for one container reader (chosen at build time by
// M4VDEC_FUZZ_READER: ReadAvi, ReadIsoMedia or ReadMatroska): the reader on
// the input, then the access-unit source over it (stream probe, unit split,
// times). A frame or unit outside the input ends the run with a trap; the
// sanitizers catch reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/AccessUnitSource.h"
#include "demux/AviReader.h"
#include "demux/IsoReader.h"
#include "demux/MatroskaReader.h"

namespace {

void Check(bool inside, const char* what) {
    if (inside) return;
    std::fprintf(stderr, "container fault: %s\n", what);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    m4v::demux::VideoTrack track;
    std::string error;
    if (m4v::demux::M4VDEC_FUZZ_READER(data, size, track, error)) {
        for (const m4v::demux::Frame& f : track.frames)
            Check(f.offset <= size && f.size <= size - f.offset, "a frame outside the file");
        Check(!track.frames.empty(), "a track without frames accepted");
    }
    m4v::demux::AccessUnitSource source;
    if (!source.Open(data, size, error)) return 0;
    std::vector<uint8_t> unit;
    const std::vector<m4v::demux::AccessUnit>& units = source.Units();
    for (size_t i = 0; i < units.size(); ++i) {
        Check(units[i].offset <= size && units[i].size <= size - units[i].offset, "a unit outside the file");
        Check(units[i].displayIndex < source.Pictures(), "a display index past the picture count");
        source.Read(i, i == 0, unit);
    }
    Check(source.StartUnitFor(source.Pictures() / 2) < units.size() || units.empty(), "a start past the units");
    return 0;
}
