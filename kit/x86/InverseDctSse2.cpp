// SSE2 variants of the rounded inverse DCT (the portable variant's double
// arithmetic, two rows or two columns per vector; zero inputs are dropped
// only where their terms are exact zeros, as in the portable variant) and
// of the residual addition.
#include "kit/InverseDctTable.h"
#include "kit/x86/InverseDctX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include <cstddef>

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// The portable variant's 8-point transform of the first N inputs (the rest
// are zero), on two lanes at once.
template <int N>
M4VDEC_SSE2 inline void Transform1d(const __m128d* f, __m128d* out) {
    const InverseDctBasis& k = kInverseDctBasis;
    const __m128d zero = _mm_setzero_pd();
    const __m128d f0 = f[0];
    const __m128d f1 = N > 1 ? f[1] : zero;
    __m128d a0 = f0, a1 = f0;
    if constexpr (N > 4) {
        a0 = _mm_add_pd(f0, f[4]);
        a1 = _mm_sub_pd(f0, f[4]);
    }
    __m128d b0 = zero, b1 = zero;
    if constexpr (N > 2) {
        b0 = _mm_mul_pd(_mm_set1_pd(k.c2), f[2]);
        b1 = _mm_mul_pd(_mm_set1_pd(k.c6), f[2]);
        if constexpr (N > 6) {
            b0 = _mm_add_pd(b0, _mm_mul_pd(_mm_set1_pd(k.c6), f[6]));
            b1 = _mm_sub_pd(b1, _mm_mul_pd(_mm_set1_pd(k.c2), f[6]));
        }
    }
    __m128d o0 = _mm_mul_pd(_mm_set1_pd(k.c1), f1);
    __m128d o1 = _mm_mul_pd(_mm_set1_pd(k.c3), f1);
    __m128d o2 = _mm_mul_pd(_mm_set1_pd(k.c5), f1);
    __m128d o3 = _mm_mul_pd(_mm_set1_pd(k.c7), f1);
    if constexpr (N > 3) {
        o0 = _mm_add_pd(o0, _mm_mul_pd(_mm_set1_pd(k.c3), f[3]));
        o1 = _mm_sub_pd(o1, _mm_mul_pd(_mm_set1_pd(k.c7), f[3]));
        o2 = _mm_sub_pd(o2, _mm_mul_pd(_mm_set1_pd(k.c1), f[3]));
        o3 = _mm_sub_pd(o3, _mm_mul_pd(_mm_set1_pd(k.c5), f[3]));
    }
    if constexpr (N > 5) {
        o0 = _mm_add_pd(o0, _mm_mul_pd(_mm_set1_pd(k.c5), f[5]));
        o1 = _mm_sub_pd(o1, _mm_mul_pd(_mm_set1_pd(k.c1), f[5]));
        o2 = _mm_add_pd(o2, _mm_mul_pd(_mm_set1_pd(k.c7), f[5]));
        o3 = _mm_add_pd(o3, _mm_mul_pd(_mm_set1_pd(k.c3), f[5]));
    }
    if constexpr (N > 7) {
        o0 = _mm_add_pd(o0, _mm_mul_pd(_mm_set1_pd(k.c7), f[7]));
        o1 = _mm_sub_pd(o1, _mm_mul_pd(_mm_set1_pd(k.c5), f[7]));
        o2 = _mm_add_pd(o2, _mm_mul_pd(_mm_set1_pd(k.c3), f[7]));
        o3 = _mm_sub_pd(o3, _mm_mul_pd(_mm_set1_pd(k.c1), f[7]));
    }
    const __m128d e0 = _mm_add_pd(a0, b0), e3 = _mm_sub_pd(a0, b0);
    const __m128d e1 = _mm_add_pd(a1, b1), e2 = _mm_sub_pd(a1, b1);
    out[0] = _mm_add_pd(e0, o0);
    out[7] = _mm_sub_pd(e0, o0);
    out[1] = _mm_add_pd(e1, o1);
    out[6] = _mm_sub_pd(e1, o1);
    out[2] = _mm_add_pd(e2, o2);
    out[5] = _mm_sub_pd(e2, o2);
    out[3] = _mm_add_pd(e3, o3);
    out[4] = _mm_sub_pd(e3, o3);
}

// Inputs u = 0..7 of rows v and v + 1 (int32 lanes), as (row v, row v + 1)
// pairs of doubles.
M4VDEC_SSE2 inline void RowPairInputs(__m128i top, __m128i bottom, __m128d f[8]) {
    const __m128i t03 = _mm_srai_epi32(_mm_unpacklo_epi16(top, top), 16);
    const __m128i t47 = _mm_srai_epi32(_mm_unpackhi_epi16(top, top), 16);
    const __m128i b03 = _mm_srai_epi32(_mm_unpacklo_epi16(bottom, bottom), 16);
    const __m128i b47 = _mm_srai_epi32(_mm_unpackhi_epi16(bottom, bottom), 16);
    const __m128i p01 = _mm_unpacklo_epi32(t03, b03), p23 = _mm_unpackhi_epi32(t03, b03);
    const __m128i p45 = _mm_unpacklo_epi32(t47, b47), p67 = _mm_unpackhi_epi32(t47, b47);
    f[0] = _mm_cvtepi32_pd(p01);
    f[1] = _mm_cvtepi32_pd(_mm_srli_si128(p01, 8));
    f[2] = _mm_cvtepi32_pd(p23);
    f[3] = _mm_cvtepi32_pd(_mm_srli_si128(p23, 8));
    f[4] = _mm_cvtepi32_pd(p45);
    f[5] = _mm_cvtepi32_pd(_mm_srli_si128(p45, 8));
    f[6] = _mm_cvtepi32_pd(p67);
    f[7] = _mm_cvtepi32_pd(_mm_srli_si128(p67, 8));
}

// floor(r / 8 + 1/2) of both lanes, in the low two int32 lanes. The
// truncating conversion is exact for the transform's range; one is taken
// off where it rounded upwards (negative values with a fraction).
M4VDEC_SSE2 inline __m128i RoundPair(__m128d r) {
    const __m128d v = _mm_add_pd(_mm_mul_pd(r, _mm_set1_pd(0.125)), _mm_set1_pd(0.5));
    const __m128i t = _mm_cvttpd_epi32(v);
    const __m128i above = _mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), v));
    return _mm_add_epi32(t, _mm_shuffle_epi32(above, _MM_SHUFFLE(3, 3, 2, 0)));
}

// columns[v][p] holds (row-pass value of row v, column 2p; of column 2p + 1)
// for the first N rows; writes the rounded results saturated to int16.
template <int N>
M4VDEC_SSE2 void ColumnPass(const __m128d columns[8][4], int16_t out[64]) {
    __m128i rounded[8][4];
    for (int p = 0; p < 4; ++p) {
        __m128d in[8], result[8];
        for (int v = 0; v < N; ++v) in[v] = columns[v][p];
        Transform1d<N>(in, result);
        for (int y = 0; y < 8; ++y) rounded[y][p] = RoundPair(result[y]);
    }
    for (int y = 0; y < 8; ++y) {
        const __m128i left = _mm_unpacklo_epi64(rounded[y][0], rounded[y][1]);
        const __m128i right = _mm_unpacklo_epi64(rounded[y][2], rounded[y][3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packs_epi32(left, right));
    }
}

}  // namespace

M4VDEC_SSE2 void InverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]) {
    // Columns at or past the support are masked off, never used.
    const __m128i keep = support >= 8   ? _mm_set1_epi16(-1)
                         : support >= 4 ? _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1)
                                        : _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
    const int rows = support >= 8 ? 8 : (support >= 4 ? 4 : 2);
    __m128d columns[8][4];
    int used = 0;
    for (int v = 0; v < rows; v += 2) {
        const __m128i top = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v)), keep);
        const __m128i bottom =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * v + 8)), keep);
        const __m128i either = _mm_or_si128(top, bottom);
        __m128d f[8], r[8];
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(either, _mm_setzero_si128())) == 0xFFFF) {
            for (__m128d& value : r) value = _mm_setzero_pd();
        } else {
            // Whole rows: their zero terms cost less than a branch on each
            // pair's length.
            RowPairInputs(top, bottom, f);
            Transform1d<8>(f, r);
            used = v + 2;
        }
        for (int p = 0; p < 4; ++p) {
            columns[v][p] = _mm_unpacklo_pd(r[2 * p], r[2 * p + 1]);
            columns[v + 1][p] = _mm_unpackhi_pd(r[2 * p], r[2 * p + 1]);
        }
    }
    switch (used) {
        case 0:
            for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
            break;
        case 2: ColumnPass<2>(columns, out); break;
        case 4: ColumnPass<4>(columns, out); break;
        case 6: ColumnPass<6>(columns, out); break;
        default: ColumnPass<8>(columns, out); break;
    }
}

// clamp(dst + residual, 0, 255): the saturating 16-bit sum clamps to the
// same value as the exact one.
M4VDEC_SSE2 void AddResidualSse2(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep) {
    const auto* base = reinterpret_cast<const uint8_t*>(residual);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const uint8_t* values = base + static_cast<std::ptrdiff_t>(y) * residualStep;
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(_mm_adds_epi16(p, r), zero));
    }
}

M4VDEC_SSE2 void StorePixelsSse2(const int16_t values[64], uint8_t* dst, int dstStep) {
    for (int y = 0; y < 8; ++y) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8 * y));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(y) * dstStep),
                         _mm_packus_epi16(v, v));
    }
}

}  // namespace m4v

#endif
