// libFuzzer entry for the stream probe that hosts (and the tool) use on
// elementary streams: the first byte chooses the stream kind (bits 4-5: as
// detected, MPEG-4, short header, unknown); the rest is the stream. Cuts it
// into access units with NextUnitEnd, reads the headers and each unit's
// picture header, and checks that the units lie inside the stream in order
// without overlapping and always advance, that accepted headers have a size
// the decoder can set up and that picture headers hold coding types.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "StreamProbe.h"

namespace {

[[noreturn]] void Fault(const std::string& what) {
    std::fprintf(stderr, "stream probe fault: %s\n", what.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kindChoice = (data[0] >> 4) & 3;
    ++data;
    --size;
    m4v::StreamKind kind = m4v::DetectStreamKind(data, size);
    if (kindChoice == 1) kind = m4v::StreamKind::kMpeg4;
    if (kindChoice == 2) kind = m4v::StreamKind::kShortHeader;
    if (kindChoice == 3) kind = m4v::StreamKind::kUnknown;

    m4v::StreamProbe probe;
    const bool described = probe.ReadHeaders(data, size, kind);
    if (described) {
        const m4v::StreamDescription& d = probe.Description();
        if (d.width < 1 || d.width > 8191 || d.height < 1 || d.height > 8191)
            Fault("accepted a VOL of " + std::to_string(d.width) + "x" + std::to_string(d.height));
        if (d.vop_time_increment_resolution < 1) Fault("time resolution not positive");
    } else if (!probe.Reason() || !probe.Reason()[0]) {
        Fault("refused headers without a reason");
    }

    size_t start = 0;
    while (start < size) {
        bool hasPicture = false;
        const size_t end = m4v::NextUnitEnd(data, size, start, kind, &hasPicture);
        if (end <= start || end > size)
            Fault("unit from " + std::to_string(start) + " ends at " + std::to_string(end) + " of " +
                  std::to_string(size));
        if (described) {
            m4v::PictureHeader header{};
            if (probe.ReadPicture(data + start, end - start, header) &&
                (header.codingType < 0 || header.codingType > 3))
                Fault("coding type " + std::to_string(header.codingType));
        }
        start = end;
    }
    return 0;
}
