// libFuzzer entry for the tool's stream cutting: the first byte chooses the
// stream kind (bits 4-5: as detected, MPEG-4, short header, unknown) and the
// vop_time_increment length given to the picture-type reader (bits 0-3, 1 to
// 16 bits); the rest is the stream. Checks that the units lie inside the
// stream in order without overlapping, that the picture types read are
// coding types, and that a VOL the header reader accepts has a size the
// decoder can set up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/AccessUnits.h"
#include "tools/StreamInfo.h"

namespace {

[[noreturn]] void Fault(const std::string& what) {
    std::fprintf(stderr, "access unit fault: %s\n", what.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int timeIncrementBits = (data[0] & 15) + 1;
    const int kindChoice = (data[0] >> 4) & 3;
    ++data;
    --size;
    m4v::StreamKind kind = m4v::DetectStreamKind(data, size);
    if (kindChoice == 1) kind = m4v::StreamKind::kMpeg4;
    if (kindChoice == 2) kind = m4v::StreamKind::kShortHeader;
    if (kindChoice == 3) kind = m4v::StreamKind::kUnknown;

    std::vector<m4v::AccessUnit> units = m4v::SplitAccessUnits(data, size, kind);
    size_t end = 0;
    for (const m4v::AccessUnit& unit : units) {
        if (unit.offset < end) Fault("a unit overlaps the one before it");
        if (unit.offset > size || unit.size > size - unit.offset) Fault("a unit runs past the stream");
        end = unit.offset + unit.size;
    }
    m4v::ReadPictureTypes(data, units, kind, timeIncrementBits);
    for (const m4v::AccessUnit& unit : units)
        if (unit.codingType < 0 || unit.codingType > 3) Fault("coding type " + std::to_string(unit.codingType));

    m4v::StreamInfo info{};
    std::string reason;
    if (m4v::ReadStreamInfo(data, size, kind, info, reason)) {
        if (info.width < 1 || info.width > 8191 || info.height < 1 || info.height > 8191)
            Fault("accepted a VOL of " + std::to_string(info.width) + "x" + std::to_string(info.height));
        if (info.frameRateNumerator <= 0 || info.frameRateDenominator <= 0) Fault("frame rate not positive");
    } else if (reason.empty()) {
        Fault("a refused VOL without a reason");
    }
    return 0;
}
