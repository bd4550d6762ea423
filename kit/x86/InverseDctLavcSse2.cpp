// SSE2 variant of ffmpeg's encoders' inverse DCT (kit/InverseDctLavc.cpp):
// the same modular 32-bit sums, eight rows or eight columns at a time. The
// block is transposed so that each vector holds one coefficient of eight
// rows; pairs of such vectors, interleaved, go through 16-bit
// multiply-adds (exact products, sums modulo 2^32 like the portable
// code's); the row results are transposed back for the column pass, which
// runs the same sums with the columns in the lanes.
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include "kit/InverseDctTable.h"
#include "kit/x86/Transpose8x8.h"

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// 16-bit weight pairs (a, b) for the multiply-add of interleaved inputs.
M4VDEC_SSE2 inline __m128i Pair(int a, int b) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu)));
}

// The eight sums of the 1-D transform of four lanes, from the interleaved
// input pairs (0, 4), (2, 6), (1, 3), (5, 7).
M4VDEC_SSE2 inline void Sums(__m128i p04, __m128i p26, __m128i p13, __m128i p57, __m128i (&out)[8]) {
    const LavcInverseDctWeights& w = kLavcInverseDctWeights;
    const __m128i e0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(w.w4, w.w4)), _mm_madd_epi16(p26, Pair(w.w2, w.w6)));
    const __m128i e1 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(w.w4, -w.w4)), _mm_madd_epi16(p26, Pair(w.w6, -w.w2)));
    const __m128i e2 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(w.w4, -w.w4)), _mm_madd_epi16(p26, Pair(-w.w6, w.w2)));
    const __m128i e3 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(w.w4, w.w4)), _mm_madd_epi16(p26, Pair(-w.w2, -w.w6)));
    const __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(w.w1, w.w3)), _mm_madd_epi16(p57, Pair(w.w5, w.w7)));
    const __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(w.w3, -w.w7)), _mm_madd_epi16(p57, Pair(-w.w1, -w.w5)));
    const __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(w.w5, -w.w1)), _mm_madd_epi16(p57, Pair(w.w7, w.w3)));
    const __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p13, Pair(w.w7, -w.w5)), _mm_madd_epi16(p57, Pair(w.w3, -w.w1)));
    out[0] = _mm_add_epi32(e0, o0);
    out[7] = _mm_sub_epi32(e0, o0);
    out[1] = _mm_add_epi32(e1, o1);
    out[6] = _mm_sub_epi32(e1, o1);
    out[2] = _mm_add_epi32(e2, o2);
    out[5] = _mm_sub_epi32(e2, o2);
    out[3] = _mm_add_epi32(e3, o3);
    out[4] = _mm_sub_epi32(e3, o3);
}

// The 1-D transform of eight lanes of 16-bit inputs f[0..7] (coefficient k
// of eight lines in f[k]): the sums plus `bias`, shifted right by `shift`,
// saturated to int16.
template <int Shift>
M4VDEC_SSE2 inline void Transform(const __m128i (&f)[8], __m128i bias, __m128i (&out)[8]) {
    __m128i low[8], high[8];
    Sums(_mm_unpacklo_epi16(f[0], f[4]), _mm_unpacklo_epi16(f[2], f[6]), _mm_unpacklo_epi16(f[1], f[3]),
         _mm_unpacklo_epi16(f[5], f[7]), low);
    Sums(_mm_unpackhi_epi16(f[0], f[4]), _mm_unpackhi_epi16(f[2], f[6]), _mm_unpackhi_epi16(f[1], f[3]),
         _mm_unpackhi_epi16(f[5], f[7]), high);
    for (int k = 0; k < 8; ++k) {
        out[k] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low[k], bias), Shift),
                                 _mm_srai_epi32(_mm_add_epi32(high[k], bias), Shift));
    }
}

}  // namespace

M4VDEC_SSE2 void LavcInverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]) {
    // Columns at or past the support are masked off, rows past it never read.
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
    __m128i f[8], r[8];
    Transpose8x8(rows, f);
    Transform<11>(f, _mm_set1_epi32(1024), r);
    // A row whose only non-zero coefficient is its first becomes eight
    // times it, saturated (three saturating doublings).
    __m128i ac = f[1];
    for (int u = 2; u < 8; ++u) ac = _mm_or_si128(ac, f[u]);
    const __m128i flat = _mm_cmpeq_epi16(ac, _mm_setzero_si128());
    __m128i eight = _mm_adds_epi16(f[0], f[0]);
    eight = _mm_adds_epi16(eight, eight);
    eight = _mm_adds_epi16(eight, eight);
    for (int x = 0; x < 8; ++x) r[x] = _mm_or_si128(_mm_and_si128(flat, eight), _mm_andnot_si128(flat, r[x]));
    // r[x]: column x of the row results for rows 0..7; g[v]: row v.
    __m128i g[8];
    Transpose8x8(r, g);
    // The rounding enters as 32 added to row 0 in 16-bit arithmetic; the
    // shifted sums lie within +-2^11, so the packing never saturates.
    g[0] = _mm_add_epi16(g[0], _mm_set1_epi16(32));
    __m128i result[8];
    Transform<20>(g, _mm_setzero_si128(), result);
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), result[y]);
}

}  // namespace m4v

#endif
