// Cutting an elementary stream into the access units the decoder takes, and
// reading from each the little of its picture header a host needs to order
// and show the decoded pictures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace m4v {

enum class StreamKind { kUnknown, kMpeg4, kShortHeader };

struct AccessUnit {
    size_t offset;
    size_t size;
    bool hasPicture;     // holds a vop_start_code (or a short-header picture)
    int codingType;      // vop_coding_type: 0 I, 1 P, 2 B, 3 S
    bool coded;          // vop_coded
};

// MPEG-4 when a start code 00 00 01 comes before any short-header picture
// marker (the 22 bits 0000 0000 0000 0000 1000 00, byte aligned), short
// header in the other case, unknown when neither occurs.
StreamKind DetectStreamKind(const uint8_t* data, size_t size);

// MPEG-4: the first unit runs from the start of the stream to the end of the
// first VOP; every later one from the start code that follows a VOP (a VOP,
// GOV, user data or a new header group) through the next VOP's data, so that
// user data and GOV headers travel with the VOP they precede.
// Short header: one unit per picture, from its marker to the next one.
// Coding type and vop_coded are left at I and coded; ReadPictureTypes fills them.
std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, StreamKind kind);

// Reads vop_coding_type and vop_coded of every unit's picture, given the
// vop_time_increment length of the stream's VOL. A unit whose header is cut
// short keeps the defaults.
void ReadPictureTypes(const uint8_t* data, std::vector<AccessUnit>& units, StreamKind kind,
                      int vopTimeIncrementBits);

}  // namespace m4v
