// SSSE3 variant of the unclamped affine warping, eight samples at a time,
// positions found as in the SSE2 variant. Where the eight samples come from
// one pair of reference rows and span at most 16 bytes of them (zooms,
// shears and slight rotations: the usual GMC trajectories), one load per
// row and a byte shuffle fetch them; otherwise they are fetched one at a
// time. (s - rx) a + rx b stays below 2^12 and the weighted sum of the two
// rows below 2^16, so 16-bit lanes hold every value.
#include "kit/x86/WarpX86.h"

#if defined(M4VDEC_KIT_X86)
#include <tmmintrin.h>

#include <cstddef>
#include <cstring>

#define M4VDEC_SSSE3 __attribute__((target("ssse3")))

namespace m4v {
namespace {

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
M4VDEC_SSSE3 inline __m128i Positions(__m128i whole, __m128i fraction, const int32_t* quotient,
                                      const int32_t* remainder, __m128i mask) {
    const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(quotient));
    const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(remainder));
    const __m128i carry = _mm_cmpgt_epi32(_mm_add_epi32(fraction, r), mask);
    return _mm_sub_epi32(_mm_add_epi32(whole, q), carry);
}

// Byte pairs (row[x], row[x + 1]) of lanes 0..7, from rows y (top) and y
// + 1 (bottom) of the plane.
M4VDEC_SSSE3 inline void FetchPairs(const uint8_t* ref, std::ptrdiff_t step, const int32_t* xs, const int32_t* ys,
                                    int lanes, bool together, __m128i pairIndex, __m128i* top, __m128i* bottom) {
    if (together) {
        const uint8_t* row = ref + ys[0] * step + xs[0];
        *top = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), pairIndex);
        *bottom = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + step)), pairIndex);
        return;
    }
    alignas(16) uint8_t pairs[2][16] = {};
    for (int n = 0; n < lanes; ++n) {
        const uint8_t* p = ref + ys[n] * step + xs[n];
        std::memcpy(pairs[0] + 2 * n, p, 2);
        std::memcpy(pairs[1] + 2 * n, p + step, 2);
    }
    *top = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs[0]));
    *bottom = _mm_load_si128(reinterpret_cast<const __m128i*>(pairs[1]));
}

// Reference samples at positions F, G of eight lanes (int32, two vectors
// each) relative to the reference's first sample.
M4VDEC_SSSE3 inline void StoreSamplePositions(const __m128i (&F)[2], const __m128i (&G)[2], __m128i bits,
                                              __m128i refX, __m128i refY, int32_t* xs, int32_t* ys) {
    for (int h = 0; h < 2; ++h) {
        _mm_store_si128(reinterpret_cast<__m128i*>(xs + 4 * h), _mm_sub_epi32(_mm_sra_epi32(F[h], bits), refX));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys + 4 * h), _mm_sub_epi32(_mm_sra_epi32(G[h], bits), refY));
    }
}

template <int kPlanes>
M4VDEC_SSSE3 void WarpRows(const AffinePlanes& planes, const AffineBlock& b) {
    const int shift = b.shift;
    const int64_t fraction = (int64_t{1} << shift) - 1;
    const int s = 1 << b.bits;
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(fraction));
    const __m128i sampleMask = _mm_set1_epi32(s - 1);
    const __m128i sWords = _mm_set1_epi16(static_cast<int16_t>(s));
    const __m128i rounding = _mm_set1_epi16(static_cast<int16_t>(b.roundingTerm));
    const __m128i bits = _mm_cvtsi32_si128(b.bits);
    const __m128i outShift = _mm_cvtsi32_si128(2 * b.bits);
    const __m128i refX = _mm_set1_epi32(b.refX), refY = _mm_set1_epi32(b.refY);
    const __m128i ones = _mm_set1_epi16(0x0100);
    LaneSteps fSteps, gSteps;
    SetLaneSteps(b.f.perI, shift, b.width, fSteps);
    SetLaneSteps(b.g.perI, shift, b.width, gSteps);
    for (int j = 0; j < b.height; ++j) {
        const int64_t fRow = b.f.start + j * b.f.perJ, gRow = b.g.start + j * b.g.perJ;
        for (int i = 0; i < b.width; i += 8) {
            const int64_t fc = fRow + i * b.f.perI, gc = gRow + i * b.g.perI;
            const int lanes = b.width - i < 8 ? b.width - i : 8;
            const __m128i fWhole = _mm_set1_epi32(static_cast<int32_t>(fc >> shift));
            const __m128i fPart = _mm_set1_epi32(static_cast<int32_t>(fc & fraction));
            const __m128i gWhole = _mm_set1_epi32(static_cast<int32_t>(gc >> shift));
            const __m128i gPart = _mm_set1_epi32(static_cast<int32_t>(gc & fraction));
            __m128i F[2], G[2];
            for (int h = 0; h < 2; ++h) {
                F[h] = Positions(fWhole, fPart, fSteps.quotient + 4 * h, fSteps.remainder + 4 * h, mask);
                G[h] = Positions(gWhole, gPart, gSteps.quotient + 4 * h, gSteps.remainder + 4 * h, mask);
            }
            alignas(16) int32_t xs[8], ys[8];
            StoreSamplePositions(F, G, bits, refX, refY, xs, ys);
            // Byte weights (s - rx, rx) and word weights s - ry, ry per lane.
            const __m128i rx = _mm_packs_epi32(_mm_and_si128(F[0], sampleMask), _mm_and_si128(F[1], sampleMask));
            const __m128i ry = _mm_packs_epi32(_mm_and_si128(G[0], sampleMask), _mm_and_si128(G[1], sampleMask));
            const __m128i across = _mm_or_si128(_mm_sub_epi16(sWords, rx), _mm_slli_epi16(rx, 8));
            const __m128i upper = _mm_sub_epi16(sWords, ry);
            // Positions are monotonic along the row: one reference row, and
            // increasing positions within one 16-byte load inside the
            // reference.
            const bool together = lanes == 8 && ys[7] == ys[0] && xs[7] >= xs[0] && xs[7] - xs[0] <= 14 &&
                                  xs[0] + 16 <= b.refWidth;
            __m128i pairIndex = _mm_setzero_si128();
            if (together) {
                const __m128i first = _mm_set1_epi32(xs[0]);
                const __m128i offsets =
                    _mm_packs_epi32(_mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(xs)), first),
                                    _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(xs + 4)), first));
                pairIndex = _mm_add_epi16(_mm_or_si128(offsets, _mm_slli_epi16(offsets, 8)), ones);
            }
            for (int k = 0; k < kPlanes; ++k) {
                __m128i top, bottom;
                FetchPairs(planes.ref[k], planes.refStep[k], xs, ys, lanes, together, pairIndex, &top, &bottom);
                top = _mm_maddubs_epi16(top, across);
                bottom = _mm_maddubs_epi16(bottom, across);
                const __m128i sum =
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, upper), _mm_mullo_epi16(bottom, ry)), rounding);
                const __m128i bytes = _mm_packus_epi16(_mm_srl_epi16(sum, outShift), _mm_setzero_si128());
                uint8_t* dst = planes.dst[k] + static_cast<std::ptrdiff_t>(j) * planes.dstStep[k] + i;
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

M4VDEC_SSSE3 void WarpAffineSsse3(const AffinePlanes& planes, const AffineBlock& block) {
    if (planes.count == 2)
        WarpRows<2>(planes, block);
    else
        WarpRows<1>(planes, block);
}

}  // namespace m4v

#endif
