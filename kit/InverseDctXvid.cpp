// The integer inverse DCT of Xvid's reconstruction, found by decoding
// streams of chosen coefficients with ffmpeg's decoder as a black box (its
// Xvid transform, which gives Xvid's own pictures): every position and level
// alone, then random blocks of every density, intra and inter.
//
// Rows: each row is transformed with weights 2^15 s cos(k pi / 16) (the
// DC's cos(4 pi / 16)), scaled by the factor its frequency takes in the
// column pass (kXvidRowWeights); a per-row rounding term is added (row 0's
// carries the final rounding, and those of rows 1 and 2 leave 1 in rows of
// zeros), the sum shifted right by 11 and saturated to int16.
// Columns: a butterfly on 16-bit values with saturating sums, in units of
// 1/64: tan(pi / 16) and tan(2 pi / 16) applied as the high half of a
// product by 2^16 tan, tan(3 pi / 16) as the value plus such a product by
// 2^16 (tan - 1), cos(4 pi / 16) as twice the high half of a product by
// 2^15 cos; the results shifted right by 6.
#include <cstdint>

#include "kit/InverseDctTable.h"

namespace m4v {
namespace {

struct XvidWeights {
    int32_t w[4][8][8];  // [row class][u][x]
};

constexpr XvidWeights MakeWeights() {
    XvidWeights t{};
    for (int c = 0; c < 4; ++c)
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) t.w[c][u][x] = XvidRowWeight(c, u, x);
    return t;
}

constexpr XvidWeights kWeights = MakeWeights();

inline int16_t Saturate(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline int16_t Add(int16_t a, int16_t b) { return Saturate(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Saturate(int32_t{a} - b); }
// The high half of the 32-bit product.
inline int16_t MulHigh(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

// The column pass of one column.
inline void Column(const int16_t (&f)[8], int16_t (&y)[8]) {
    const int16_t tp17 = Add(f[1], MulHigh(f[7], kXvidTan1)), tm17 = Sub(MulHigh(f[1], kXvidTan1), f[7]);
    const int16_t t3x5 = Add(f[5], MulHigh(f[5], kXvidTan3Minus1));
    const int16_t t3x3 = Add(f[3], MulHigh(f[3], kXvidTan3Minus1));
    const int16_t tp35 = Add(f[3], t3x5), tm35 = Sub(t3x3, f[5]);
    const int16_t b0 = Add(tp17, tp35), b3 = Sub(tm17, tm35);
    const int16_t d1 = Sub(tp17, tp35), d2 = Add(tm17, tm35);
    const int16_t s12 = MulHigh(Add(d1, d2), kXvidCos4), m12 = MulHigh(Sub(d1, d2), kXvidCos4);
    const int16_t b1 = Add(s12, s12), b2 = Add(m12, m12);
    const int16_t tp26 = Add(f[2], MulHigh(f[6], kXvidTan2)), tm26 = Sub(MulHigh(f[2], kXvidTan2), f[6]);
    const int16_t tp04 = Add(f[0], f[4]), tm04 = Sub(f[0], f[4]);
    const int16_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26), a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
    const int16_t sums[8] = {Add(a0, b0), Add(a1, b1), Add(a2, b2), Add(a3, b3),
                             Sub(a3, b3), Sub(a2, b2), Sub(a1, b1), Sub(a0, b0)};
    for (int k = 0; k < 8; ++k) y[k] = static_cast<int16_t>(sums[k] >> 6);
}

}  // namespace

void XvidDcOnlyRows(int16_t dc, int16_t rows[8]) {
    // Every column sees the same row results: the DC's and the rounding
    // terms of the rows of zeros.
    int16_t f[8];
    for (int v = 0; v < 8; ++v) {
        const uint32_t sum = static_cast<uint32_t>(kXvidRowRounding[v]) +
                             (v == 0 ? static_cast<uint32_t>(int32_t{dc}) * static_cast<uint32_t>(kXvidRowWeights[0][4]) : 0u);
        f[v] = Saturate(static_cast<int32_t>(sum) >> 11);
    }
    int16_t y[8];
    Column(f, y);
    for (int k = 0; k < 8; ++k) rows[k] = y[k];
}

void XvidInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]) {
    const int size = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    int16_t rows[64];
    for (int v = 0; v < 8; ++v) {
        // Modular 32-bit sums: no stream's coefficients reach the limit.
        uint32_t sums[8];
        for (uint32_t& s : sums) s = static_cast<uint32_t>(kXvidRowRounding[v]);
        if (v < size) {
            const int32_t(&w)[8][8] = kWeights.w[kXvidRowClass[v]];
            for (int u = 0; u < size; ++u) {
                const int32_t f = coeffs[8 * v + u];
                if (f == 0) continue;
                for (int x = 0; x < 8; ++x) sums[x] += static_cast<uint32_t>(f) * static_cast<uint32_t>(w[u][x]);
            }
        }
        for (int x = 0; x < 8; ++x) rows[8 * v + x] = Saturate(static_cast<int32_t>(sums[x]) >> 11);
    }
    for (int x = 0; x < 8; ++x) {
        int16_t f[8], y[8];
        for (int v = 0; v < 8; ++v) f[v] = rows[8 * v + x];
        Column(f, y);
        for (int k = 0; k < 8; ++k) out[8 * k + x] = y[k];
    }
}

}  // namespace m4v
