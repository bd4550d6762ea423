// 8x8 inverse DCT computed in double precision and rounded once at the end.
//
// The decoder's pictures must track an encoder's reconstruction over long
// groups of VOPs, so the transform stays as close to the real-valued IDCT of
// ISO/IEC 14496-2 Annex A as it can: no intermediate rounding, one rounding of
// the final value. The 1-D basis is scaled so that frequencies 0 and 4 have
// weights of exactly +-1 (the common factor 1/8 is applied at the end); a
// block whose true result is rational (DC, frequency 4) is then computed
// exactly and its ties round upwards.
//
// Rows are transformed first, then columns. Terms of zero coefficients are
// exact zeros, so leaving them out (per row, and for the rows of zeros in
// the column pass) changes no result.
#include "kit/InverseDct.h"

#include <cstddef>
#include <cstring>

#include "kit/CpuFeatures.h"
#include "kit/InverseDctTable.h"
#include "kit/KitTypes.h"
#include "kit/x86/InverseDctX86.h"

namespace m4v {
namespace {

// One 8-point transform of the first N inputs (the rest are zero). Omitted
// terms are exact zeros in the full transform, so every N gives the same
// doubles as N = 8 on such inputs.
template <int N, typename In>
inline void Transform1d(const In* in, int inStride, double* out, int outStride) {
    const InverseDctBasis& k = kInverseDctBasis;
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

// floor(v) for |v| well inside the int32 range.
inline int32_t FloorToInt(double v) {
    const int32_t t = static_cast<int32_t>(v);
    return t - (static_cast<double>(t) > v ? 1 : 0);
}

inline int16_t ClampInt16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Row transforms of the top-left Support x Support coefficients, each from
// its last non-zero coefficient down. Returns the number of leading rows of
// `rows` written; the rows below them are all zero.
template <int Support>
int RowPass(const int16_t* coeffs, double rows[64]) {
    int used = 0;
    for (int v = 0; v < Support; ++v) {
        const int16_t* row = coeffs + 8 * v;
        double* out = rows + 8 * v;
        int n = Support;
        while (n > 0 && row[n - 1] == 0) --n;
        switch (n) {
            case 0:
                for (int x = 0; x < 8; ++x) out[x] = 0.0;
                continue;
            case 1:
                for (int x = 0; x < 8; ++x) out[x] = row[0];
                break;
            case 2: Transform1d<2>(row, 1, out, 1); break;
            case 3: Transform1d<3>(row, 1, out, 1); break;
            case 4: Transform1d<4>(row, 1, out, 1); break;
            case 5: Transform1d<5>(row, 1, out, 1); break;
            case 6: Transform1d<6>(row, 1, out, 1); break;
            case 7: Transform1d<7>(row, 1, out, 1); break;
            default: Transform1d<8>(row, 1, out, 1); break;
        }
        used = v + 1;
    }
    return used;
}

// Column transforms of the first N rows (the others are zero), rounded with
// ties upwards and saturated.
template <int N>
void ColumnPass(const double rows[64], int16_t out[64]) {
    double result[64];
    for (int x = 0; x < 8; ++x) Transform1d<N>(rows + x, 8, result + x, 8);
    for (int i = 0; i < 64; ++i) out[i] = ClampInt16(FloorToInt(result[i] * 0.125 + 0.5));
}

template <int Support>
void Transform2d(const int16_t* coeffs, int16_t out[64]) {
    double rows[64];
    switch (RowPass<Support>(coeffs, rows)) {
        case 0:
            for (int i = 0; i < 64; ++i) out[i] = 0;
            break;
        case 1: ColumnPass<1>(rows, out); break;
        case 2: ColumnPass<2>(rows, out); break;
        case 3: ColumnPass<3>(rows, out); break;
        case 4: ColumnPass<4>(rows, out); break;
        case 5: ColumnPass<5>(rows, out); break;
        case 6: ColumnPass<6>(rows, out); break;
        case 7: ColumnPass<7>(rows, out); break;
        default: ColumnPass<8>(rows, out); break;
    }
}

InverseTransformFunction RoundedTransform() { return InverseDctFunctions().transform[kInverseDctRounded]; }

inline uint8_t ClampPixel(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void InverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]) {
    if (support >= 8)
        Transform2d<8>(coeffs, out);
    else if (support >= 4)
        Transform2d<4>(coeffs, out);
    else
        Transform2d<2>(coeffs, out);
}

InverseDctTable MakeInverseDctTable(int level) {
    InverseDctTable t{};
    t.transform[kInverseDctRounded] = &InverseTransformPortable;
    t.transform[kInverseDctLavc] = &LavcInverseTransformPortable;
    t.transform[kInverseDctXvid] = &XvidInverseTransformPortable;
    t.addResidual = &AddResidualPortable;
    t.storePixels = &StorePixelsPortable;
#if defined(M4VDEC_KIT_X86)
    if (level >= kCpuSse2) {
        t.transform[kInverseDctRounded] = &InverseTransformSse2;
        t.transform[kInverseDctLavc] = &LavcInverseTransformSse2;
        t.transform[kInverseDctXvid] = &XvidInverseTransformSse2;
        t.addResidual = &AddResidualSse2;
        t.storePixels = &StorePixelsSse2;
    }
    if (level >= kCpuAvx) t.transform[kInverseDctRounded] = &InverseTransformAvx;
    if (level >= kCpuAvx2) t.transform[kInverseDctLavc] = &LavcInverseTransformAvx2;
#else
    (void)level;
#endif
    return t;
}

int InverseDct8x8ToPixels(const int16_t coeffs[64], uint8_t* dst, int dstStep) {
    if (coeffs == nullptr || dst == nullptr) return kNullPointer;
    int16_t out[64];
    RoundedTransform()(coeffs, 8, out);
    InverseDctFunctions().storePixels(out, dst, dstStep);
    return kOk;
}

int InverseDct8x8(int16_t coeffs[64]) {
    if (coeffs == nullptr) return kNullPointer;
    RoundedTransform()(coeffs, 8, coeffs);
    return kOk;
}

int InverseDct8x8Upper4x4(int16_t coeffs[64]) {
    if (coeffs == nullptr) return kNullPointer;
    RoundedTransform()(coeffs, 4, coeffs);
    return kOk;
}

int InverseDct8x8Upper2x2(int16_t coeffs[64]) {
    if (coeffs == nullptr) return kNullPointer;
    RoundedTransform()(coeffs, 2, coeffs);
    return kOk;
}

int InverseDct8x8Of(int kind, int16_t coeffs[64], int support) {
    if (coeffs == nullptr) return kNullPointer;
    if (kind < 0 || kind >= kInverseDctKindCount) return kBadArgument;
    InverseDctFunctions().transform[kind](coeffs, support, coeffs);
    return kOk;
}

int InverseDct8x8ToPixelsOf(int kind, const int16_t coeffs[64], uint8_t* dst, int dstStep) {
    if (coeffs == nullptr || dst == nullptr) return kNullPointer;
    if (kind < 0 || kind >= kInverseDctKindCount) return kBadArgument;
    int16_t out[64];
    InverseDctFunctions().transform[kind](coeffs, 8, out);
    InverseDctFunctions().storePixels(out, dst, dstStep);
    return kOk;
}

void InverseDctDcOnlyRows(int kind, int dc, int16_t rows[8]) {
    const int16_t v = static_cast<int16_t>(dc < -32768 ? -32768 : (dc > 32767 ? 32767 : dc));
    switch (kind) {
        // floor(dc / 8 + 1/2), exact in double precision.
        case kInverseDctRounded:
            for (int y = 0; y < 8; ++y) rows[y] = static_cast<int16_t>((v + 4) >> 3);
            return;
        case kInverseDctLavc:
            for (int y = 0; y < 8; ++y) rows[y] = LavcFlatValue(v);
            return;
        case kInverseDctXvid: XvidDcOnlyRows(v, rows); return;
        default:
            for (int y = 0; y < 8; ++y) rows[y] = 0;
    }
}

void AddResidualPortable(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep) {
    const auto* base = reinterpret_cast<const uint8_t*>(residual);
    for (int y = 0; y < 8; ++y) {
        int16_t values[8];
        std::memcpy(values, base + static_cast<std::ptrdiff_t>(y) * residualStep, sizeof values);
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < 8; ++x) row[x] = ClampPixel(row[x] + values[x]);
    }
}

void StorePixelsPortable(const int16_t values[64], uint8_t* dst, int dstStep) {
    for (int y = 0; y < 8; ++y) {
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < 8; ++x) row[x] = ClampPixel(values[8 * y + x]);
    }
}

int AddResidual8x8(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep) {
    if (residual == nullptr || dst == nullptr) return kNullPointer;
    if (residualStep % 2 != 0) return kBadArgument;
    InverseDctFunctions().addResidual(residual, residualStep, dst, dstStep);
    return kOk;
}

}  // namespace m4v
