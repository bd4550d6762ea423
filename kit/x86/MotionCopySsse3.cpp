// SSSE3 variant of the whole quarter-sample prediction of a block: the
// mirrored extension of each row is never built, each pair of filter taps
// is one byte shuffle of the row's samples (index tables with the mirroring
// folded in) and one byte multiply-add, the horizontal results stay in
// 16-bit lanes for the vertical stage, whose mirrored rows are just other
// rows. The filter is eight times (-1, 3, -6, 20, 20, -6, 3, -1), and (8 s +
// 128 - rnd) >> 8 equals (s + 16 - rnd) >> 5 for every integer s, as in the
// SSE2 stage.
#include "kit/x86/MotionCopyX86.h"

#if defined(M4VDEC_KIT_X86)
#include <tmmintrin.h>

#include <array>
#include <cstddef>

#include "kit/x86/QuarterPelTaps.h"

#define M4VDEC_SSSE3 __attribute__((target("ssse3")))

namespace m4v {
namespace {

using quarter_pel::kPairWeights;
using quarter_pel::kTaps16Left;
using quarter_pel::kTaps16Right;
using quarter_pel::kTaps8;
using quarter_pel::Mirror;
using quarter_pel::TapShuffles;

template <typename T>
M4VDEC_SSSE3 inline __m128i Load(const std::array<T, 16>& v) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v.data()));
}

// The clipped half-sample value from the filter sum over eight taps; for f
// = 1 and 3 averaged with the nearer sample (16-bit lanes).
M4VDEC_SSSE3 inline __m128i Finish(__m128i sum, __m128i nearer, int f, __m128i bias, __m128i roundUp) {
    const __m128i half = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(_mm_add_epi16(sum, bias), 5), _mm_setzero_si128()),
                                       _mm_set1_epi16(255));
    if (f == 2) return half;
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(half, nearer), roundUp), 1);
}

// Eight horizontal outputs from the row samples in v: tap pairs weighted by
// byte multiply-adds (each pair sum and the total stay within int16).
M4VDEC_SSSE3 inline __m128i InterpolateRow(__m128i v, const TapShuffles& s, int f, __m128i bias, __m128i roundUp) {
    __m128i sum = _mm_maddubs_epi16(_mm_shuffle_epi8(v, Load(s.pairs[0])), Load(kPairWeights[0]));
    for (int j = 1; j < 4; ++j)
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_shuffle_epi8(v, Load(s.pairs[j])), Load(kPairWeights[j])));
    const __m128i nearer = f == 2 ? sum : _mm_shuffle_epi8(v, Load(s.taps[f == 1 ? 3 : 4]));
    return Finish(sum, nearer, f, bias, roundUp);
}

inline const uint8_t* Row(const uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }
inline uint8_t* Row(uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }

// W samples of a row as bytes.
template <int W>
M4VDEC_SSSE3 inline __m128i LoadRow(const uint8_t* row) {
    if constexpr (W == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
}

template <int W>
M4VDEC_SSSE3 inline void StoreRow(uint8_t* row, __m128i bytes) {
    if constexpr (W == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), bytes);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), bytes);
}

// Horizontal stage of one area row (W + 1 samples read), as bytes.
template <int W>
M4VDEC_SSSE3 inline __m128i Horizontal(const uint8_t* row, int f, __m128i bias, __m128i roundUp) {
    if constexpr (W == 8) {
        const __m128i v = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), row[8], 4);
        const __m128i out = InterpolateRow(v, kTaps8, f, bias, roundUp);
        return _mm_packus_epi16(out, out);
    } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        // Samples 5..16 for the right half.
        const __m128i right = _mm_alignr_epi8(_mm_cvtsi32_si128(row[16]), v, 5);
        return _mm_packus_epi16(InterpolateRow(v, kTaps16Left, f, bias, roundUp),
                                InterpolateRow(right, kTaps16Right, f, bias, roundUp));
    }
}

// Eight vertical outputs from the eight tap rows (bytes; kHigh picks the
// high eight samples of each row rather than the low ones).
template <bool kHigh>
M4VDEC_SSSE3 inline __m128i Interleave(__m128i a, __m128i b) {
    return kHigh ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b);
}

template <bool kHigh>
M4VDEC_SSSE3 inline __m128i InterpolateColumn(const __m128i (&t)[8], int f, __m128i bias, __m128i roundUp) {
    __m128i sum = _mm_maddubs_epi16(Interleave<kHigh>(t[0], t[1]), Load(kPairWeights[0]));
    for (int j = 1; j < 4; ++j) {
        sum = _mm_add_epi16(sum,
                            _mm_maddubs_epi16(Interleave<kHigh>(t[2 * j], t[2 * j + 1]), Load(kPairWeights[j])));
    }
    const __m128i nearer = Interleave<kHigh>(f == 1 ? t[3] : t[4], _mm_setzero_si128());
    return Finish(sum, nearer, f, bias, roundUp);
}

template <int W, int H>
M4VDEC_SSSE3 void QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    const int fx = qp & 3, fy = qp >> 2;
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m128i roundUp = _mm_set1_epi16(static_cast<int16_t>(1 - rnd));
    // Area rows 0..H (the last only with a vertical fraction).
    __m128i area[H + 1];
    const int rows = H + (fy != 0 ? 1 : 0);
    for (int y = 0; y < rows; ++y)
        area[y] = fx == 0 ? LoadRow<W>(Row(ref, refStep, y)) : Horizontal<W>(Row(ref, refStep, y), fx, bias, roundUp);
    if (fy == 0) {
        for (int y = 0; y < H; ++y) StoreRow<W>(Row(dst, dstStep, y), area[y]);
        return;
    }
    for (int y = 0; y < H; ++y) {
        __m128i t[8];
        for (int k = 0; k < 8; ++k) t[k] = area[Mirror(y + k - 3, H + 1)];
        const __m128i low = InterpolateColumn<false>(t, fy, bias, roundUp);
        const __m128i high = W == 16 ? InterpolateColumn<true>(t, fy, bias, roundUp) : low;
        StoreRow<W>(Row(dst, dstStep, y), _mm_packus_epi16(low, high));
    }
}

}  // namespace

M4VDEC_SSSE3 void QuarterPelSsse3(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height,
                                  int qp, int rnd) {
    if (width == 8)
        QuarterPel<8, 8>(ref, refStep, dst, dstStep, qp, rnd);
    else if (height == 8)
        QuarterPel<16, 8>(ref, refStep, dst, dstStep, qp, rnd);
    else
        QuarterPel<16, 16>(ref, refStep, dst, dstStep, qp, rnd);
}

}  // namespace m4v

#endif
