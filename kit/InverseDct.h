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

// The transforms a decoder may need: the rounded one above, and the
// integer ones of the encoders' own reconstructions, which a decoder must
// use to stay identical to them over long groups of VOPs.
enum InverseDctKind : int {
    kInverseDctRounded = 0,  // double precision, rounded once (IEEE 1180 and beyond)
    kInverseDctLavc = 1,     // ffmpeg's encoders (user data "Lavc...")
    kInverseDctXvid = 2,     // Xvid (user data "XviD...")
    kInverseDctKindCount,
};

// The transform of `kind` in place (int16 results), reading only the
// top-left support x support coefficients (support 2, 4 or 8), or
// saturated to 0..255 at dst.
int InverseDct8x8Of(int kind, int16_t coeffs[64], int support = 8);
int InverseDct8x8ToPixelsOf(int kind, const int16_t coeffs[64], uint8_t* dst, int dstStep);
// The transform of `kind` of a block whose only non-zero coefficient is
// the DC: each row is flat, row y taking rows[y] (the same for all rows but
// in Xvid's, whose rows 3 and 4 round ties down). 0 for an unknown kind.
void InverseDctDcOnlyRows(int kind, int dc, int16_t rows[8]);

// dst = clamp(dst + residual, 0, 255) over 8x8; residualStep in bytes.
int AddResidual8x8(const int16_t* residual, int residualStep, uint8_t* dst, int dstStep);

}  // namespace m4v
