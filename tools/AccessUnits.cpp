#include "tools/AccessUnits.h"

#include <cstring>

#include "bitstream/BitReader.h"
#include "core/DecoderState.h"

namespace m4v {
namespace {

bool IsStartCodePrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
bool IsShortHeaderMarker(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80; }

// Start codes that end the VOP before them: the next VOP, a GOV, user data,
// or a new visual object sequence, visual object, video object or VOL.
bool BeginsNewUnit(uint8_t value) {
    return value == 0xB6 || value == 0xB3 || value == 0xB2 || value == 0xB0 || value == 0xB5 || value <= 0x2F;
}

// The first start code prefix at or after p that a start code value
// follows (p + 3 < size), or size. Bytes of value 1 are rare in coded
// data, so the search runs from one to the next.
size_t NextStartCode(const uint8_t* data, size_t size, size_t p) {
    while (p + 3 < size) {
        const void* one = std::memchr(data + p + 2, 1, size - 1 - (p + 2));
        if (one == nullptr) return size;
        const size_t q = static_cast<size_t>(static_cast<const uint8_t*>(one) - data) - 2;
        if (data[q] == 0 && data[q + 1] == 0) return q;
        p = q + 1;
    }
    return size;
}

std::vector<AccessUnit> SplitMpeg4(const uint8_t* data, size_t size) {
    std::vector<AccessUnit> units;
    size_t unitStart = 0;
    bool unitHasVop = false;
    for (size_t p = NextStartCode(data, size, 0); p < size; p = NextStartCode(data, size, p + 3)) {
        const uint8_t value = data[p + 3];
        if (BeginsNewUnit(value)) {
            if (unitHasVop) {
                units.push_back({unitStart, p - unitStart, true, kVopI, true});
                unitStart = p;
                unitHasVop = false;
            }
            if (value == 0xB6) unitHasVop = true;
        }
    }
    if (size > unitStart) units.push_back({unitStart, size - unitStart, unitHasVop, kVopI, true});
    return units;
}

std::vector<AccessUnit> SplitShortHeader(const uint8_t* data, size_t size) {
    std::vector<AccessUnit> units;
    size_t unitStart = 0;
    bool unitHasPicture = false;
    for (size_t p = 0; p + 2 < size; ++p) {
        if (!IsShortHeaderMarker(data + p)) continue;
        if (unitHasPicture) {
            units.push_back({unitStart, p - unitStart, true, kVopI, true});
            unitStart = p;
        }
        unitHasPicture = true;
        p += 2;
    }
    if (size > unitStart) units.push_back({unitStart, size - unitStart, unitHasPicture, kVopI, true});
    return units;
}

// Bits still unread in the reader's buffer.
int64_t BitsLeft(const Bitstream& bs) {
    return (int64_t(bs.length) - (bs.cursor - bs.start)) * 8 - bs.bitOffset;
}

// vop_coding_type, modulo_time_base, marker, vop_time_increment, marker,
// vop_coded (ISO/IEC 14496-2 6.2.5), right after the vop_start_code.
void ReadVopStart(const uint8_t* data, AccessUnit& unit, int vopTimeIncrementBits) {
    Bitstream bs;
    ResetBitstream(bs, data + unit.offset, uint32_t(unit.size));
    if (!FindStartCode(bs, 0xB6)) return;
    const int codingType = int(GetBits(bs, 2));
    while (GetBit(bs) == 1 && BitsLeft(bs) > 0) {
    }
    GetBit(bs);
    if (vopTimeIncrementBits > 0) SkipBits(bs, vopTimeIncrementBits);
    GetBit(bs);
    const bool coded = GetBit(bs) == 1;
    if (BitsLeft(bs) < 0) return;
    unit.codingType = codingType;
    unit.coded = coded;
}

// temporal_reference, marker, zero_bit, three flags, source_format and
// picture_coding_type follow the 22-bit marker (ITU-T H.263 5.1).
void ReadShortHeaderStart(const uint8_t* data, AccessUnit& unit) {
    Bitstream bs;
    ResetBitstream(bs, data + unit.offset, uint32_t(unit.size));
    if (!NextShortHeaderPicture(bs)) return;
    SkipBits(bs, 6 + 8 + 1 + 1 + 3 + 3);
    const int pictureCodingType = int(GetBit(bs));
    if (BitsLeft(bs) < 0) return;
    unit.codingType = pictureCodingType;
    unit.coded = true;
}

}  // namespace

StreamKind DetectStreamKind(const uint8_t* data, size_t size) {
    for (size_t p = 0; p + 2 < size; ++p) {
        if (IsShortHeaderMarker(data + p)) return StreamKind::kShortHeader;
        if (p + 3 < size && IsStartCodePrefix(data + p)) return StreamKind::kMpeg4;
    }
    return StreamKind::kUnknown;
}

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, StreamKind kind) {
    switch (kind) {
        case StreamKind::kMpeg4:
            return SplitMpeg4(data, size);
        case StreamKind::kShortHeader:
            return SplitShortHeader(data, size);
        case StreamKind::kUnknown:
            break;
    }
    return {};
}

void ReadPictureTypes(const uint8_t* data, std::vector<AccessUnit>& units, StreamKind kind,
                      int vopTimeIncrementBits) {
    for (AccessUnit& unit : units) {
        if (!unit.hasPicture) continue;
        if (kind == StreamKind::kShortHeader)
            ReadShortHeaderStart(data, unit);
        else
            ReadVopStart(data, unit, vopTimeIncrementBits);
    }
}

}  // namespace m4v
