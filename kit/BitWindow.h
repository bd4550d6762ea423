// Bounded big-endian bit windows over a byte buffer, shared by the kit's
// coefficient decoders. Bytes at or past `end` read as zero and are never
// touched in memory.
#pragma once
#include <cstdint>

namespace m4v {

inline uint32_t LoadWindow32(const uint8_t* p, const uint8_t* end) {
    if (p + 4 <= end) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        w <<= 8;
        if (p + i < end) w |= p[i];
    }
    return w;
}

// A reading position for the kit's VLC decoders: byte pointer, bit offset
// (0..7, bits of the byte already consumed) and the end of the data.
struct BitCursor {
    const uint8_t* p;
    int offset;
    const uint8_t* end;

    // Next n bits (1..25), nothing consumed.
    uint32_t Peek(int n) const { return (LoadWindow32(p, end) << offset) >> (32 - n); }
    void Skip(int n) {
        offset += n;
        p += offset >> 3;
        offset &= 7;
    }
    uint32_t Get(int n) {
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // True once the position has passed the end of the data.
    bool Overrun() const { return p > end || (p == end && offset > 0); }
};

}  // namespace m4v
