// The table behind kit/InverseDct.h: inverse transforms, one entry per
// kind of transform, and the residual addition, filled from the
// processor's level (kit/CpuFeatures.h). The portable functions declared
// here are the reference; the variants of kit/x86/ give the same results
// bit for bit (for the rounded transform: the same double-precision
// operations in the same order).
#pragma once
#include <cstdint>

#include "kit/InverseDct.h"
#include "kit/KitTables.h"

namespace m4v {

// The transform of the top-left support x support coefficients (support 2,
// 4 or 8; the others are not read), saturated to int16. out may be coeffs.
using InverseTransformFunction = void (*)(const int16_t coeffs[64], int support, int16_t out[64]);
// dst = clamp(dst + residual, 0, 255) over 8x8; residual rows residualStep
// bytes apart.
using AddResidualFunction = void (*)(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);

// dst = clamp(values, 0, 255) over 8x8, the values in raster order.
using StorePixelsFunction = void (*)(const int16_t values[64], uint8_t* dst, int dstStep);

struct InverseDctTable {
    InverseTransformFunction transform[kInverseDctKindCount];
    AddResidualFunction addResidual;
    StorePixelsFunction storePixels;
};

// The table for a level of kit/CpuFeatures.h.
InverseDctTable MakeInverseDctTable(int level);
namespace kit_tables {
extern InverseDctTable inverseDct;
}
// The table of KitCpuLevel(), filled on first use.
inline const InverseDctTable& InverseDctFunctions() {
    EnsureKitTables();
    return kit_tables::inverseDct;
}

// sqrt(2) * cos(k * pi / 16), the scaled 1-D basis weights, as the nearest
// doubles. Frequencies 0 and 4 have weight 1; the common factor 1/8 is
// applied to the 2-D result.
struct InverseDctBasis {
    double c1, c2, c3, c5, c6, c7;
};

inline constexpr InverseDctBasis kInverseDctBasis{1.3870398453221475, 1.3065629648763766, 1.1758756024193588,
                                                  0.7856949583871023, 0.5411961001461971, 0.2758993792829431};

// kInverseDctRounded: each result rounded with ties upwards.
void InverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]);

// The weights of ffmpeg's encoders' transform (kit/InverseDctLavc.cpp):
// round(2^14 sqrt(2) cos(k pi / 16)), frequency 4 (and 0) one less.
struct LavcInverseDctWeights {
    int32_t w1, w2, w3, w4, w5, w6, w7;
};
inline constexpr LavcInverseDctWeights kLavcInverseDctWeights{22725, 21407, 19266, 16383, 12873, 8867, 4520};

// kInverseDctLavc.
void LavcInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]);
// Its result for a block whose only non-zero coefficient is the DC.
int16_t LavcFlatValue(int16_t dc);

// kInverseDctXvid (kit/InverseDctXvid.cpp).
void XvidInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]);

void AddResidualPortable(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);
void StorePixelsPortable(const int16_t values[64], uint8_t* dst, int dstStep);

}  // namespace m4v
