// The integer inverse DCT of ffmpeg's encoders' reconstruction, found by
// decoding streams of chosen coefficients with ffmpeg as a black box (every
// position and level alone, then random blocks of every density and range,
// intra and inter): a row pass and a column pass, each a plain sum of
// products by sqrt(2) cos(k pi / 16) in 14-bit fixed point, frequency 0
// and 4 weighted 16383.
//
// Rows: a row whose only non-zero coefficient is its first becomes eight
// times it; any other row becomes (sum + 2^10) >> 11 saturated to int16.
// Columns: the rounding enters as 32 added to the first row's value in
// 16-bit arithmetic (it wraps when that value is near the int16 limit)
// before its product, and the 32-bit sums (which wrap too) are shifted
// right by 20. The wrapping and saturation only show on blocks no encoder
// writes; they are kept so that every block gives that reconstruction.
#include <cstdint>

#include "kit/InverseDctTable.h"

namespace m4v {
namespace {

// Products and sums in modular 32-bit arithmetic, as the reconstruction
// computes them.
inline uint32_t Mul(int32_t value, int32_t weight) {
    return static_cast<uint32_t>(value) * static_cast<uint32_t>(weight);
}

// The eight sums of one 1-D transform.
inline void Sums(const int32_t f[8], uint32_t out[8]) {
    const LavcInverseDctWeights& w = kLavcInverseDctWeights;
    const uint32_t e0 = Mul(f[0], w.w4) + Mul(f[4], w.w4) + Mul(f[2], w.w2) + Mul(f[6], w.w6);
    const uint32_t e1 = Mul(f[0], w.w4) - Mul(f[4], w.w4) + Mul(f[2], w.w6) - Mul(f[6], w.w2);
    const uint32_t e2 = Mul(f[0], w.w4) - Mul(f[4], w.w4) - Mul(f[2], w.w6) + Mul(f[6], w.w2);
    const uint32_t e3 = Mul(f[0], w.w4) + Mul(f[4], w.w4) - Mul(f[2], w.w2) - Mul(f[6], w.w6);
    const uint32_t o0 = Mul(f[1], w.w1) + Mul(f[3], w.w3) + Mul(f[5], w.w5) + Mul(f[7], w.w7);
    const uint32_t o1 = Mul(f[1], w.w3) - Mul(f[3], w.w7) - Mul(f[5], w.w1) - Mul(f[7], w.w5);
    const uint32_t o2 = Mul(f[1], w.w5) - Mul(f[3], w.w1) + Mul(f[5], w.w7) + Mul(f[7], w.w3);
    const uint32_t o3 = Mul(f[1], w.w7) - Mul(f[3], w.w5) + Mul(f[5], w.w3) - Mul(f[7], w.w1);
    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

inline int16_t SaturateInt16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The arithmetic shift of a modular sum read as int32.
inline int32_t Shift(uint32_t sum, int bits) { return static_cast<int32_t>(sum) >> bits; }

}  // namespace

int16_t LavcFlatValue(int16_t dc) {
    const int16_t row = SaturateInt16(8 * int32_t{dc});
    return static_cast<int16_t>(Shift(Mul(static_cast<int16_t>(row + 32), kLavcInverseDctWeights.w4), 20));
}

void LavcInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]) {
    const int size = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    int16_t rows[64];
    for (int v = 0; v < 8; ++v) {
        int16_t in[8] = {};
        if (v < size)
            for (int u = 0; u < size; ++u) in[u] = coeffs[8 * v + u];
        int16_t* row = rows + 8 * v;
        bool acZero = true;
        for (int u = 1; u < 8; ++u) acZero = acZero && in[u] == 0;
        if (acZero) {
            const int16_t value = SaturateInt16(8 * int32_t{in[0]});
            for (int x = 0; x < 8; ++x) row[x] = value;
            continue;
        }
        int32_t f[8];
        uint32_t sums[8];
        for (int u = 0; u < 8; ++u) f[u] = in[u];
        Sums(f, sums);
        for (int x = 0; x < 8; ++x) row[x] = SaturateInt16(Shift(sums[x] + 1024u, 11));
    }
    for (int x = 0; x < 8; ++x) {
        int32_t f[8];
        uint32_t sums[8];
        f[0] = static_cast<int16_t>(rows[x] + 32);
        for (int v = 1; v < 8; ++v) f[v] = rows[8 * v + x];
        Sums(f, sums);
        for (int y = 0; y < 8; ++y) out[8 * y + x] = static_cast<int16_t>(Shift(sums[y], 20));
    }
}

}  // namespace m4v
