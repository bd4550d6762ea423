// MSB-first bit reader and start-code scanners. Every window load is bounded
// by start + length: bytes at or past the end are never touched and read as 0.
#include "bitstream/BitReader.h"

#include <cstddef>

namespace m4v {
namespace {

// Bytes readable at p, 0 when p is at or past the end.
inline size_t Remaining(const Bitstream& bs, const uint8_t* p) {
    const uint8_t* end = bs.start + bs.length;
    return p < end ? static_cast<size_t>(end - p) : 0;
}

// Four bytes at p, big-endian; those past the end count as zero.
inline uint32_t Load32(const Bitstream& bs, const uint8_t* p) { return LoadWindow32(p, bs.end()); }

inline uint32_t Load16(const Bitstream& bs, const uint8_t* p) {
    size_t avail = Remaining(bs, p);
    if (avail >= 2) return (uint32_t(p[0]) << 8) | uint32_t(p[1]);
    return avail == 1 ? uint32_t(p[0]) << 8 : 0u;
}

inline void Advance(Bitstream& bs, int n) {
    int bits = bs.bitOffset + n;
    bs.cursor += bits >> 3;
    bs.bitOffset = bits & 7;
}

inline void AlignForScan(Bitstream& bs) {
    if (bs.bitOffset != 0) {
        ++bs.cursor;
        bs.bitOffset = 0;
    }
}

// A failed scan leaves the cursor three bytes before the end (at the start of
// a shorter buffer).
inline void ParkAfterFailedScan(Bitstream& bs) {
    bs.cursor = bs.length < 3 ? bs.start : bs.start + bs.length - 3;
}

inline bool IsPrefix(const uint8_t* p) { return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01; }
inline bool IsShortHeaderMarker(const uint8_t* p) {
    return p[0] == 0x00 && p[1] == 0x00 && (p[2] & 0xFC) == 0x80;
}

}  // namespace

void ResetBitstream(Bitstream& bs, const uint8_t* data, uint32_t length) {
    bs.start = data;
    bs.length = length;
    bs.cursor = data;
    bs.bitOffset = 0;
}

bool Overran(const Bitstream& bs) {
    return uint64_t(bs.cursor - bs.start) * 8 + uint64_t(bs.bitOffset) > uint64_t(bs.length) * 8;
}

const uint8_t* BitstreamEnd(const Bitstream& bs) { return bs.end(); }

uint32_t PeekBits(const Bitstream& bs, int n) { return (Load32(bs, bs.cursor) << bs.bitOffset) >> (32 - n); }

uint32_t PeekBits16(const Bitstream& bs, int n) {
    return (Load16(bs, bs.cursor) << (16 + bs.bitOffset)) >> (32 - n);
}

uint32_t GetBits(Bitstream& bs, int n) {
    uint32_t v = PeekBits(bs, n);
    Advance(bs, n);
    return v;
}

uint32_t GetBits16(Bitstream& bs, int n) {
    uint32_t v = PeekBits16(bs, n);
    Advance(bs, n);
    return v;
}

uint32_t GetBit(Bitstream& bs) {
    uint32_t v = Remaining(bs, bs.cursor) > 0 ? (bs.cursor[0] >> (7 - bs.bitOffset)) & 1u : 0u;
    Advance(bs, 1);
    return v;
}

void SkipBits(Bitstream& bs, int n) { Advance(bs, n); }

void ByteAlign(Bitstream& bs) {
    if (bs.bitOffset > 0) {
        ++bs.cursor;
        bs.bitOffset = 0;
    }
}

void SkipResyncStuffing(Bitstream& bs) {
    if (bs.bitOffset > 0) {
        ByteAlign(bs);
    } else if (Remaining(bs, bs.cursor) > 0 && bs.cursor[0] == 0x7F) {
        ++bs.cursor;
    }
}

uint32_t PeekAlignedBits(const Bitstream& bs, int n) {
    const uint8_t* p = bs.bitOffset > 0 ? bs.cursor + 1 : bs.cursor;
    return Load32(bs, p) >> (32 - n);
}

int CheckResyncMarker(const Bitstream& bs, int markerLength) {
    if (Remaining(bs, bs.cursor) == 0) return 0;
    // Stuffing: a 0 then 1s up to the byte boundary (0111 1111 on a boundary).
    uint32_t rest = bs.cursor[0] & (0xFFu >> bs.bitOffset);
    if (rest != (0x7Fu >> bs.bitOffset)) return 0;
    // The marker begins at the next byte boundary: markerLength - 1 zeros, then a 1.
    uint32_t marker = Load32(bs, bs.cursor + 1) >> (32 - markerLength);
    return marker == 1u ? 1 : 0;
}

int AtDataEnd(const Bitstream& bs) {
    if (Remaining(bs, bs.cursor) == 0) return 1;
    const uint32_t rest = bs.cursor[0] & (0xFFu >> bs.bitOffset);
    if (rest != (0x7Fu >> bs.bitOffset)) return 0;
    return Remaining(bs, bs.cursor + 1) == 0 || Load32(bs, bs.cursor + 1) >> 8 == 1u ? 1 : 0;
}

int AtVopDataEnd(const Bitstream& bs) {
    if (Remaining(bs, bs.cursor) == 0) return 1;
    const uint32_t rest = bs.cursor[0] & (0xFFu >> bs.bitOffset);
    if (rest != 0 && rest != (0x7Fu >> bs.bitOffset)) return 0;
    int zeros = rest == 0 ? 8 - bs.bitOffset : 0;
    for (const uint8_t* p = bs.cursor + 1; zeros < 16; ++p) {
        if (Remaining(bs, p) == 0) return 1;
        if (*p != 0) {
            for (uint32_t bit = 0x80u; !(*p & bit); bit >>= 1) ++zeros;
            break;
        }
        zeros += 8;
    }
    return zeros >= 16 ? 1 : 0;
}

int AtShortHeaderDataEnd(const Bitstream& bs) {
    if (Remaining(bs, bs.cursor) == 0) return 1;
    const uint8_t* next = bs.cursor;
    if (bs.bitOffset > 0) {
        if (bs.cursor[0] & (0xFFu >> bs.bitOffset)) return 0;
        ++next;
    }
    if (Remaining(bs, next) == 0) return 1;
    // 16 zeros, a 1 and a group number of 0 (a picture start) or 31 (the
    // end of the sequence): not a GOB header, which goes on with the picture.
    const uint32_t code = Load32(bs, next) >> 10;
    return code == 0x20u || code == 0x3Fu ? 1 : 0;
}

int SeekResyncMarker(Bitstream& bs) {
    AlignForScan(bs);
    for (; Remaining(bs, bs.cursor) >= 3; ++bs.cursor) {
        if (bs.cursor[0] != 0 || bs.cursor[1] != 0) continue;
        const uint32_t window = Load32(bs, bs.cursor);
        if (window >> 8 == 1u) return 0;  // a start code: the VOP's data ends here
        if (window == 0) continue;
        int zeros = 16;
        while (!(window & (0x80000000u >> zeros))) ++zeros;
        // A zero byte before: the zeros run on from there, longer than any
        // marker, as where damage zeroed a stretch of the data (a bad
        // sector). A packet's stuffing ends in 1s, or in one 0 after the
        // packet's last code, which leaves seven zeros there by rare chance
        // at most (never in the bench's 255 000 packets).
        const bool zeroBefore = bs.cursor > bs.start && bs.cursor[-1] == 0;
        if (zeros <= 22 && !zeroBefore) return zeros + 1;
    }
    bs.cursor = bs.start + bs.length;
    return 0;
}

int SeekGobStartCode(Bitstream& bs) {
    AlignForScan(bs);
    for (const uint8_t* p = bs.cursor; Remaining(bs, p) >= 3; ++p) {
        // Sixteen zero bits anywhere span a whole zero byte; the code starts
        // at most seven bits before it.
        if (p[0] != 0) continue;
        const uint8_t* from = p > bs.cursor ? p - 1 : p;
        const uint64_t window = (uint64_t(Load32(bs, from)) << 32) | Load32(bs, from + 4);
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t code = static_cast<uint32_t>(window >> (64 - bit - 22)) & 0x3FFFFFu;
            if (code >> 5 != 1u) continue;
            // Three zero bytes before: the tail of a zeroed stretch of damage.
            // The stuffing and the codes before a real one leave at most 11
            // zeros in the bench's streams.
            const uint8_t* at = from + (bit >> 3);
            if (at - bs.start >= 3 && at[-1] == 0 && at[-2] == 0 && at[-3] == 0) continue;
            const uint32_t group = code & 31u;
            if (group == 0) return 0;  // the next picture's start code
            if (group == 31) continue;
            bs.cursor = from + (bit >> 3);
            bs.bitOffset = bit & 7;
            return 1;
        }
    }
    bs.cursor = bs.start + bs.length;
    bs.bitOffset = 0;
    return 0;
}

namespace {

// Finds the first position p in [cursor, end - 4] holding the pattern.
const uint8_t* Scan(Bitstream& bs, bool prefix, bool marker) {
    AlignForScan(bs);
    const uint8_t* end = bs.start + bs.length;
    if (bs.length < 4 || bs.cursor > end - 4) return nullptr;
    for (const uint8_t* p = bs.cursor; p <= end - 4; ++p) {
        if ((prefix && IsPrefix(p)) || (marker && IsShortHeaderMarker(p))) return p;
    }
    return nullptr;
}

}  // namespace

int NextStartCode(Bitstream& bs) {
    const uint8_t* p = Scan(bs, true, true);
    if (p == nullptr) {
        ParkAfterFailedScan(bs);
        return 0;
    }
    bs.cursor = IsPrefix(p) ? p + 3 : p;
    return 1;
}

bool TextBeforeStartCode(const Bitstream& bs) {
    constexpr size_t kShortest = 8;
    constexpr size_t kLongest = 64;
    if (bs.bitOffset != 0) return false;
    const uint8_t* end = bs.end();
    const uint8_t* p = bs.cursor;
    size_t length = 0;
    for (; p < end && *p >= 0x20 && *p <= 0x7E; ++p)
        if (++length > kLongest) return false;
    if (length < kShortest) return false;
    // Then zeros alone, up to the start code or the data's end.
    for (; p < end && *p == 0; ++p)
        if (p + 2 < end && p[1] == 0 && p[2] == 1) return true;
    return p == end;
}

int FindStartCode(Bitstream& bs, uint8_t value) {
    for (;;) {
        const uint8_t* p = Scan(bs, true, false);
        if (p == nullptr) {
            ParkAfterFailedScan(bs);
            return 0;
        }
        bs.cursor = p + 3;
        if (p[3] == value) {
            bs.cursor = p + 4;
            return 1;
        }
    }
}

int NextShortHeaderPicture(Bitstream& bs) {
    const uint8_t* p = Scan(bs, false, true);
    if (p == nullptr) {
        ParkAfterFailedScan(bs);
        return 0;
    }
    bs.cursor = p + 2;
    return 1;
}

}  // namespace m4v
