// AVX2 variant of ffmpeg's encoders' inverse DCT: the SSE2 variant's
// arithmetic (kit/x86/InverseDctLavcSse2.cpp), the sums of all eight lines
// of a pass in one 256-bit register (lines 0-3 in the low lane, 4-7 in the
// high one), and the products of coefficients outside the support left
// out.
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <immintrin.h>

#include "kit/InverseDctTable.h"
#include "kit/x86/Transpose8x8.h"

#define M4VDEC_AVX2 __attribute__((target("avx2")))

namespace m4v {
namespace {

M4VDEC_AVX2 inline __m256i Pair(int a, int b) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFFu)));
}

// Inputs a and b of eight lines interleaved: lines 0-3 in the low lane.
M4VDEC_AVX2 inline __m256i Interleave(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

// Inputs from Size on (4 or 2) are zero: their products are left out,
// which changes no modular sum.
template <int Size, int Shift>
M4VDEC_AVX2 inline void Transform(const __m128i (&f)[8], __m256i bias, __m128i (&out)[8]) {
    const LavcInverseDctWeights& w = kLavcInverseDctWeights;
    const __m256i p04 = Interleave(f[0], f[4]);
    const __m256i sum04 = _mm256_madd_epi16(p04, Pair(w.w4, w.w4));
    const __m256i difference04 = Size > 4 ? _mm256_madd_epi16(p04, Pair(w.w4, -w.w4)) : sum04;
    __m256i e0 = sum04, e1 = difference04, e2 = difference04, e3 = sum04;
    if constexpr (Size > 2) {
        const __m256i p26 = Interleave(f[2], f[6]);
        e0 = _mm256_add_epi32(e0, _mm256_madd_epi16(p26, Pair(w.w2, w.w6)));
        e1 = _mm256_add_epi32(e1, _mm256_madd_epi16(p26, Pair(w.w6, -w.w2)));
        e2 = _mm256_add_epi32(e2, _mm256_madd_epi16(p26, Pair(-w.w6, w.w2)));
        e3 = _mm256_add_epi32(e3, _mm256_madd_epi16(p26, Pair(-w.w2, -w.w6)));
    }
    const __m256i p13 = Interleave(f[1], f[3]);
    __m256i o0 = _mm256_madd_epi16(p13, Pair(w.w1, w.w3));
    __m256i o1 = _mm256_madd_epi16(p13, Pair(w.w3, -w.w7));
    __m256i o2 = _mm256_madd_epi16(p13, Pair(w.w5, -w.w1));
    __m256i o3 = _mm256_madd_epi16(p13, Pair(w.w7, -w.w5));
    if constexpr (Size > 4) {
        const __m256i p57 = Interleave(f[5], f[7]);
        o0 = _mm256_add_epi32(o0, _mm256_madd_epi16(p57, Pair(w.w5, w.w7)));
        o1 = _mm256_add_epi32(o1, _mm256_madd_epi16(p57, Pair(-w.w1, -w.w5)));
        o2 = _mm256_add_epi32(o2, _mm256_madd_epi16(p57, Pair(w.w7, w.w3)));
        o3 = _mm256_add_epi32(o3, _mm256_madd_epi16(p57, Pair(w.w3, -w.w1)));
    }
    const __m256i sums[8] = {_mm256_add_epi32(e0, o0), _mm256_add_epi32(e1, o1), _mm256_add_epi32(e2, o2),
                             _mm256_add_epi32(e3, o3), _mm256_sub_epi32(e3, o3), _mm256_sub_epi32(e2, o2),
                             _mm256_sub_epi32(e1, o1), _mm256_sub_epi32(e0, o0)};
    for (int k = 0; k < 8; ++k) {
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sums[k], bias), Shift);
        out[k] = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
}

// The transform of the top-left Size x Size coefficients (the others not
// read). Rows from Size on are zero, so their row results are zero and the
// column pass too has Size inputs.
template <int Size>
M4VDEC_AVX2 void TransformOfSize(const int16_t coeffs[64], int16_t out[64]) {
    const __m128i keep = Size >= 8   ? _mm_set1_epi16(-1)
                         : Size >= 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                     : _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
    __m128i rows[8];
    for (int v = 0; v < 8; ++v) {
        rows[v] = v < Size ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v)), keep)
                           : _mm_setzero_si128();
    }
    __m128i f[8], r[8];
    Transpose8x8(rows, f);
    Transform<Size, 11>(f, _mm256_set1_epi32(1024), r);
    __m128i ac = f[1];
    for (int u = 2; u < Size; ++u) ac = _mm_or_si128(ac, f[u]);
    const __m128i flat = _mm_cmpeq_epi16(ac, _mm_setzero_si128());
    __m128i eight = _mm_adds_epi16(f[0], f[0]);
    eight = _mm_adds_epi16(eight, eight);
    eight = _mm_adds_epi16(eight, eight);
    for (int x = 0; x < 8; ++x) r[x] = _mm_blendv_epi8(r[x], eight, flat);
    __m128i g[8];
    Transpose8x8(r, g);
    g[0] = _mm_add_epi16(g[0], _mm_set1_epi16(32));
    __m128i result[8];
    Transform<Size, 20>(g, _mm256_setzero_si256(), result);
    for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), result[y]);
}

}  // namespace

M4VDEC_AVX2 void LavcInverseTransformAvx2(const int16_t coeffs[64], int support, int16_t out[64]) {
    if (support >= 8)
        TransformOfSize<8>(coeffs, out);
    else if (support >= 4)
        TransformOfSize<4>(coeffs, out);
    else
        TransformOfSize<2>(coeffs, out);
}

}  // namespace m4v

#endif
