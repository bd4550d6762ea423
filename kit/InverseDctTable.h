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

// The constants of Xvid's transform (kit/InverseDctXvid.cpp). Row
// weights by row class (rows 0/4, 1/7, 2/6, 3/5) and cosine index k of
// cos(k pi / 16), k = 0..7: 2^15 s cos(k pi / 16) with s = cos(4 pi / 16),
// cos(pi / 16), cos(2 pi / 16), cos(3 pi / 16) by class.
inline constexpr int32_t kXvidRowWeights[4][8] = {
    {23170, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {32138, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {30274, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {27246, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
inline constexpr int kXvidRowClass[8] = {0, 1, 2, 3, 0, 3, 2, 1};
inline constexpr int32_t kXvidRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// The signed weight of coefficient u in result x of a row of class c:
// the weight of cos((2x + 1) u pi / 16) (the DC's that of k = 4).
constexpr int32_t XvidRowWeight(int c, int u, int x) {
    if (u == 0) return kXvidRowWeights[c][4];
    int a = ((2 * x + 1) * u) % 32;
    int sign = 1;
    if (a > 16) a = 32 - a;
    if (a > 8) {
        a = 16 - a;
        sign = -1;
    }
    return sign * kXvidRowWeights[c][a];
}

inline constexpr int16_t kXvidTan1 = 13036;         // 2^16 tan(pi / 16)
inline constexpr int16_t kXvidTan2 = 27146;         // 2^16 tan(2 pi / 16)
inline constexpr int16_t kXvidTan3Minus1 = -21746;  // 2^16 (tan(3 pi / 16) - 1)
inline constexpr int16_t kXvidCos4 = 23170;         // 2^15 cos(4 pi / 16)

// kInverseDctXvid.
void XvidInverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]);
// Its rows for a block whose only non-zero coefficient is the DC.
void XvidDcOnlyRows(int16_t dc, int16_t rows[8]);

void AddResidualPortable(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);
void StorePixelsPortable(const int16_t values[64], uint8_t* dst, int dstStep);

}  // namespace m4v
