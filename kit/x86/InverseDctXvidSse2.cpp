// SSE2 variant of Xvid's inverse DCT (kit/InverseDctXvid.cpp). The row
// pass runs on the transposed block, one coefficient of eight rows per
// vector: 16-bit multiply-adds of interleaved coefficient pairs by weights
// that differ per row (lane), split into the even and odd halves of the
// transform (cos((15 - 2x) u pi / 16) = (-1)^u cos((2x + 1) u pi / 16)),
// summed modulo 2^32 as the portable code sums. The results are transposed
// back and the column butterflies run on eight columns at once with the
// same saturating 16-bit operations as the portable code.
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include <array>

#include "kit/InverseDctTable.h"
#include "kit/x86/Transpose8x8.h"

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// The portable code's row weights and rounding (kit/InverseDctXvid.cpp).
constexpr int32_t kRowWeights[4][8] = {
    {23170, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {32138, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {30274, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {27246, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
constexpr int kRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

constexpr int16_t kTan1 = 13036;
constexpr int16_t kTan2 = 27146;
constexpr int16_t kTan3Minus1 = -21746;
constexpr int16_t kCos4 = 23170;

// The weight of coefficient u of row v in output x.
constexpr int32_t Weight(int v, int u, int x) {
    const int32_t* w = kRowWeights[kRowClass[v]];
    if (u == 0) return w[4];
    int a = ((2 * x + 1) * u) % 32;
    int sign = 1;
    if (a > 16) a = 32 - a;
    if (a > 8) {
        a = 16 - a;
        sign = -1;
    }
    return sign * w[a];
}

// Weights of the interleaved pairs (0, 4), (2, 6) (even) and (1, 3),
// (5, 7) (odd) for outputs x = 0..3, rows 0..3 (half 0) or 4..7 (half 1).
struct alignas(16) RowWeights {
    std::array<std::array<std::array<std::array<int16_t, 8>, 4>, 4>, 2> pairs;  // [half][x][pair][lane]
    std::array<std::array<int32_t, 4>, 2> rounding;                             // [half][lane]
};

constexpr RowWeights MakeRowWeights() {
    constexpr int kPairs[4][2] = {{0, 4}, {2, 6}, {1, 3}, {5, 7}};
    RowWeights t{};
    for (int half = 0; half < 2; ++half) {
        for (int x = 0; x < 4; ++x)
            for (int p = 0; p < 4; ++p)
                for (int r = 0; r < 4; ++r) {
                    const int v = 4 * half + r;
                    t.pairs[half][x][p][2 * r] = static_cast<int16_t>(Weight(v, kPairs[p][0], x));
                    t.pairs[half][x][p][2 * r + 1] = static_cast<int16_t>(Weight(v, kPairs[p][1], x));
                }
        for (int r = 0; r < 4; ++r) t.rounding[half][r] = kRowRounding[4 * half + r];
    }
    return t;
}

alignas(16) constexpr RowWeights kWeights = MakeRowWeights();

M4VDEC_SSE2 inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// Row results of outputs x and 7 - x for four rows, as int32.
M4VDEC_SSE2 inline void RowOutputs(int half, int x, const __m128i (&p)[4], __m128i* first, __m128i* last) {
    const auto& w = kWeights.pairs[half][x];
    const __m128i even = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p[0], Load(w[0].data())),
                                                     _mm_madd_epi16(p[1], Load(w[1].data()))),
                                       Load(kWeights.rounding[half].data()));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(p[2], Load(w[2].data())), _mm_madd_epi16(p[3], Load(w[3].data())));
    *first = _mm_srai_epi32(_mm_add_epi32(even, odd), 11);
    *last = _mm_srai_epi32(_mm_sub_epi32(even, odd), 11);
}

M4VDEC_SSE2 inline __m128i MulHigh(__m128i a, int16_t b) { return _mm_mulhi_epi16(a, _mm_set1_epi16(b)); }

}  // namespace

M4VDEC_SSE2 void XvidInverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]) {
    const __m128i keep = support >= 8   ? _mm_set1_epi16(-1)
                         : support >= 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                        : _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
    const int size = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    __m128i rows[8];
    for (int v = 0; v < 8; ++v) {
        rows[v] = v < size ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v)), keep)
                           : _mm_setzero_si128();
    }
    // f[u]: coefficient u of rows 0..7.
    __m128i f[8];
    Transpose8x8(rows, f);
    __m128i low[8], high[8];
    const __m128i lowPairs[4] = {_mm_unpacklo_epi16(f[0], f[4]), _mm_unpacklo_epi16(f[2], f[6]),
                                 _mm_unpacklo_epi16(f[1], f[3]), _mm_unpacklo_epi16(f[5], f[7])};
    const __m128i highPairs[4] = {_mm_unpackhi_epi16(f[0], f[4]), _mm_unpackhi_epi16(f[2], f[6]),
                                  _mm_unpackhi_epi16(f[1], f[3]), _mm_unpackhi_epi16(f[5], f[7])};
    for (int x = 0; x < 4; ++x) {
        RowOutputs(0, x, lowPairs, &low[x], &low[7 - x]);
        RowOutputs(1, x, highPairs, &high[x], &high[7 - x]);
    }
    // r[x]: output x of rows 0..7, saturated to int16; g[v]: row v.
    __m128i r[8], g[8];
    for (int x = 0; x < 8; ++x) r[x] = _mm_packs_epi32(low[x], high[x]);
    Transpose8x8(r, g);
    const __m128i tp17 = _mm_adds_epi16(g[1], MulHigh(g[7], kTan1));
    const __m128i tm17 = _mm_subs_epi16(MulHigh(g[1], kTan1), g[7]);
    const __m128i t3x5 = _mm_adds_epi16(g[5], MulHigh(g[5], kTan3Minus1));
    const __m128i t3x3 = _mm_adds_epi16(g[3], MulHigh(g[3], kTan3Minus1));
    const __m128i tp35 = _mm_adds_epi16(g[3], t3x5), tm35 = _mm_subs_epi16(t3x3, g[5]);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i d1 = _mm_subs_epi16(tp17, tp35), d2 = _mm_adds_epi16(tm17, tm35);
    const __m128i s1 = MulHigh(_mm_adds_epi16(d1, d2), kCos4), s2 = MulHigh(_mm_subs_epi16(d1, d2), kCos4);
    const __m128i b1 = _mm_adds_epi16(s1, s1), b2 = _mm_adds_epi16(s2, s2);
    const __m128i tp26 = _mm_adds_epi16(g[2], MulHigh(g[6], kTan2));
    const __m128i tm26 = _mm_subs_epi16(MulHigh(g[2], kTan2), g[6]);
    const __m128i tp04 = _mm_adds_epi16(g[0], g[4]), tm04 = _mm_subs_epi16(g[0], g[4]);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    const __m128i y[8] = {_mm_adds_epi16(a0, b0), _mm_adds_epi16(a1, b1), _mm_adds_epi16(a2, b2),
                          _mm_adds_epi16(a3, b3), _mm_subs_epi16(a3, b3), _mm_subs_epi16(a2, b2),
                          _mm_subs_epi16(a1, b1), _mm_subs_epi16(a0, b0)};
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), _mm_srai_epi16(y[k], 6));
}

}  // namespace m4v

#endif
