// SSSE3 variant of the whole quarter-sample prediction of a block: the
// mirrored extension of each row is never built, each filter tap is one
// byte shuffle of the row's samples (index tables with the mirroring folded
// in), the horizontal results stay in 16-bit lanes for the vertical stage,
// whose mirrored rows are just other rows. The filter is eight times (-1, 3,
// -6, 20, 20, -6, 3, -1), and (8 s + 128 - rnd) >> 8 equals (s + 16 - rnd)
// >> 5 for every integer s, as in the SSE2 stage.
#include "kit/MotionCopyVariants.h"

#if defined(M4VDEC_KIT_X86)
#include <tmmintrin.h>

#include <array>
#include <cstddef>

#define M4VDEC_SSSE3 __attribute__((target("ssse3")))

namespace m4v {
namespace {

// Sample i of an area of n samples extended by mirroring: -1, -2, -3 give
// 0, 1, 2 and n, n + 1, n + 2 give n - 1, n - 2, n - 3.
constexpr int Mirror(int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); }

// Shuffles giving tap k (0..7) of eight outputs as 16-bit lanes: output i
// reads extended sample first + i + k - 3, mirrored into an area of n
// samples, found at byte (sample - base) of the shuffled register.
using TapShuffles = std::array<std::array<uint8_t, 16>, 8>;

constexpr TapShuffles MakeTapShuffles(int first, int n, int base) {
    TapShuffles t{};
    for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
            t[k][2 * i] = static_cast<uint8_t>(Mirror(first + i + k - 3, n) - base);
            t[k][2 * i + 1] = 0x80;  // zero high byte
        }
    }
    return t;
}

// Rows of 8 samples (area 9), and the two halves of rows of 16 (area 17;
// the right half reads from sample 5 on).
alignas(16) constexpr TapShuffles kTaps8 = MakeTapShuffles(0, 9, 0);
alignas(16) constexpr TapShuffles kTaps16Left = MakeTapShuffles(0, 17, 0);
alignas(16) constexpr TapShuffles kTaps16Right = MakeTapShuffles(8, 17, 5);

M4VDEC_SSSE3 inline __m128i Shuffle(__m128i v, const std::array<uint8_t, 16>& index) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(index.data())));
}

// The fractional-position-f value of eight outputs from their eight taps
// (16-bit lanes, samples 0..255): the clipped half-sample filter, for f = 1
// and 3 averaged with tap 3 or 4.
M4VDEC_SSSE3 inline __m128i Interpolate(const __m128i (&t)[8], int f, __m128i bias, __m128i roundUp) {
    const __m128i c20 = _mm_set1_epi16(20), c6 = _mm_set1_epi16(6), c3 = _mm_set1_epi16(3);
    const __m128i sum =
        _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(c20, _mm_add_epi16(t[3], t[4])),
                                    _mm_mullo_epi16(c3, _mm_add_epi16(t[1], t[6]))),
                      _mm_add_epi16(_mm_mullo_epi16(c6, _mm_add_epi16(t[2], t[5])), _mm_add_epi16(t[0], t[7])));
    const __m128i half = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(_mm_add_epi16(sum, bias), 5), _mm_setzero_si128()),
                                       _mm_set1_epi16(255));
    if (f == 2) return half;
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(half, f == 1 ? t[3] : t[4]), roundUp), 1);
}

inline const uint8_t* Row(const uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }
inline uint8_t* Row(uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }

// Samples of one row of W in 16-bit lanes (W / 8 vectors).
template <int W>
M4VDEC_SSSE3 inline void Widen(const uint8_t* row, __m128i* out) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (W == 8) {
        out[0] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        out[0] = _mm_unpacklo_epi8(v, zero);
        out[1] = _mm_unpackhi_epi8(v, zero);
    }
}

template <int W>
M4VDEC_SSSE3 inline void StoreRow(uint8_t* row, const __m128i* words) {
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(words[0], words[0]));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(words[0], words[1]));
    }
}

// Horizontal stage of one area row (W + 1 samples read).
template <int W>
M4VDEC_SSSE3 inline void Horizontal(const uint8_t* row, int f, __m128i bias, __m128i roundUp, __m128i* out) {
    __m128i t[8];
    if constexpr (W == 8) {
        const __m128i v = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), row[8], 4);
        for (int k = 0; k < 8; ++k) t[k] = Shuffle(v, kTaps8[k]);
        out[0] = Interpolate(t, f, bias, roundUp);
    } else {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        // Samples 5..16 for the right half.
        const __m128i right = _mm_alignr_epi8(_mm_cvtsi32_si128(row[16]), v, 5);
        for (int k = 0; k < 8; ++k) t[k] = Shuffle(v, kTaps16Left[k]);
        out[0] = Interpolate(t, f, bias, roundUp);
        for (int k = 0; k < 8; ++k) t[k] = Shuffle(right, kTaps16Right[k]);
        out[1] = Interpolate(t, f, bias, roundUp);
    }
}

template <int W, int H>
M4VDEC_SSSE3 void QuarterPel(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    constexpr int kVectors = W / 8;
    const int fx = qp & 3, fy = qp >> 2;
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m128i roundUp = _mm_set1_epi16(static_cast<int16_t>(1 - rnd));
    // Area rows 0..H (the last only with a vertical fraction), in 16-bit lanes.
    __m128i area[H + 1][kVectors];
    const int rows = H + (fy != 0 ? 1 : 0);
    for (int y = 0; y < rows; ++y) {
        if (fx == 0)
            Widen<W>(Row(ref, refStep, y), area[y]);
        else
            Horizontal<W>(Row(ref, refStep, y), fx, bias, roundUp, area[y]);
    }
    if (fy == 0) {
        for (int y = 0; y < H; ++y) StoreRow<W>(Row(dst, dstStep, y), area[y]);
        return;
    }
    for (int y = 0; y < H; ++y) {
        __m128i out[kVectors];
        for (int h = 0; h < kVectors; ++h) {
            __m128i t[8];
            for (int k = 0; k < 8; ++k) t[k] = area[Mirror(y + k - 3, H + 1)][h];
            out[h] = Interpolate(t, fy, bias, roundUp);
        }
        StoreRow<W>(Row(dst, dstStep, y), out);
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
