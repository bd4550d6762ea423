// The bit reader and its register window. Bytes at or past the end read as
// zero and are never touched in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The library's one bit reader: a bounded MSB-first reading position over
// the host's buffer. Header parsers read it through bitstream/BitReader.h;
// the kit's coefficient decoders take it directly and read runs of codes
// through a BitCache loaded from it. No read touches memory at or past
// start + length: bits beyond the end read as zero.
struct Bitstream {
    const uint8_t* start;
    uint32_t length;
    const uint8_t* cursor;  // byte holding the next unread bit
    int32_t bitOffset;      // 0..7, bits of *cursor already consumed, MSB first

    const uint8_t* end() const { return start + length; }
    // Next n bits (1..25), nothing consumed.
    uint32_t Peek(int n) const { return (LoadWindow32(cursor, end()) << bitOffset) >> (32 - n); }
    void Skip(int n) {
        bitOffset += n;
        cursor += bitOffset >> 3;
        bitOffset &= 7;
    }
    uint32_t Get(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
};

// Eight bytes as one big-endian number: one load and a byte swap where the
// compiler has one.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) || defined(__clang__)
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
#endif
}

// A reader's position for runs of codes: the next bits held left-aligned in
// a 64-bit window, so that a code costs a shift rather than a load. Loaded
// from a Bitstream, stored back into it after the run. Fill() before each
// code makes at least 32 bits available; bits at or past the reader's end
// read as zero, and bytes at or past it are never touched.
class BitCache {
public:
    explicit BitCache(const Bitstream& bs)
        : base_(bs.cursor),
          size_(bs.end() > bs.cursor ? static_cast<size_t>(bs.end() - bs.cursor) : 0),
          lastLoad_(static_cast<std::ptrdiff_t>(size_) - 8) {
        Refill();
        Skip(bs.bitOffset);
    }

    void Fill() {
        if (count_ < 32) Refill();
    }
    // Next n bits (1..32, at most the bits made available), nothing consumed.
    uint32_t Peek(int n) const { return static_cast<uint32_t>(window_ >> (64 - n)); }
    void Skip(int n) {
        window_ <<= n;
        count_ -= n;
    }
    uint32_t Get(int n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // The next bit as 0 or -1, nothing consumed.
    int SignBit() const { return -static_cast<int>(window_ >> 63); }
    // Moves the reader to the cache's position; past the end when more bits
    // were read than the data holds.
    void Store(Bitstream& bs) const {
        const size_t bits = 8 * next_ - static_cast<size_t>(count_);
        bs.cursor = base_ + bits / 8;
        bs.bitOffset = static_cast<int32_t>(bits & 7);
    }

private:
    // Tops the window up to 56..63 bits. The bits below count_ are zero or
    // already the stream's next bits, so or-ing whole bytes in keeps them.
    void Refill() {
        if (static_cast<std::ptrdiff_t>(next_) <= lastLoad_) {
            const uint64_t v = LoadBigEndian64(base_ + next_);
            window_ |= v >> count_;
            next_ += static_cast<size_t>((63 - count_) >> 3);
            count_ |= 56;
            return;
        }
        while (count_ <= 55) {
            const uint64_t byte = next_ < size_ ? base_[next_] : 0;
            window_ |= byte << (56 - count_);
            count_ += 8;
            ++next_;
        }
    }

    const uint8_t* base_;
    size_t size_;
    std::ptrdiff_t lastLoad_;  // the last byte index at which eight bytes can be loaded
    size_t next_ = 0;  // bytes of the data moved into the window
    uint64_t window_ = 0;
    int count_ = 0;  // bits of the window not yet consumed
};

}  // namespace m4v
