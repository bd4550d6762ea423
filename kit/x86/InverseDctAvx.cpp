// AVX variant of the rounded inverse DCT: the portable variant's double
// arithmetic (no fused multiply-add: AVX alone has none), four rows or four
// columns per vector. The row pass takes the input transposed four rows at
// a time, the row results are transposed in 4 x 4 tiles for the column
// pass. As in the portable variant, only inputs whose terms are exact zeros
// are left out, and the rounding floor(r / 8 + 1/2) is the same floor.
#include "kit/InverseDctTable.h"
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <immintrin.h>

#define M4VDEC_AVX __attribute__((target("avx")))

namespace m4v {
namespace {

// The portable variant's 8-point transform of the first N inputs (the rest
// are zero), on four lanes at once.
template <int N>
M4VDEC_AVX inline void Transform1d(const __m256d* f, __m256d* out) {
    const InverseDctBasis& k = kInverseDctBasis;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d f0 = f[0];
    const __m256d f1 = N > 1 ? f[1] : zero;
    __m256d a0 = f0, a1 = f0;
    if constexpr (N > 4) {
        a0 = _mm256_add_pd(f0, f[4]);
        a1 = _mm256_sub_pd(f0, f[4]);
    }
    __m256d b0 = zero, b1 = zero;
    if constexpr (N > 2) {
        b0 = _mm256_mul_pd(_mm256_set1_pd(k.c2), f[2]);
        b1 = _mm256_mul_pd(_mm256_set1_pd(k.c6), f[2]);
        if constexpr (N > 6) {
            b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_set1_pd(k.c6), f[6]));
            b1 = _mm256_sub_pd(b1, _mm256_mul_pd(_mm256_set1_pd(k.c2), f[6]));
        }
    }
    if constexpr (N == 1) {
        for (int x = 0; x < 8; ++x) out[x] = f0;
        return;
    }
    __m256d o0 = _mm256_mul_pd(_mm256_set1_pd(k.c1), f1);
    __m256d o1 = _mm256_mul_pd(_mm256_set1_pd(k.c3), f1);
    __m256d o2 = _mm256_mul_pd(_mm256_set1_pd(k.c5), f1);
    __m256d o3 = _mm256_mul_pd(_mm256_set1_pd(k.c7), f1);
    if constexpr (N > 3) {
        o0 = _mm256_add_pd(o0, _mm256_mul_pd(_mm256_set1_pd(k.c3), f[3]));
        o1 = _mm256_sub_pd(o1, _mm256_mul_pd(_mm256_set1_pd(k.c7), f[3]));
        o2 = _mm256_sub_pd(o2, _mm256_mul_pd(_mm256_set1_pd(k.c1), f[3]));
        o3 = _mm256_sub_pd(o3, _mm256_mul_pd(_mm256_set1_pd(k.c5), f[3]));
    }
    if constexpr (N > 5) {
        o0 = _mm256_add_pd(o0, _mm256_mul_pd(_mm256_set1_pd(k.c5), f[5]));
        o1 = _mm256_sub_pd(o1, _mm256_mul_pd(_mm256_set1_pd(k.c1), f[5]));
        o2 = _mm256_add_pd(o2, _mm256_mul_pd(_mm256_set1_pd(k.c7), f[5]));
        o3 = _mm256_add_pd(o3, _mm256_mul_pd(_mm256_set1_pd(k.c3), f[5]));
    }
    if constexpr (N > 7) {
        o0 = _mm256_add_pd(o0, _mm256_mul_pd(_mm256_set1_pd(k.c7), f[7]));
        o1 = _mm256_sub_pd(o1, _mm256_mul_pd(_mm256_set1_pd(k.c5), f[7]));
        o2 = _mm256_add_pd(o2, _mm256_mul_pd(_mm256_set1_pd(k.c3), f[7]));
        o3 = _mm256_sub_pd(o3, _mm256_mul_pd(_mm256_set1_pd(k.c1), f[7]));
    }
    const __m256d e0 = _mm256_add_pd(a0, b0), e3 = _mm256_sub_pd(a0, b0);
    const __m256d e1 = _mm256_add_pd(a1, b1), e2 = _mm256_sub_pd(a1, b1);
    out[0] = _mm256_add_pd(e0, o0);
    out[7] = _mm256_sub_pd(e0, o0);
    out[1] = _mm256_add_pd(e1, o1);
    out[6] = _mm256_sub_pd(e1, o1);
    out[2] = _mm256_add_pd(e2, o2);
    out[5] = _mm256_sub_pd(e2, o2);
    out[3] = _mm256_add_pd(e3, o3);
    out[4] = _mm256_sub_pd(e3, o3);
}

template <int N>
M4VDEC_AVX inline void TransformOf(int n, const __m256d* f, __m256d* out) {
    if constexpr (N > 1) {
        if (n < N) {
            TransformOf<N - 1>(n, f, out);
            return;
        }
    }
    Transform1d<N>(f, out);
}

// Inputs u = 0..7 of four rows as (row 0, 1, 2, 3) lanes of doubles.
M4VDEC_AVX inline void RowInputs(const __m128i r[4], __m256d f[8]) {
    const __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i c = _mm_unpackhi_epi16(r[0], r[1]), d = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i pairs[4] = {_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b), _mm_unpacklo_epi32(c, d),
                              _mm_unpackhi_epi32(c, d)};
    for (int p = 0; p < 4; ++p) {
        f[2 * p] = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(pairs[p]));
        f[2 * p + 1] = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_srli_si128(pairs[p], 8)));
    }
}

// out[k] = lane k of a, b, c, d.
M4VDEC_AVX inline void Transpose4(__m256d a, __m256d b, __m256d c, __m256d d, __m256d* out) {
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// floor(r / 8 + 1/2) of four lanes as int32.
M4VDEC_AVX inline __m128i Round4(__m256d r) {
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(0.125)), _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(_mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

}  // namespace

M4VDEC_AVX void InverseTransformAvx(const int16_t coeffs[64], int support, int16_t out[64]) {
    // Columns at or past the support are masked off, never used.
    const __m128i keep = support >= 8   ? _mm_set1_epi16(-1)
                         : support >= 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                        : _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
    const int rows = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    __m128i in[8];
    int used = 0;
    for (int v = 0; v < 8; ++v) {
        in[v] = v < rows ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v)), keep)
                         : _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(in[v], _mm_setzero_si128())) != 0xFFFF) used = v + 1;
    }
    if (used == 0) {
        for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
        return;
    }
    // columns[v][X]: row-pass values of row v, columns 4X .. 4X + 3.
    __m256d columns[8][2];
    // Whole rows: the cost of their zero terms is lower than that of
    // branches on each block's lengths.
    for (int g = 0; g < used; g += 4) {
        __m256d f[8], r[8];
        RowInputs(in + g, f);
        Transform1d<8>(f, r);
        Transpose4(r[0], r[1], r[2], r[3], f);
        Transpose4(r[4], r[5], r[6], r[7], f + 4);
        for (int k = 0; k < 4; ++k) {
            columns[g + k][0] = f[k];
            columns[g + k][1] = f[4 + k];
        }
    }
    __m128i rounded[8][2];
    for (int X = 0; X < 2; ++X) {
        __m256d f[8], r[8];
        for (int v = 0; v < used; ++v) f[v] = columns[v][X];
        TransformOf<8>(used, f, r);
        for (int y = 0; y < 8; ++y) rounded[y][X] = Round4(r[y]);
    }
    for (int y = 0; y < 8; ++y)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packs_epi32(rounded[y][0], rounded[y][1]));
}

}  // namespace m4v

#endif
