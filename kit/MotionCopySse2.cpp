// SSE2 variant of the quarter-sample filter stage: sixteen outputs at a
// time in 16-bit lanes. The filter (-8, 24, -48, 160, 160, -48, 24, -8) is
// eight times (-1, 3, -6, 20, 20, -6, 3, -1), whose sums fit 16 bits, and
// (8 s + 128 - rnd) >> 8 equals (s + 16 - rnd) >> 5 for every integer s.
#include "kit/MotionCopyVariants.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// Filtered values of eight samples from their eight taps, in 16-bit lanes.
M4VDEC_SSE2 inline __m128i Filter8(const __m128i (&tap)[8], __m128i bias) {
    const __m128i c20 = _mm_set1_epi16(20), c6 = _mm_set1_epi16(6), c3 = _mm_set1_epi16(3);
    const __m128i sum = _mm_sub_epi16(
        _mm_add_epi16(_mm_mullo_epi16(c20, _mm_add_epi16(tap[3], tap[4])),
                      _mm_mullo_epi16(c3, _mm_add_epi16(tap[1], tap[6]))),
        _mm_add_epi16(_mm_mullo_epi16(c6, _mm_add_epi16(tap[2], tap[5])), _mm_add_epi16(tap[0], tap[7])));
    return _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
}

// (a + b + 1 - rnd) >> 1: the rounded-up average, less the odd sums' carry
// when rounding down (roundDown holds rnd in every byte).
M4VDEC_SSE2 inline __m128i AverageBytes(__m128i a, __m128i b, __m128i roundDown) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), roundDown));
}

template <int Stride, int F>
M4VDEC_SSE2 void Stage(const uint8_t* in, int n, int rnd, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m128i roundDown = _mm_set1_epi8(static_cast<char>(rnd));
    constexpr int kNear = F == 1 ? 3 : 4;
    __m128i bytes[8], low[8], high[8];
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 8; ++k) {
            bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + k * Stride));
            low[k] = _mm_unpacklo_epi8(bytes[k], zero);
            high[k] = _mm_unpackhi_epi8(bytes[k], zero);
        }
        __m128i result = _mm_packus_epi16(Filter8(low, bias), Filter8(high, bias));
        if constexpr (F != 2) result = AverageBytes(result, bytes[kNear], roundDown);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            bytes[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i + k * Stride));
            low[k] = _mm_unpacklo_epi8(bytes[k], zero);
        }
        __m128i result = _mm_packus_epi16(Filter8(low, bias), zero);
        if constexpr (F != 2) result = AverageBytes(result, bytes[kNear], roundDown);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), result);
    }
    if (i < n) QuarterStagePortable(in + i, n - i, Stride, F, rnd, out + i);
}

template <int Stride>
M4VDEC_SSE2 void Stage(const uint8_t* in, int n, int f, int rnd, uint8_t* out) {
    if (f == 1)
        Stage<Stride, 1>(in, n, rnd, out);
    else if (f == 2)
        Stage<Stride, 2>(in, n, rnd, out);
    else
        Stage<Stride, 3>(in, n, rnd, out);
}

}  // namespace

M4VDEC_SSE2 void QuarterStageSse2(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out) {
    if (stride == 1)
        Stage<1>(in, n, f, rnd, out);
    else if (stride == 8)
        Stage<8>(in, n, f, rnd, out);
    else
        Stage<16>(in, n, f, rnd, out);
}

}  // namespace m4v

#endif
