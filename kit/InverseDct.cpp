// 8x8 inverse DCT computed in double precision and rounded once at the end.
//
// The decoder's pictures must track an encoder's reconstruction over long
// groups of VOPs, so the transform stays as close to the real-valued IDCT of
// ISO/IEC 14496-2 Annex A as it can: no intermediate rounding, one rounding of
// the final value. The 1-D basis is scaled so that frequencies 0 and 4 have
// weights of exactly +-1 (the common factor 1/8 is applied at the end); a
// block whose true result is rational (DC, frequency 4) is then computed
// exactly and its ties round upwards, as the DC-only shortcut (dc + 4) >> 3
// of the callers does.
#include "kit/InverseDct.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "kit/KitTypes.h"

namespace m4v {
namespace {

// sqrt(2) * cos(k * pi / 16), the scaled basis weights, as the nearest doubles.
struct Basis {
    double c1, c2, c3, c5, c6, c7;
};

constexpr Basis kBasis{1.3870398453221475, 1.3065629648763766, 1.1758756024193588,
                       0.7856949583871023, 0.5411961001461971, 0.2758993792829431};

// One 8-point transform of the first N inputs (the rest are zero). Omitted
// terms are exact zeros in the full transform, so every N gives the same
// doubles as N = 8 on such inputs.
template <int N, typename In>
inline void Transform1d(const In* in, int inStride, double* out, int outStride, const Basis& k) {
    const double f0 = in[0];
    const double f1 = N > 1 ? double(in[1 * inStride]) : 0.0;
    double a0 = f0, a1 = f0;
    if constexpr (N > 4) {
        const double f4 = in[4 * inStride];
        a0 = f0 + f4;
        a1 = f0 - f4;
    }
    double b0 = 0.0, b1 = 0.0;
    if constexpr (N > 2) {
        const double f2 = in[2 * inStride];
        b0 = k.c2 * f2;
        b1 = k.c6 * f2;
        if constexpr (N > 6) {
            const double f6 = in[6 * inStride];
            b0 = b0 + k.c6 * f6;
            b1 = b1 - k.c2 * f6;
        }
    }
    // Odd part: row x of the odd basis is (c1 c3 c5 c7), (c3 -c7 -c1 -c5),
    // (c5 -c1 c7 c3), (c7 -c5 c3 -c1) for inputs 1, 3, 5, 7.
    double o0 = k.c1 * f1, o1 = k.c3 * f1, o2 = k.c5 * f1, o3 = k.c7 * f1;
    if constexpr (N > 3) {
        const double f3 = in[3 * inStride];
        o0 = o0 + k.c3 * f3;
        o1 = o1 - k.c7 * f3;
        o2 = o2 - k.c1 * f3;
        o3 = o3 - k.c5 * f3;
    }
    if constexpr (N > 5) {
        const double f5 = in[5 * inStride];
        o0 = o0 + k.c5 * f5;
        o1 = o1 - k.c1 * f5;
        o2 = o2 + k.c7 * f5;
        o3 = o3 + k.c3 * f5;
    }
    if constexpr (N > 7) {
        const double f7 = in[7 * inStride];
        o0 = o0 + k.c7 * f7;
        o1 = o1 - k.c5 * f7;
        o2 = o2 + k.c3 * f7;
        o3 = o3 - k.c1 * f7;
    }
    const double e0 = a0 + b0, e3 = a0 - b0, e1 = a1 + b1, e2 = a1 - b1;
    out[0 * outStride] = e0 + o0;
    out[7 * outStride] = e0 - o0;
    out[1 * outStride] = e1 + o1;
    out[6 * outStride] = e1 - o1;
    out[2 * outStride] = e2 + o2;
    out[5 * outStride] = e2 - o2;
    out[3 * outStride] = e3 + o3;
    out[4 * outStride] = e3 - o3;
}

// Rounded results (ties upwards) of the 2-D transform of the top-left
// N x N coefficients, before any clipping.
template <int N>
void Transform2d(const int16_t* coeffs, int32_t out[64]) {
    const Basis& k = kBasis;
    double rows[64];
    for (int v = 0; v < N; ++v) {
        const int16_t* row = coeffs + 8 * v;
        bool zero = true;
        for (int u = 0; u < N; ++u) zero = zero && row[u] == 0;
        if (zero) {
            for (int x = 0; x < 8; ++x) rows[8 * v + x] = 0.0;
        } else {
            Transform1d<N>(row, 1, rows + 8 * v, 1, k);
        }
    }
    double result[64];
    for (int x = 0; x < 8; ++x) Transform1d<N>(rows + x, 8, result + x, 8, k);
    for (int i = 0; i < 64; ++i) out[i] = static_cast<int32_t>(std::floor(result[i] * 0.125 + 0.5));
}

inline int16_t ClampInt16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

template <int N>
int TransformInPlace(int16_t coeffs[64]) {
    if (coeffs == nullptr) return kKitNullPointer;
    int32_t out[64];
    Transform2d<N>(coeffs, out);
    for (int i = 0; i < 64; ++i) coeffs[i] = ClampInt16(out[i]);
    return kKitOk;
}

inline uint8_t ClampPixel(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

int InverseDct8x8ToPixels(const int16_t coeffs[64], uint8_t* dst, int dstStep) {
    if (coeffs == nullptr || dst == nullptr) return kKitNullPointer;
    int32_t out[64];
    Transform2d<8>(coeffs, out);
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < 8; ++x) row[x] = ClampPixel(out[8 * y + x]);
    }
    return kKitOk;
}

int InverseDct8x8(int16_t coeffs[64]) { return TransformInPlace<8>(coeffs); }

int InverseDct8x8Upper4x4(int16_t coeffs[64]) { return TransformInPlace<4>(coeffs); }

int InverseDct8x8Upper2x2(int16_t coeffs[64]) { return TransformInPlace<2>(coeffs); }

int AddResidual8x8(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep) {
    if (residual == nullptr || dst == nullptr) return kKitNullPointer;
    if (residualStep % 2 != 0) return kKitBadArgument;
    const auto* base = reinterpret_cast<const uint8_t*>(residual);
    for (int y = 0; y < 8; ++y) {
        int16_t values[8];
        std::memcpy(values, base + static_cast<std::ptrdiff_t>(y) * residualStep, sizeof values);
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < 8; ++x) row[x] = ClampPixel(row[x] + values[x]);
    }
    return kKitOk;
}

}  // namespace m4v
