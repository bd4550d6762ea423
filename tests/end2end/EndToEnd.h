// Helpers of the end-to-end tests: decoding written streams through the
// exported class, and a small reference model of the prediction formulas of
// ISO/IEC 14496-2 for zero-residual macroblocks.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "core/DecoderState.h"
#include "support/StreamWriter.h"

namespace m4v {
namespace test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;

    uint8_t& Y(int x, int yy) { return y[yy * width + x]; }
    uint8_t& U(int x, int yy) { return u[yy * (width / 2) + x]; }
    uint8_t& V(int x, int yy) { return v[yy * (width / 2) + x]; }

    // Sample of a plane (0 Y, 1 Cb, 2 Cr) with coordinates clamped into the
    // picture, as border replication gives.
    int At(int plane, int x, int yy) const {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        yy = yy < 0 ? 0 : (yy >= h ? h - 1 : yy);
        const std::vector<uint8_t>& p = plane == 0 ? y : (plane == 1 ? u : v);
        return p[yy * w + x];
    }
    void Set(int plane, int x, int yy, int value) {
        const int w = plane ? width / 2 : width;
        std::vector<uint8_t>& p = plane == 0 ? y : (plane == 1 ? u : v);
        p[yy * w + x] = static_cast<uint8_t>(value);
    }
};

// One decoder object fed access units one at a time.
class TestDecoder {
public:
    explicit TestDecoder(unsigned char referenceMode = 0) { decoder_.SetIntraReferenceMode(referenceMode); }

    // Returns QEL_Decoder's result; the picture is kept when it is 1.
    int Decode(const std::vector<uint8_t>& unit, unsigned char filters = 0) {
        data_ = unit;
        std::vector<uint8_t> out(kMaxSide * kMaxSide * 3 / 2);
        unsigned short w = 0, h = 0;
        const int result = decoder_.QEL_Decoder(COLOR_YUV420, data_.data(), static_cast<unsigned long>(data_.size()),
                                                out.data(), &w, &h, filters);
        if (result == 1) {
            last_.width = w;
            last_.height = h;
            const size_t ySize = static_cast<size_t>(w) * h;
            const size_t cSize = static_cast<size_t>(w / 2) * (h / 2);
            last_.y.assign(out.begin(), out.begin() + ySize);
            last_.u.assign(out.begin() + ySize, out.begin() + ySize + cSize);
            last_.v.assign(out.begin() + ySize + cSize, out.begin() + ySize + 2 * cSize);
        }
        return result;
    }

    const Picture& Last() const { return last_; }
    CMPEG4Ipp5Dec& Object() { return decoder_; }
    const DecoderState& State() const { return *decoder_.state; }

    // Bits of the last access unit that the decoder has read: where its bit
    // cursor stopped. Meaningful for every call after the first (the first
    // one decodes its picture from the rest of the buffer).
    size_t ConsumedBits() const {
        const Bitstream& bs = decoder_.state->bs;
        return static_cast<size_t>(bs.cursor - bs.start) * 8 + static_cast<size_t>(bs.bitOffset);
    }

private:
    static constexpr size_t kMaxSide = 1024;
    CMPEG4Ipp5Dec decoder_;
    std::vector<uint8_t> data_;  // kept so that the bit cursor can be read back
    Picture last_;
};

// Half-sample prediction of one sample (7.6.2.1) from a clamped reference.
inline int HalfSample(const Picture& ref, int plane, int x, int y, int vx, int vy, int rnd) {
    const int ix = x + (vx >> 1);
    const int iy = y + (vy >> 1);
    const int fx = vx & 1;
    const int fy = vy & 1;
    const int a = ref.At(plane, ix, iy);
    const int b = ref.At(plane, ix + 1, iy);
    const int c = ref.At(plane, ix, iy + 1);
    const int d = ref.At(plane, ix + 1, iy + 1);
    if (fx && fy) return (a + b + c + d + 2 - rnd) >> 2;
    if (fx) return (a + b + 1 - rnd) >> 1;
    if (fy) return (a + c + 1 - rnd) >> 1;
    return a;
}

// Chrominance vector of a one-vector macroblock (Table 7-... rounding of the
// luminance half-sample vector).
inline int ChromaComponent1(int v) { return (v >> 1) | (v & 1); }

// Chrominance vector component of four block vectors (half-sample units).
inline int ChromaComponent4(int sum) {
    static const int table[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    const int a = sum < 0 ? -sum : sum;
    const int c = 2 * (a >> 4) + table[a & 15];
    return sum < 0 ? -c : c;
}

// Intra VOP whose macroblocks carry random DC differentials and one random AC
// coefficient per block, so that the decoded picture has texture. The test
// takes the decoded picture as the reference of what follows.
inline void WriteTexturedIntraVop(BitWriter& w, const VolParams& vol, VopParams vop, std::mt19937& rng) {
    vop.codingType = 0;
    vop.intraDcVlcThr = 0;
    WriteVopHeader(w, vol, vop);
    const int mbs = ((vol.width + 15) / 16) * ((vol.height + 15) / 16);
    std::uniform_int_distribution<int> dc(-12, 12);
    std::uniform_int_distribution<int> run(0, 4);
    std::uniform_int_distribution<int> level(1, 12);
    for (int i = 0; i < mbs; ++i) {
        WriteIntraMcbpc(w, 3, 3);
        w.PutBit(0);       // ac_pred_flag
        WriteCbpy(w, 15);  // all four luminance blocks coded
        if (vol.interlaced) w.PutBit(0);
        for (int b = 0; b < 6; ++b) {
            WriteIntraDc(w, dc(rng), b >= 4);
            const int l = level(rng);
            WriteTcoefEscape3(w, 1, run(rng), (rng() & 1) ? l : -l);
        }
    }
    FinishVop(w);
}

// Intra VOP of flat 8x8 blocks with random levels (DC only, quantiser 4, so
// every block is its DC level exactly in any decoder: no inverse DCT
// rounding). A P-VOP of TexturingLayout on it blends the blocks into texture.
inline void WriteBlockyIntraVop(BitWriter& w, const VolParams& vol, VopParams vop, std::mt19937& rng) {
    vop.codingType = 0;
    vop.intraDcVlcThr = 0;
    vop.quant = 4;
    WriteVopHeader(w, vol, vop);
    const int mbs = ((vol.width + 15) / 16) * ((vol.height + 15) / 16);
    std::uniform_int_distribution<int> dc(-20, 20);
    for (int i = 0; i < mbs; ++i) {
        WriteIntraMcbpc(w, 3, 0);
        w.PutBit(0);      // ac_pred_flag
        WriteCbpy(w, 0);  // no coefficients
        if (vol.interlaced) w.PutBit(0);
        for (int b = 0; b < 6; ++b) WriteIntraDc(w, dc(rng), b >= 4);
    }
    FinishVop(w);
}

}  // namespace test
}  // namespace m4v
