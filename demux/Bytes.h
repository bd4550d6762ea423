// Bounded big- and little-endian reads for the container readers. Every read
// checks its range against the buffer; a read past the end gives zero and
// marks the cursor, so a reader tests Ok() once after a group of fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace m4v::demux {

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Position() const { return pos_; }
    size_t Size() const { return size_; }
    size_t Left() const { return pos_ <= size_ ? size_ - pos_ : 0; }
    bool Ok() const { return ok_; }
    const uint8_t* Here() const { return data_ + (pos_ <= size_ ? pos_ : size_); }

    void Seek(size_t pos) {
        if (pos > size_) ok_ = false;
        pos_ = pos > size_ ? size_ : pos;
    }
    void Skip(uint64_t n) {
        if (n > Left()) {
            ok_ = false;
            pos_ = size_;
        } else {
            pos_ += size_t(n);
        }
    }
    uint64_t Be(int bytes) {
        if (!Need(bytes)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += bytes;
        return v;
    }
    uint64_t Le(int bytes) {
        if (!Need(bytes)) return 0;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
        pos_ += bytes;
        return v;
    }
    uint8_t U8() { return uint8_t(Be(1)); }
    // Four characters as they stand in the file.
    std::string FourCc() {
        if (!Need(4)) return std::string();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), 4);
        pos_ += 4;
        return s;
    }

private:
    bool Need(int bytes) {
        if (size_t(bytes) <= Left()) return true;
        ok_ = false;
        pos_ = size_;
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Time arithmetic on values a damaged file may make huge: wraps instead of
// overflowing (the access-unit source discards such times).
inline int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t WrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

inline bool SameFourCc(const uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

}  // namespace m4v::demux
