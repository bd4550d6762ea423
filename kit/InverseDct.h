// 8x8 inverse DCT (IEEE 1180 accuracy) and residual addition.
#pragma once
#include <cstdint>

namespace m4v {

// Inverse transform, each result saturated to 0..255 and written at dst.
int InverseDct8x8ToPixels(const int16_t coeffs[64], uint8_t* dst, int dstStep);
// In place, int16 results without clipping.
int InverseDct8x8(int16_t coeffs[64]);
// In place, reading only rows 0-3 x columns 0-3 of the input.
int InverseDct8x8Upper4x4(int16_t coeffs[64]);
// In place, reading only raster positions 0, 1, 8 and 9.
int InverseDct8x8Upper2x2(int16_t coeffs[64]);

// dst = clamp(dst + residual, 0, 255) over 8x8; residualStep in bytes.
int AddResidual8x8(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);

}  // namespace m4v
