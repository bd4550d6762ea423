// A decoder state set up for texture tests, and a double-precision inverse
// DCT to compare reconstructed blocks against.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bitstream/BitReader.h"
#include "core/DecoderState.h"
#include "core/FrameStore.h"
#include "support/BitWriter.h"

namespace m4v {
namespace test {

// Owns a zeroed DecoderState set up for a width x height VOL; `configure`
// sets the VOL and VOP fields before set-up runs.
class TextureState {
public:
    TextureState(int width, int height, const std::function<void(DecoderState&)>& configure = {})
        : s_(static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)))) {
        s_->vol.video_object_layer_width = width;
        s_->vol.video_object_layer_height = height;
        s_->vol.quant_precision = 5;
        s_->vol.bits_per_pixel = 8;
        s_->vol.resync_marker_disable = 1;
        s_->vop.vop_coding_type = kVopI;
        s_->vop.vop_coded = 1;
        if (configure) configure(*s_);
        setUpStatus_ = SetUp(*s_);
        if (setUpStatus_ == 0) {
            FrameBuffer& f = s_->frames.current;
            const int rows = (s_->mb.height + 2) * 16;
            std::memset(f.yPlane, kUnwritten, static_cast<size_t>(f.yStride) * rows);
            std::memset(f.uPlane, kUnwritten, static_cast<size_t>(f.uStride) * rows / 2);
            std::memset(f.vPlane, kUnwritten, static_cast<size_t>(f.vStride) * rows / 2);
        }
    }
    ~TextureState() {
        TearDown(*s_);
        std::free(s_);
    }
    TextureState(const TextureState&) = delete;
    TextureState& operator=(const TextureState&) = delete;

    bool Ready() const { return setUpStatus_ == 0; }
    DecoderState& operator*() { return *s_; }
    DecoderState* operator->() { return s_; }

    void Load(const BitWriter& w) {
        data_ = w.Bytes();
        ResetBitstream(s_->bs, data_.data(), static_cast<uint32_t>(data_.size()));
    }
    size_t BitsRead() const {
        return static_cast<size_t>(s_->bs.cursor - s_->bs.start) * 8 + static_cast<size_t>(s_->bs.bitOffset);
    }

    uint8_t Y(int x, int y) const { return s_->frames.current.yOrigin[y * s_->frames.current.yStride + x]; }
    uint8_t U(int x, int y) const { return s_->frames.current.uOrigin[y * s_->frames.current.uStride + x]; }
    uint8_t V(int x, int y) const { return s_->frames.current.vOrigin[y * s_->frames.current.vStride + x]; }
    // Sample (x, y) of block i (0..5) of the macroblock at (column, row),
    // frame DCT layout.
    uint8_t BlockSample(int column, int row, int i, int x, int y) const {
        if (i == 4) return U(8 * column + x, 8 * row + y);
        if (i == 5) return V(8 * column + x, 8 * row + y);
        return Y(16 * column + 8 * (i & 1) + x, 16 * row + 8 * (i >> 1) + y);
    }

    // Frame-DCT destinations of the macroblock at (column, row).
    void Destinations(int column, int row, uint8_t* dst[6], int stride[6]) {
        FrameBuffer& f = s_->frames.current;
        uint8_t* y = f.yOrigin + 16 * row * f.yStride + 16 * column;
        dst[0] = y;
        dst[1] = y + 8;
        dst[2] = y + 8 * f.yStride;
        dst[3] = dst[2] + 8;
        dst[4] = f.uOrigin + 8 * row * f.uStride + 8 * column;
        dst[5] = f.vOrigin + 8 * row * f.vStride + 8 * column;
        for (int i = 0; i < 4; ++i) stride[i] = f.yStride;
        stride[4] = f.uStride;
        stride[5] = f.vStride;
    }

    static constexpr uint8_t kUnwritten = 0xA5;

private:
    DecoderState* s_;
    int setUpStatus_ = -1;
    std::vector<uint8_t> data_;
};

// The 8x8 inverse DCT of ISO/IEC 14496-2 Annex A in double precision.
inline void ReferenceIdct(const int coeffs[64], double out[64]) {
    const double pi = std::acos(-1.0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                    const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
                    sum += cu * cv * coeffs[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
                }
            }
            out[8 * y + x] = sum / 4.0;
        }
    }
}

// Pixels of the reference inverse DCT, rounded and saturated to 0..255.
inline void ReferencePixels(const int coeffs[64], int pixels[64]) {
    double out[64];
    ReferenceIdct(coeffs, out);
    for (int k = 0; k < 64; ++k) {
        const long v = std::lround(out[k]);
        pixels[k] = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
    }
}

// Writes a code given as a string of 0s and 1s (spaces ignored).
inline void PutCode(BitWriter& w, const char* code) {
    for (const char* c = code; *c; ++c) {
        if (*c == '0' || *c == '1') w.PutBit(*c - '0');
    }
}

inline int CodeLength(const char* code) {
    int n = 0;
    for (const char* c = code; *c; ++c) n += (*c == '0' || *c == '1');
    return n;
}

}  // namespace test
}  // namespace m4v
