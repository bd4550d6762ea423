// SSE2 variant of the unclamped affine warping, eight samples of a row at a
// time. A row segment starting at numerator c = A 2^shift + a (0 <= a <
// 2^shift) has, at lane k with k perI = P[k] 2^shift + p[k], the position
// F = A + P[k] + (a + p[k] >= 2^shift), so positions need only 32-bit lanes.
// The four reference samples of each position are fetched one position at a
// time; the interpolation (s - rx) a + rx b per row stays below 2^12, and
// the weighted sum of the two rows below 2^16.
#include "kit/x86/WarpX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

inline uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes a b c d: the samples at (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
M4VDEC_SSE2 inline __m128i Fetch(const uint8_t* ref, std::ptrdiff_t step, int32_t x, int32_t y) {
    const uint8_t* p = ref + y * step + x;
    return _mm_cvtsi32_si128(static_cast<int>(Load16(p) | (Load16(p + step) << 16)));
}

// Per lane k of a group of eight: k perI = quotient[k] 2^shift + remainder[k].
struct LaneSteps {
    alignas(16) int32_t quotient[8];
    alignas(16) int32_t remainder[8];
};

void SetLaneSteps(int64_t perI, int shift, int lanes, LaneSteps& steps) {
    const int64_t mask = (int64_t{1} << shift) - 1;
    for (int k = 0; k < 8; ++k) {
        const int64_t d = k < lanes ? k * perI : 0;
        steps.quotient[k] = static_cast<int32_t>(d >> shift);
        steps.remainder[k] = static_cast<int32_t>(d & mask);
    }
}

// Positions of four lanes from the segment's A and a (broadcast).
M4VDEC_SSE2 inline __m128i Positions(__m128i whole, __m128i fraction, const int32_t* quotient,
                                     const int32_t* remainder, __m128i mask) {
    const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(quotient));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(remainder));
    const __m128i carry = _mm_cmpgt_epi32(_mm_add_epi32(fraction, r), mask);
    return _mm_sub_epi32(_mm_add_epi32(whole, q), carry);
}

// Four interpolated samples (int32 lanes) from the fetched samples (bytes a
// b c d of each lane: row 0 left, right; row 1 left, right) and the weights.
M4VDEC_SSE2 inline __m128i Interpolate(__m128i fetched, __m128i left, __m128i right, __m128i rows, __m128i rounding,
                                       __m128i shift) {
    const __m128i ac = _mm_and_si128(fetched, _mm_set1_epi16(0xFF));
    const __m128i bd = _mm_srli_epi16(fetched, 8);
    const __m128i h = _mm_add_epi16(_mm_mullo_epi16(ac, left), _mm_mullo_epi16(bd, right));
    return _mm_srl_epi32(_mm_add_epi32(_mm_madd_epi16(h, rows), rounding), shift);
}

template <int kPlanes>
M4VDEC_SSE2 void WarpRows(const AffinePlanes& planes, const AffineBlock& b) {
    const int shift = b.shift;
    const int64_t fraction = (int64_t{1} << shift) - 1;
    const int s = 1 << b.bits;
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(fraction));
    const __m128i sampleMask = _mm_set1_epi32(s - 1);
    const __m128i sWords = _mm_set1_epi16(static_cast<int16_t>(s));
    const __m128i sLow = _mm_set1_epi32(s);
    const __m128i rounding = _mm_set1_epi32(b.roundingTerm);
    const __m128i bits = _mm_cvtsi32_si128(b.bits);
    const __m128i outShift = _mm_cvtsi32_si128(2 * b.bits);
    const __m128i origin = _mm_set_epi32(0, 0, b.refY, b.refX);
    const __m128i refX = _mm_shuffle_epi32(origin, 0), refY = _mm_shuffle_epi32(origin, 0x55);
    LaneSteps fSteps, gSteps;
    SetLaneSteps(b.f.perI, shift, b.width, fSteps);
    SetLaneSteps(b.g.perI, shift, b.width, gSteps);
    for (int j = 0; j < b.height; ++j) {
        const int64_t fRow = b.f.start + j * b.f.perJ, gRow = b.g.start + j * b.g.perJ;
        for (int i = 0; i < b.width; i += 8) {
            const int64_t fc = fRow + i * b.f.perI, gc = gRow + i * b.g.perI;
            const int lanes = b.width - i < 8 ? b.width - i : 8;
            const __m128i fWhole = _mm_set1_epi32(static_cast<int32_t>(fc >> shift));
            const __m128i fFraction = _mm_set1_epi32(static_cast<int32_t>(fc & fraction));
            const __m128i gWhole = _mm_set1_epi32(static_cast<int32_t>(gc >> shift));
            const __m128i gFraction = _mm_set1_epi32(static_cast<int32_t>(gc & fraction));
            alignas(16) int32_t xs[8], ys[8];
            __m128i left[2], right[2], rows[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i F =
                    Positions(fWhole, fFraction, fSteps.quotient + 4 * h, fSteps.remainder + 4 * h, mask);
                const __m128i G =
                    Positions(gWhole, gFraction, gSteps.quotient + 4 * h, gSteps.remainder + 4 * h, mask);
                _mm_store_si128(reinterpret_cast<__m128i*>(xs + 4 * h), _mm_sub_epi32(_mm_sra_epi32(F, bits), refX));
                _mm_store_si128(reinterpret_cast<__m128i*>(ys + 4 * h), _mm_sub_epi32(_mm_sra_epi32(G, bits), refY));
                // Words (rx, rx) and (s - rx, s - rx) per lane; (s - ry, ry).
                const __m128i rx = _mm_and_si128(F, sampleMask);
                const __m128i ry = _mm_and_si128(G, sampleMask);
                right[h] = _mm_or_si128(rx, _mm_slli_epi32(rx, 16));
                left[h] = _mm_sub_epi16(sWords, right[h]);
                rows[h] = _mm_or_si128(_mm_sub_epi32(sLow, ry), _mm_slli_epi32(ry, 16));
            }
            for (int k = 0; k < kPlanes; ++k) {
                const uint8_t* ref = planes.ref[k];
                const std::ptrdiff_t step = planes.refStep[k];
                __m128i fetched[2];
                if (lanes == 8) {
                    for (int h = 0; h < 2; ++h) {
                        const int32_t* x = xs + 4 * h;
                        const int32_t* y = ys + 4 * h;
                        fetched[h] = _mm_unpacklo_epi64(
                            _mm_unpacklo_epi32(Fetch(ref, step, x[0], y[0]), Fetch(ref, step, x[1], y[1])),
                            _mm_unpacklo_epi32(Fetch(ref, step, x[2], y[2]), Fetch(ref, step, x[3], y[3])));
                    }
                } else {
                    alignas(16) uint32_t partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                    for (int n = 0; n < lanes; ++n) {
                        const uint8_t* p = ref + ys[n] * step + xs[n];
                        partial[n] = Load16(p) | (Load16(p + step) << 16);
                    }
                    fetched[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
                    fetched[1] = _mm_load_si128(reinterpret_cast<const __m128i*>(partial + 4));
                }
                const __m128i low = Interpolate(fetched[0], left[0], right[0], rows[0], rounding, outShift);
                const __m128i high = Interpolate(fetched[1], left[1], right[1], rows[1], rounding, outShift);
                const __m128i packed = _mm_packs_epi32(low, high);
                uint8_t* dst = planes.dst[k] + static_cast<std::ptrdiff_t>(j) * planes.dstStep[k] + i;
                const __m128i bytes = _mm_packus_epi16(packed, packed);
                if (lanes == 8) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
                } else {
                    alignas(16) uint8_t out[16];
                    _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
                    std::memcpy(dst, out, static_cast<size_t>(lanes));
                }
            }
        }
    }
}

}  // namespace

M4VDEC_SSE2 void WarpAffineSse2(const AffinePlanes& planes, const AffineBlock& block) {
    if (planes.count == 2)
        WarpRows<2>(planes, block);
    else
        WarpRows<1>(planes, block);
}

}  // namespace m4v

#endif
