// The integer inverse DCT of Xvid's reconstruction, found by decoding
// streams of chosen coefficients with ffmpeg's decoder as a black box (its
// Xvid transform, which gives Xvid's own pictures): every position and level
// alone, then random blocks of every density, intra and inter.
//
// Rows: each row is transformed with weights 2^15 s cos(k pi / 16) (the
// DC's cos(4 pi / 16)), scaled by the factor its frequency takes in the
// column pass: s = cos(4 pi / 16) for rows 0 and 4, cos(pi / 16) for 1 and 7,
// cos(2 pi / 16) for 2 and 6, cos(3 pi / 16) for 3 and 5; a per-row
// rounding term is added (row 0's carries the final rounding, and those of
// rows 1 and 2 leave 1 in rows of zeros), the sum shifted right by 11 and
// saturated to int16.
// Columns: a butterfly on 16-bit values with saturating sums, in units of
// 1/64: tan(pi / 16) and tan(2 pi / 16) applied as the high half of a
// product by 2^16 tan, tan(3 pi / 16) as the value plus such a product by
// 2^16 (tan - 1), cos(4 pi / 16) as twice the high half of a product by
// 2^15 cos; the results shifted right by 6.
#include <cstdint>

#include "kit/InverseDctTable.h"

namespace m4v {
namespace {

// Row weights by row class (rows 0/4, 1/7, 2/6, 3/5) and cosine index k of
// cos(k pi / 16), k = 0..7 (the DC uses k = 4).
constexpr int32_t kRowWeights[4][8] = {
    {23170, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {32138, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {30274, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {27246, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
constexpr int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

constexpr int32_t kTan1 = 13036;       // 2^16 tan(pi / 16)
constexpr int32_t kTan2 = 27146;       // 2^16 tan(2 pi / 16)
constexpr int32_t kTan3Minus1 = -21746;  // 2^16 (tan(3 pi / 16) - 1)
constexpr int32_t kCos4 = 23170;       // 2^15 cos(4 pi / 16)

inline int16_t Saturate(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline int16_t Add(int16_t a, int16_t b) { return Saturate(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Saturate(int32_t{a} - b); }
// The high half of the 32-bit product.
inline int16_t MulHigh(int16_t a, int32_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

// Sign and cosine index of cos((2x + 1) u pi / 16) = sign cos(k pi / 16),
// k = 1..7 for u = 1..7.
struct CosineTerm {
    int8_t sign;
    int8_t k;
};

constexpr CosineTerm Term(int u, int x) {
    int a = ((2 * x + 1) * u) % 32;
    int sign = 1;
    if (a > 16) a = 32 - a;
    if (a > 8) {
        a = 16 - a;
        sign = -1;
    }
    return CosineTerm{static_cast<int8_t>(sign), static_cast<int8_t>(a)};
}

}  // namespace

void XvidInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]) {
    const int size = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    int16_t rows[64];
    for (int v = 0; v < 8; ++v) {
        const int32_t* w = kRowWeights[kRowClass[v]];
        for (int x = 0; x < 8; ++x) {
            // Modular 32-bit sums: no stream's coefficients reach the limit.
            uint32_t sum = static_cast<uint32_t>(kRowRounding[v]);
            if (v < size) {
                for (int u = 0; u < size; ++u) {
                    const CosineTerm t = Term(u, x);
                    const int32_t weight = u == 0 ? w[4] : t.sign * w[t.k];
                    sum += static_cast<uint32_t>(int32_t{coeffs[8 * v + u]}) * static_cast<uint32_t>(weight);
                }
            }
            rows[8 * v + x] = Saturate(static_cast<int32_t>(sum) >> 11);
        }
    }
    for (int x = 0; x < 8; ++x) {
        int16_t f[8];
        for (int v = 0; v < 8; ++v) f[v] = rows[8 * v + x];
        const int16_t tp17 = Add(f[1], MulHigh(f[7], kTan1)), tm17 = Sub(MulHigh(f[1], kTan1), f[7]);
        const int16_t t3x5 = Add(f[5], MulHigh(f[5], kTan3Minus1)), t3x3 = Add(f[3], MulHigh(f[3], kTan3Minus1));
        const int16_t tp35 = Add(f[3], t3x5), tm35 = Sub(t3x3, f[5]);
        const int16_t b0 = Add(tp17, tp35), b3 = Sub(tm17, tm35);
        const int16_t d1 = Sub(tp17, tp35), d2 = Add(tm17, tm35);
        const int16_t b1 = Saturate(2 * int32_t{MulHigh(Add(d1, d2), kCos4)});
        const int16_t b2 = Saturate(2 * int32_t{MulHigh(Sub(d1, d2), kCos4)});
        const int16_t tp26 = Add(f[2], MulHigh(f[6], kTan2)), tm26 = Sub(MulHigh(f[2], kTan2), f[6]);
        const int16_t tp04 = Add(f[0], f[4]), tm04 = Sub(f[0], f[4]);
        const int16_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26), a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
        const int16_t y[8] = {Add(a0, b0), Add(a1, b1), Add(a2, b2), Add(a3, b3),
                              Sub(a3, b3), Sub(a2, b2), Sub(a1, b1), Sub(a0, b0)};
        for (int k = 0; k < 8; ++k) out[8 * k + x] = static_cast<int16_t>(y[k] >> 6);
    }
}

}  // namespace m4v
