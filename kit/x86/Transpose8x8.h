// An 8 x 8 transpose of 16-bit values in SSE2, shared by the x86 inverse
// DCTs.
#pragma once

#include "kit/CpuFeatures.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

namespace m4v {

// out[k] lane j = in[j] lane k.
__attribute__((target("sse2"))) inline void Transpose8x8(const __m128i (&in)[8], __m128i (&out)[8]) {
    // Interleaves neighbouring rows word by word: a0 holds lanes 0..3 of in[0] and in[1]
    // alternately, a1 lanes 4..7. All of in is read here, before out is first written, so both may
    // be the same array.
    const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
    const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
    const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
    const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
    // Joining word pairs gives four rows of two adjacent lanes per register: b1 is lane 2 of rows
    // 0..3, then their lane 3.
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    // b0 and b4 cover the same two lanes for rows 0..3 and 4..7, so their low halves make out[0]
    // and their high halves out[1].
    out[0] = _mm_unpacklo_epi64(b0, b4);
    out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5);
    out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6);
    out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7);
    out[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace m4v

#endif
