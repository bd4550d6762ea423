// The rounded 2-D inverse DCT and the residual addition behind
// kit/InverseDct.h, one function per
// instruction set. Every variant computes the same double-precision
// transform with the same operations in the same order, so all give the
// same results bit for bit.
#pragma once
#include <cstdint>

#include "kit/CpuFeatures.h"

namespace m4v {

// sqrt(2) * cos(k * pi / 16), the scaled 1-D basis weights, as the nearest
// doubles. Frequencies 0 and 4 have weight 1; the common factor 1/8 is
// applied to the 2-D result.
struct InverseDctBasis {
    double c1, c2, c3, c5, c6, c7;
};

inline constexpr InverseDctBasis kInverseDctBasis{1.3870398453221475, 1.3065629648763766, 1.1758756024193588,
                                                  0.7856949583871023, 0.5411961001461971, 0.2758993792829431};

// The transform of the top-left support x support coefficients (support 2, 4
// or 8; the others are not read), each result rounded with ties upwards and
// saturated to int16. out may be coeffs.
void InverseTransformPortable(const int16_t coeffs[64], int support, int16_t out[64]);

// dst = clamp(dst + residual, 0, 255) over 8x8; residual rows
// residualStep bytes apart.
void AddResidualPortable(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);

// The weights of the encoders' integer transforms (kit/InverseDctLavc.cpp):
// round(2^14 sqrt(2) cos(k pi / 16)), frequency 4 (and 0) one less.
struct LavcInverseDctWeights {
    int32_t w1, w2, w3, w4, w5, w6, w7;
};
inline constexpr LavcInverseDctWeights kLavcInverseDctWeights{22725, 21407, 19266, 16383, 12873, 8867, 4520};

// ffmpeg's encoders' integer inverse DCT of all 64 coefficients; out may be
// coeffs.
void LavcInverseTransformPortable(const int16_t coeffs[64], int16_t out[64]);
// Its result for a block whose only non-zero coefficient is the DC.
int16_t LavcFlatValue(int16_t dc);

#if defined(M4VDEC_KIT_X86)
// Only where CpuHasSse2().
void InverseTransformSse2(const int16_t coeffs[64], int support, int16_t out[64]);
void AddResidualSse2(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);
// Only where CpuHasAvx().
void InverseTransformAvx(const int16_t coeffs[64], int support, int16_t out[64]);
#endif

}  // namespace m4v
