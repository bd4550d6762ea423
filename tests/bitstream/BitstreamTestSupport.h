// Helpers for the bitstream tests: exact-size heap copies of test bytes (so
// that an address sanitizer sees any read past the end) and a zeroed state.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/DecoderState.h"

namespace m4v {
namespace test {

class ExactBuffer {
public:
    explicit ExactBuffer(const std::vector<uint8_t>& bytes)
        : size_(static_cast<uint32_t>(bytes.size())), data_(new uint8_t[bytes.size()]) {
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return data_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

inline std::unique_ptr<DecoderState> NewState() { return std::unique_ptr<DecoderState>(new DecoderState()); }

// Read position in bits from the start of the buffer.
inline long BitPosition(const Bitstream& bs) { return (bs.cursor - bs.start) * 8L + bs.bitOffset; }

}  // namespace test
}  // namespace m4v
