// SSE2 variants of the half-sample predictions (whole rows, residuals added
// in 16-bit lanes) and of the quarter-sample filter stage (sixteen outputs
// at a time in 16-bit lanes). The filter (-8, 24, -48, 160, 160, -48, 24,
// -8) is eight times (-1, 3, -6, 20, 20, -6, 3, -1), whose sums fit 16 bits,
// and (8 s + 128 - rnd) >> 8 equals (s + 16 - rnd) >> 5 for every integer s.
// The B-VOP averages are byte averages rounded up, as the instruction is.
#include "kit/x86/MotionCopyX86.h"

#if defined(M4VDEC_KIT_X86)
#include <emmintrin.h>

#include <cstddef>

#include "kit/MotionCopy.h"
#include "kit/MotionCopyTable.h"

// Computes motion-compensated block predictions and in-place block averages with SSE2 byte and
// 16-bit lanes. The half-sample entry picks a kernel by block size, then by sample position, and
// each row is predicted, optionally summed with a residual row, and stored. The quarter-sample
// entry passes its filter stage as a function pointer to a shared driver, and that stage turns
// runs of samples into filtered outputs, leaving a short tail to portable code. Stride, fraction
// and block size become template arguments, so the inner loops carry no such tests. No state is
// kept between calls.
#define M4VDEC_SSE2 __attribute__((target("sse2")))

namespace m4v {
namespace {

// Filtered values of eight samples from their eight taps, in 16-bit lanes.
M4VDEC_SSE2 inline __m128i Filter8(const __m128i (&tap)[8], __m128i bias) {
    const __m128i c20 = _mm_set1_epi16(20), c6 = _mm_set1_epi16(6), c3 = _mm_set1_epi16(3);
    // With byte taps the sum lies between -14 * 255 = -3570 and 46 * 255 = 11730, so no 16-bit
    // step overflows.
    const __m128i sum = _mm_sub_epi16(
        _mm_add_epi16(_mm_mullo_epi16(c20, _mm_add_epi16(tap[3], tap[4])),
                      _mm_mullo_epi16(c3, _mm_add_epi16(tap[1], tap[6]))),
        _mm_add_epi16(_mm_mullo_epi16(c6, _mm_add_epi16(tap[2], tap[5])), _mm_add_epi16(tap[0], tap[7])));
    // The shift is arithmetic because the sum can be negative. The weights add to 32, so eight
    // taps of 100 give (3200 + 16) >> 5 = 100. The result is not clamped here; it can run from
    // -112 to 367, and the caller's unsigned pack clips it.
    return _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
}

// (a + b + 1 - rnd) >> 1: the rounded-up average, less the odd sums' carry
// when rounding down (roundDown holds rnd in every byte).
M4VDEC_SSE2 inline __m128i AverageBytes(__m128i a, __m128i b, __m128i roundDown) {
    // The lowest bit of a ^ b is set just when a + b is odd, the one case where the two roundings
    // differ. For 3 and 4 the average is 4, and with rnd 1 the masked bit 1 brings it to 3.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), roundDown));
}

// The average of kRoundingLavc: `lowered` less 1 (saturating), then the
// rounded-up average.
M4VDEC_SSE2 inline __m128i AverageLavc(__m128i lowered, __m128i other) {
    // For a lowered sample of at least 1 this equals (a + b) >> 1. A zero cannot go lower, so 0
    // and 3 give 2 rather than 1; that is why it matters which operand is lowered.
    return _mm_avg_epu8(_mm_subs_epu8(lowered, _mm_set1_epi8(1)), other);
}

// Output i is filtered from in[i + k * Stride] for k = 0..7, so the input must reach 7 * Stride
// samples beyond the last output's first tap.
template <int Stride, int F>
M4VDEC_SSE2 void Stage(const uint8_t* in, int n, int rnd, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rnd));
    const __m128i roundDown = _mm_set1_epi8(static_cast<char>(rnd));
    // The half-sample lies between taps 3 and 4; fraction 1 is nearer to tap 3, fraction 3 to tap
    // 4.
    constexpr int kNear = F == 1 ? 3 : 4;
    __m128i bytes[8], low[8], high[8];
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 8; ++k) {
            bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + k * Stride));
            low[k] = _mm_unpacklo_epi8(bytes[k], zero);
            high[k] = _mm_unpackhi_epi8(bytes[k], zero);
        }
        // Packing clips to 0..255 before the averaging below, so the average is taken from the
        // clipped half-sample value.
        __m128i result = _mm_packus_epi16(Filter8(low, bias), Filter8(high, bias));
        if constexpr (F != 2) result = AverageBytes(result, bytes[kNear], roundDown);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
    // Runs at most once, after the sixteens: n = 29 is done as 16, then 8, then 5 in the portable
    // tail.
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            bytes[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i + k * Stride));
            low[k] = _mm_unpacklo_epi8(bytes[k], zero);
        }
        __m128i result = _mm_packus_epi16(Filter8(low, bias), zero);
        if constexpr (F != 2) result = AverageBytes(result, bytes[kNear], roundDown);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), result);
    }
    // Fewer than eight outputs remain, and a vector load or store here would run past the
    // requested range.
    if (i < n) QuarterStagePortable(in + i, n - i, Stride, F, rnd, out + i);
}

// Turns the run-time fraction into a template argument. Whatever is not 1 or 2 is treated as 3, so
// a fraction of 0 must not come here.
template <int Stride>
M4VDEC_SSE2 void Stage(const uint8_t* in, int n, int f, int rnd, uint8_t* out) {
    if (f == 1)
        Stage<Stride, 1>(in, n, rnd, out);
    else if (f == 2)
        Stage<Stride, 2>(in, n, rnd, out);
    else
        Stage<Stride, 3>(in, n, rnd, out);
}

// One row of W (8 or 16) samples.
template <int W>
M4VDEC_SSE2 inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Writes exactly W bytes, leaving the samples right of an 8-wide block untouched.
template <int W>
M4VDEC_SSE2 inline void StoreRow(uint8_t* p, __m128i v) {
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2 - rnd) >> 2 of eight samples in 16-bit lanes.
M4VDEC_SSE2 inline __m128i Average4Words(__m128i a, __m128i b, __m128i c, __m128i d, __m128i bias) {
    // The largest sum, 4 * 255 + 2 = 1022, fits easily. Samples 1, 1, 2, 2 give 8 >> 2 = 2 with
    // bias 2, but 7 >> 2 = 1 with bias 1.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)), bias), 2);
}

// clamp(prediction + residual, 0, 255): the saturating 16-bit sum clamps to
// the same value as the exact one.
M4VDEC_SSE2 inline __m128i AddResidualWords(__m128i prediction, const uint8_t* residual) {
    // A wrapping add would turn 200 + 32700 into a negative number, which the later pack would
    // clip to 0 instead of 255.
    return _mm_adds_epi16(prediction, _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
}

// Hp selects a copy (0), the average with the right neighbour (1), with the row below (2), or of
// all four (3). Positions 1 and 3 read one column beyond W, and 2 and 3 one row beyond H.
template <int W, int H, int Hp>
M4VDEC_SSE2 void HalfPelRows(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int rnd,
                             const uint8_t* residual, int residualStep) {
    const bool lavc = rnd == kRoundingLavc;
    // kRoundingLavc is a mode marker, not an amount; it must become 1 before the masks and bias
    // are built from rnd. The four-sample average therefore rounds in this mode as it does for rnd
    // 1.
    if (lavc) rnd = 1;
    const __m128i zero = _mm_setzero_si128();
    const __m128i roundDown = _mm_set1_epi8(static_cast<char>(rnd));
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(2 - rnd));
    for (int y = 0; y < H; ++y) {
        const uint8_t* a = ref + static_cast<std::ptrdiff_t>(y) * refStep;
        __m128i prediction;
        if constexpr (Hp == 0) {
            prediction = LoadRow<W>(a);
        } else if constexpr (Hp == 1) {
            const __m128i left = LoadRow<W>(a), right = LoadRow<W>(a + 1);
            prediction = lavc ? AverageLavc(left, right) : AverageBytes(left, right, roundDown);
        } else if constexpr (Hp == 2) {
            const __m128i top = LoadRow<W>(a), bottom = LoadRow<W>(a + refStep);
            // In the lavc case the lowered row is the odd-numbered reference row of the pair: row
            // 1 is the bottom for y = 0 and the top for y = 1. The choice shows only where a
            // sample of that row is 0.
            if (!lavc)
                prediction = AverageBytes(top, bottom, roundDown);
            else
                prediction = (y & 1) ? AverageLavc(top, bottom) : AverageLavc(bottom, top);
        } else {
            const __m128i p0 = LoadRow<W>(a), p1 = LoadRow<W>(a + 1);
            const __m128i p2 = LoadRow<W>(a + refStep), p3 = LoadRow<W>(a + refStep + 1);
            const __m128i low = Average4Words(_mm_unpacklo_epi8(p0, zero), _mm_unpacklo_epi8(p1, zero),
                                              _mm_unpacklo_epi8(p2, zero), _mm_unpacklo_epi8(p3, zero), bias);
            __m128i high = zero;
            if constexpr (W == 16)
                high = Average4Words(_mm_unpackhi_epi8(p0, zero), _mm_unpackhi_epi8(p1, zero),
                                     _mm_unpackhi_epi8(p2, zero), _mm_unpackhi_epi8(p3, zero), bias);
            prediction = _mm_packus_epi16(low, high);
        }
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        // A null residual means prediction only, so the bytes are stored without widening.
        if (residual == nullptr) {
            StoreRow<W>(out, prediction);
            continue;
        }
        // residualStep counts bytes, not 16-bit values, since the residual arrives here as a byte
        // pointer. For the same reason r + 16 below is the ninth residual of the row.
        const uint8_t* r = residual + static_cast<std::ptrdiff_t>(y) * residualStep;
        const __m128i low = AddResidualWords(_mm_unpacklo_epi8(prediction, zero), r);
        __m128i high = zero;
        if constexpr (W == 16) high = AddResidualWords(_mm_unpackhi_epi8(prediction, zero), r + 16);
        StoreRow<W>(out, _mm_packus_epi16(low, high));
    }
}

template <int W, int H>
M4VDEC_SSE2 void HalfPelBlock(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int hp, int rnd,
                              const uint8_t* residual, int residualStep) {
    // Bit 0 of hp is the horizontal half step and bit 1 the vertical one; values outside 0..2 take
    // the diagonal kernel.
    switch (hp) {
        case 0: HalfPelRows<W, H, 0>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        case 1: HalfPelRows<W, H, 1>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        case 2: HalfPelRows<W, H, 2>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
        default: HalfPelRows<W, H, 3>(ref, refStep, dst, dstStep, rnd, residual, residualStep); break;
    }
}

}  // namespace

M4VDEC_SSE2 void HalfPelSse2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height,
                             int hp, int rnd, const int16_t* residual, int residualStep) {
    const auto* r = reinterpret_cast<const uint8_t*>(residual);
    // Kernels exist for 8x4, 8x8, 16x8 and 16x16 only. Other sizes are not rejected but run as one
    // of these, so callers must pass a listed size.
    if (width == 8 && height == 4)
        HalfPelBlock<8, 4>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else if (width == 8)
        HalfPelBlock<8, 8>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else if (height == 8)
        HalfPelBlock<16, 8>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
    else
        HalfPelBlock<16, 16>(ref, refStep, dst, dstStep, hp, rnd, r, residualStep);
}

// Stride 1 filters along a row, while a stride equal to the row length of a packed buffer filters
// down its columns. Strides other than 1 and 8 are run as 16.
M4VDEC_SSE2 void QuarterStageSse2(const uint8_t* in, int n, int stride, int f, int rnd, uint8_t* out) {
    if (stride == 1)
        Stage<1>(in, n, f, rnd, out);
    else if (stride == 8)
        Stage<8>(in, n, f, rnd, out);
    else
        Stage<16>(in, n, f, rnd, out);
}

// The driver calls the stage through the pointer, so the stage's signature has to match what
// QuarterPelByStages expects.
void QuarterPelSse2(const uint8_t* ref, int refStep, uint8_t* dst, int dstStep, int width, int height, int qp,
                    int rnd) {
    QuarterPelByStages(&QuarterStageSse2, ref, refStep, dst, dstStep, width, height, qp, rnd);
}

// Replaces the size x size block at srcDst with its average with src; 3 and 4 give 4, with no
// rounding control.
M4VDEC_SSE2 void AverageSse2(const uint8_t* src, int srcStep, uint8_t* srcDst, int srcDstStep, int size) {
    for (int y = 0; y < size; ++y) {
        const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcStep;
        uint8_t* d = srcDst + static_cast<std::ptrdiff_t>(y) * srcDstStep;
        // Sizes other than 16 process eight columns per row, so size should be 8 or 16.
        if (size == 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_avg_epu8(a, b));
        } else {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_avg_epu8(a, b));
        }
    }
}

}  // namespace m4v

#endif
