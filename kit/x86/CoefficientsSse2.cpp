// SSE2 variant of the intra inverse quantisation (second method), eight
// coefficients per step in 16-bit lanes. Levels are first limited to
// +-(1024 / q + 1): every larger magnitude saturates anyway (2 q (1024 / q
// + 1) >= 2048), and the limited products stay below 2^12.
#include "kit/x86/CoefficientsX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {

M4VDEC_SSE2 void DequantiseIntraAcSse2(int16_t coeffs[64], int quant) {
    const int16_t dc = coeffs[0];
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(1024 / quant + 1));
    const __m128i negativeLimit = _mm_sub_epi16(zero, limit);
    const __m128i qmul = _mm_set1_epi16(static_cast<int16_t>(2 * quant));
    const __m128i qadd = _mm_set1_epi16(static_cast<int16_t>((quant - 1) | 1));
    const __m128i high = _mm_set1_epi16(2047);
    for (int i = 0; i < 64; i += 8) {
        auto* p = reinterpret_cast<__m128i*>(coeffs + i);
        const __m128i level = _mm_loadu_si128(p);
        const __m128i limited = _mm_max_epi16(_mm_min_epi16(level, limit), negativeLimit);
        const __m128i magnitude = _mm_max_epi16(limited, _mm_sub_epi16(zero, limited));
        const __m128i f = _mm_add_epi16(_mm_mullo_epi16(magnitude, qmul), qadd);
        // Negative values saturate at -2048, positive ones at 2047.
        const __m128i negative = _mm_cmpgt_epi16(zero, level);
        const __m128i bounded = _mm_min_epi16(f, _mm_sub_epi16(high, negative));
        const __m128i value = _mm_sub_epi16(_mm_xor_si128(bounded, negative), negative);
        _mm_storeu_si128(p, _mm_andnot_si128(_mm_cmpeq_epi16(level, zero), value));
    }
    coeffs[0] = dc;
}

}  // namespace m4v

#endif
