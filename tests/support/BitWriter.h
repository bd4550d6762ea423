// MSB-first bit writer for building test bitstreams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace m4v {
namespace test {

class BitWriter {
public:
    // Appends the low nbits (0..32) of value, most significant first.
    void Put(uint32_t value, int nbits) {
        for (int i = nbits - 1; i >= 0; --i) PutBit(static_cast<int>((value >> i) & 1u));
    }

    void PutBit(int bit) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
        ++bitCount_;
    }

    // Pads with stuffingBit up to the next byte boundary.
    void Align(int stuffingBit = 0) {
        while (bitCount_ % 8 != 0) PutBit(stuffingBit);
    }

    // Byte-aligns with zeros, then writes 00 00 01 value.
    void StartCode(uint8_t value) {
        Align(0);
        Put(0x000001u, 24);
        Put(value, 8);
    }

    std::vector<uint8_t> Bytes() const { return bytes_; }
    size_t BitCount() const { return bitCount_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

}  // namespace test
}  // namespace m4v
