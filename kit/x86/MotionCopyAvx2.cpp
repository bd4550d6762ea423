// AVX2 variant of the whole quarter-sample prediction of a block, the SSSE3
// variant's arithmetic (kit/x86/MotionCopySsse3.cpp) on twice the samples:
// a row of 16 is filtered at once, its left half in the low 128-bit lane
// and its right half in the high one; rows of 8 two at a time, one per
// lane. The vertical stage of 16-wide blocks keeps each row's two halves in
// the low eight bytes of either lane, so that one byte interleave per tap
// pair serves all sixteen outputs. (8 s + 128 - rnd) >> 8 equals (s + 16 -
// rnd) >> 5 for every integer s, as in the other variants.
//
// Half-sample predictions: the diagonal position sums each reference row's
// horizontal pairs once and carries the sums to the next output row;
// residuals are added to 16-bit predictions, 16 samples per register.
#include "kit/x86/MotionCopyX86.h"

#if defined(M4VDEC_KIT_X86)
#include <immintrin.h>

#include <array>
#include <cstddef>

#include "kit/MotionCopy.h"
#include "kit/x86/QuarterPelTaps.h"

#define M4VDEC_AVX2 __attribute__((target("avx2")))

namespace m4v {
namespace {

using quarter_pel::kPairWeights;
using quarter_pel::kTaps16Left;
using quarter_pel::kTaps16Right;
using quarter_pel::kTaps8;
using quarter_pel::Mirror;
using quarter_pel::TapShuffles;

// The shuffles of two sets of eight outputs, one set per lane.
struct WideShuffles {
    std::array<std::array<uint8_t, 32>, 4> pairs;
    std::array<std::array<uint8_t, 32>, 2> nearer;  // tap 3 (f = 1), tap 4 (f = 3)
};

constexpr std::array<uint8_t, 32> Join(const std::array<uint8_t, 16>& low, const std::array<uint8_t, 16>& high) {
    std::array<uint8_t, 32> v{};
    for (int i = 0; i < 16; ++i) {
        v[i] = low[i];
        v[16 + i] = high[i];
    }
    return v;
}

constexpr WideShuffles Widen(const TapShuffles& low, const TapShuffles& high) {
    WideShuffles w{};
    for (int j = 0; j < 4; ++j) w.pairs[j] = Join(low.pairs[j], high.pairs[j]);
    w.nearer[0] = Join(low.taps[3], high.taps[3]);
    w.nearer[1] = Join(low.taps[4], high.taps[4]);
    return w;
}

alignas(32) constexpr WideShuffles kWide16 = Widen(kTaps16Left, kTaps16Right);
alignas(32) constexpr WideShuffles kWide8 = Widen(kTaps8, kTaps8);

alignas(32) constexpr std::array<std::array<int8_t, 32>, 4> kWideWeights = [] {
    std::array<std::array<int8_t, 32>, 4> w{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 32; ++i) w[j][i] = kPairWeights[j][i % 16];
    return w;
}();

template <typename T>
M4VDEC_AVX2 inline __m256i Load(const std::array<T, 32>& v) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v.data()));
}

// The clipped half-sample value from the filter sum; for f = 1 and 3
// averaged with the nearer sample (16-bit lanes).
M4VDEC_AVX2 inline __m256i Finish(__m256i sum, __m256i nearer, int f, __m256i bias, __m256i roundUp) {
    const __m256i half = _mm256_min_epi16(
        _mm256_max_epi16(_mm256_srai_epi16(_mm256_add_epi16(sum, bias), 5), _mm256_setzero_si256()),
        _mm256_set1_epi16(255));
    if (f == 2) return half;
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(half, nearer), roundUp), 1);
}

// Eight horizontal outputs per lane from the samples of that lane.
M4VDEC_AVX2 inline __m256i InterpolateRows(__m256i v, const WideShuffles& s, int f, __m256i bias, __m256i roundUp) {
    __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, Load(s.pairs[0])), Load(kWideWeights[0]));
    for (int j = 1; j < 4; ++j) {
        sum = _mm256_add_epi16(sum,
                               _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, Load(s.pairs[j])), Load(kWideWeights[j])));
    }
    const __m256i nearer = f == 2 ? sum : _mm256_shuffle_epi8(v, Load(s.nearer[f == 1 ? 0 : 1]));
    return Finish(sum, nearer, f, bias, roundUp);
}

inline const uint8_t* Row(const uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }
inline uint8_t* Row(uint8_t* p, int step, int y) { return p + static_cast<std::ptrdiff_t>(y) * step; }

// A row of 16 samples in the vertical stage's layout: samples 0..7 in the
// low eight bytes of the low lane, 8..15 in those of the high lane.
M4VDEC_AVX2 inline __m256i Spread(__m128i row) {
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(row), 0x50);
}

// The 16 bytes of a row in Spread's layout.
M4VDEC_AVX2 inline __m128i Gather(__m256i spread) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(spread, 0x08));
}

// Horizontal stage of one 16-wide area row (17 samples read), in Spread's
// layout.
M4VDEC_AVX2 inline __m256i Horizontal16(const uint8_t* row, int f, __m256i bias, __m256i roundUp) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    // Samples 5..16 for the right half.
    const __m128i right = _mm_alignr_epi8(_mm_cvtsi32_si128(row[16]), v, 5);
    const __m256i out = InterpolateRows(_mm256_inserti128_si256(_mm256_castsi128_si256(v), right, 1), kWide16, f,
                                        bias, roundUp);
    return _mm256_packus_epi16(out, out);
}

// Sixteen vertical outputs from the eight tap rows in Spread's layout.
M4VDEC_AVX2 inline __m128i Vertical16(const __m256i (&t)[8], int f, __m256i bias, __m256i roundUp) {
    __m256i sum = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t[0], t[1]), Load(kWideWeights[0]));
    for (int j = 1; j < 4; ++j) {
        sum = _mm256_add_epi16(
            sum, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(t[2 * j], t[2 * j + 1]), Load(kWideWeights[j])));
    }
    const __m256i nearer = _mm256_unpacklo_epi8(f == 1 ? t[3] : t[4], _mm256_setzero_si256());
    const __m256i out = Finish(sum, nearer, f, bias, roundUp);
    return Gather(_mm256_packus_epi16(out, out));
}

template <int H>
M4VDEC_AVX2 void QuarterPel16(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    const int fx = qp & 3, fy = qp >> 2;
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m256i roundUp = _mm256_set1_epi16(static_cast<int16_t>(1 - rnd));
    if (fy == 0) {
        for (int y = 0; y < H; ++y) {
            const __m128i out = fx == 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row(ref, refStep, y)))
                                        : Gather(Horizontal16(Row(ref, refStep, y), fx, bias, roundUp));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Row(dst, dstStep, y)), out);
        }
        return;
    }
    // Area rows 0..H.
    __m256i area[H + 1];
    for (int y = 0; y <= H; ++y) {
        area[y] = fx == 0 ? Spread(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Row(ref, refStep, y))))
                          : Horizontal16(Row(ref, refStep, y), fx, bias, roundUp);
    }
    for (int y = 0; y < H; ++y) {
        __m256i t[8];
        for (int k = 0; k < 8; ++k) t[k] = area[Mirror(y + k - 3, H + 1)];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Row(dst, dstStep, y)), Vertical16(t, fy, bias, roundUp));
    }
}

// Rows y and y + 1 of an 8-wide area (nine samples each), one per lane;
// `second` false filters row y alone (in both lanes).
M4VDEC_AVX2 inline void Horizontal8(const uint8_t* row, int step, bool second, int f, __m256i bias, __m256i roundUp,
                                    __m128i* out) {
    const __m128i a = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), row[8], 4);
    __m128i b = a;
    if (second) {
        const uint8_t* next = row + step;
        b = _mm_insert_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(next)), next[8], 4);
    }
    const __m256i r = InterpolateRows(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), kWide8, f, bias,
                                      roundUp);
    const __m256i bytes = _mm256_packus_epi16(r, r);
    out[0] = _mm256_castsi256_si128(bytes);
    if (second) out[1] = _mm256_extracti128_si256(bytes, 1);
}

// Eight vertical outputs (16-bit lanes) from the eight tap rows (bytes).
M4VDEC_AVX2 inline __m128i Vertical8(const __m128i (&t)[8], int f, __m256i bias, __m256i roundUp) {
    const __m128i* w = reinterpret_cast<const __m128i*>(kWideWeights.data());
    __m128i sum = _mm_maddubs_epi16(_mm_unpacklo_epi8(t[0], t[1]), _mm_load_si128(w));
    for (int j = 1; j < 4; ++j) {
        sum = _mm_add_epi16(sum, _mm_maddubs_epi16(_mm_unpacklo_epi8(t[2 * j], t[2 * j + 1]), _mm_load_si128(w + 2 * j)));
    }
    const __m128i half = _mm_min_epi16(
        _mm_max_epi16(_mm_srai_epi16(_mm_add_epi16(sum, _mm256_castsi256_si128(bias)), 5), _mm_setzero_si128()),
        _mm_set1_epi16(255));
    if (f == 2) return half;
    const __m128i nearer = _mm_unpacklo_epi8(f == 1 ? t[3] : t[4], _mm_setzero_si128());
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(half, nearer), _mm256_castsi256_si128(roundUp)), 1);
}

M4VDEC_AVX2 void QuarterPel8(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int qp, int rnd) {
    const int fx = qp & 3, fy = qp >> 2;
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m256i roundUp = _mm256_set1_epi16(static_cast<int16_t>(1 - rnd));
    const int rows = fy != 0 ? 9 : 8;
    __m128i area[10];
    if (fx == 0) {
        for (int y = 0; y < rows; ++y) area[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row(ref, refStep, y)));
    } else {
        for (int y = 0; y < rows; y += 2)
            Horizontal8(Row(ref, refStep, y), refStep, y + 1 < rows, fx, bias, roundUp, area + y);
    }
    if (fy == 0) {
        for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(dst, dstStep, y)), area[y]);
        return;
    }
    for (int y = 0; y < 8; y += 2) {
        __m128i t[8], u[8];
        for (int k = 0; k < 8; ++k) {
            t[k] = area[Mirror(y + k - 3, 9)];
            u[k] = area[Mirror(y + k - 2, 9)];
        }
        const __m128i bytes = _mm_packus_epi16(Vertical8(t, fy, bias, roundUp), Vertical8(u, fy, bias, roundUp));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(dst, dstStep, y)), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row(dst, dstStep, y + 1)), _mm_srli_si128(bytes, 8));
    }
}

// (a + b + 1 - rnd) >> 1: the rounded-up average, less the odd sums' carry
// when rounding down (roundDown holds rnd in every byte).
M4VDEC_AVX2 inline __m128i AverageBytes(__m128i a, __m128i b, __m128i roundDown) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), roundDown));
}

// The average of kRoundingLavc: `lowered` less 1 (saturating), then the
// rounded-up average.
M4VDEC_AVX2 inline __m128i AverageLavc(__m128i lowered, __m128i other) {
    return _mm_avg_epu8(_mm_subs_epu8(lowered, _mm_set1_epi8(1)), other);
}

template <int W>
M4VDEC_AVX2 inline __m128i LoadBytes(const uint8_t* p) {
    if constexpr (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// W samples as 16-bit lanes: eight in a 128-bit register, 16 in a 256-bit one.
template <int W>
struct Words;
template <>
struct Words<8> {
    using Type = __m128i;
    M4VDEC_AVX2 static __m128i Widen(__m128i bytes) { return _mm_cvtepu8_epi16(bytes); }
    M4VDEC_AVX2 static __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    // (a + b + bias) >> 2
    M4VDEC_AVX2 static __m128i Quarter(__m128i a, __m128i b, __m128i bias) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), bias), 2);
    }
    // clamp(v + residual, 0, 255) as bytes: the saturating 16-bit sum clamps
    // to the same value as the exact one.
    M4VDEC_AVX2 static __m128i AddResidual(__m128i v, const uint8_t* r) {
        const __m128i sum = _mm_adds_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
        return _mm_packus_epi16(sum, sum);
    }
    M4VDEC_AVX2 static __m128i Narrow(__m128i v) { return _mm_packus_epi16(v, v); }
};
template <>
struct Words<16> {
    using Type = __m256i;
    M4VDEC_AVX2 static __m256i Widen(__m128i bytes) { return _mm256_cvtepu8_epi16(bytes); }
    M4VDEC_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    M4VDEC_AVX2 static __m256i Quarter(__m256i a, __m256i b, __m256i bias) {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), bias), 2);
    }
    M4VDEC_AVX2 static __m128i Narrow(__m256i v) {
        return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    M4VDEC_AVX2 static __m128i AddResidual(__m256i v, const uint8_t* r) {
        return Narrow(_mm256_adds_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r))));
    }
};

template <int W>
M4VDEC_AVX2 inline void StoreBytes(uint8_t* p, __m128i v) {
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// a[i] + a[i + 1] of the W samples from a, as 16-bit lanes.
template <int W>
M4VDEC_AVX2 inline typename Words<W>::Type PairSums(const uint8_t* a) {
    return Words<W>::Add(Words<W>::Widen(LoadBytes<W>(a)), Words<W>::Widen(LoadBytes<W>(a + 1)));
}

template <int W, int H, int Hp>
M4VDEC_AVX2 void HalfPelRows(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int rnd,
                             const uint8_t* residual, int residualStep) {
    using V = Words<W>;
    const bool lavc = rnd == kRoundingLavc;
    if (lavc) rnd = 1;
    if constexpr (Hp == 3) {
        typename V::Type bias;
        if constexpr (W == 16)
            bias = _mm256_set1_epi16(static_cast<int16_t>(2 - rnd));
        else
            bias = _mm_set1_epi16(static_cast<int16_t>(2 - rnd));
        typename V::Type above = PairSums<W>(ref);
        for (int y = 0; y < H; ++y) {
            const typename V::Type below = PairSums<W>(Row(ref, refStep, y + 1));
            const typename V::Type prediction = V::Quarter(above, below, bias);
            StoreBytes<W>(Row(dst, dstStep, y), residual == nullptr ? V::Narrow(prediction) : V::AddResidual(prediction, residual + static_cast<std::ptrdiff_t>(y) * residualStep));
            above = below;
        }
        return;
    }
    const __m128i roundDown = _mm_set1_epi8(static_cast<char>(rnd));
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = Row(ref, refStep, y);
        __m128i prediction = LoadBytes<W>(a);
        if constexpr (Hp == 1) {
            const __m128i right = LoadBytes<W>(a + 1);
            prediction = lavc ? AverageLavc(prediction, right) : AverageBytes(prediction, right, roundDown);
        }
        if constexpr (Hp == 2) {
            const __m128i bottom = LoadBytes<W>(a + refStep);
            if (!lavc)
                prediction = AverageBytes(prediction, bottom, roundDown);
            else
                prediction = (y & 1) ? AverageLavc(prediction, bottom) : AverageLavc(bottom, prediction);
        }
        StoreBytes<W>(Row(dst, dstStep, y), residual == nullptr ? prediction : V::AddResidual(V::Widen(prediction), residual + static_cast<std::ptrdiff_t>(y) * residualStep));
    }
}

template <int W, int H>
M4VDEC_AVX2 void HalfPelBlock(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd,
                              const uint8_t* residual, int residualStep) {
    switch (hp) {
        case 0: HalfPelRows<W, H, 0>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        case 1: HalfPelRows<W, H, 1>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        case 2: HalfPelRows<W, H, 2>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        default: HalfPelRows<W, H, 3>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
    }
}

}  // namespace

M4VDEC_AVX2 void QuarterPelAvx2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height,
                                int qp, int rnd) {
    if (width == 8)
        QuarterPel8(ref, refStep, dst, dstStep, qp, rnd);
    else if (height == 8)
        QuarterPel16<8>(ref, refStep, dst, dstStep, qp, rnd);
    else
        QuarterPel16<16>(ref, refStep, dst, dstStep, qp, rnd);
}

M4VDEC_AVX2 void HalfPelAvx2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height,
                             int hp, int rnd, const int16_t* residual, int residualStep) {
    const auto* r = reinterpret_cast<const uint8_t*>(residual);
    if (width == 8 && height == 4)
        HalfPelBlock<8, 4>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else if (width == 8)
        HalfPelBlock<8, 8>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else if (height == 8)
        HalfPelBlock<16, 8>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else
        HalfPelBlock<16, 16>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
}

}  // namespace m4v

#endif
