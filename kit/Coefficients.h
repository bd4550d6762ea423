// Coefficient VLC decoding with inverse quantisation (ISO/IEC 14496-2 7.4,
// Annex B; H.263 for short-header blocks). Every operation reads from the
// caller's bit reader and advances it past what it read. Results: kOk, or a
// negative status (stream error) on an invalid code.
#pragma once
#include <cstdint>

#include "kit/BitWindow.h"
#include "kit/QuantSetup.h"

namespace m4v {

// Scan orders, 0 zigzag, 1 alternate-vertical, 2 alternate-horizontal, as
// raster indices by scan position (Figure 7-2 of the standard).
extern const uint8_t kScanTables[3][64];

// dct_dc_size_luminance / _chrominance (Tables B-13, B-14), then
// dct_dc_differential and the marker bit after sizes above 8.
int DecodeIntraDc(Bitstream& bs, int16_t* dc, int chroma);

// Intra TCOEF (Table B-16, three escape modes) or the reversible VLC for intra
// blocks. Levels are stored unchanged at kScanTables[scan][position].
int DecodeIntraCoeffs(Bitstream& bs, int16_t coeffs[64],
                      int* lastIndex, int rvlc, int dcSeparate, int scan);

// In place: DC by dc_scaler, AC by the VOL's method; mismatch control for the
// MPEG method unless mismatchControl is 0 (ffmpeg's encoders reconstruct
// intra blocks without it). `intraSpec` is a record from InitIntraQuantSpec.
int DequantiseIntraBlock(int16_t coeffs[64], int lastIndex, const QuantSpec* intraSpec, int quant, int chroma,
                         int mismatchControl = 1);

// Inter TCOEF (Table B-17, three escape modes) or reversible VLC, inverse
// quantised in the same pass. scan: 1 alternate-vertical, otherwise zigzag.
int DecodeInterBlock(Bitstream& bs, int16_t coeffs[64], int* lastIndex, int rvlc, int scan, const QuantSpec* interSpec,
                     int quant);

// Short-header intra block: 8-bit INTRADC, then (when coded) H.263 TCOEF from
// scan position 1, inverse quantised.
int DecodeShortHeaderIntraBlock(Bitstream& bs, int16_t coeffs[64],
                                int* lastIndex, int coded, int quant);

// Short-header inter block: H.263 TCOEF from scan position 0, inverse quantised.
int DecodeShortHeaderInterBlock(Bitstream& bs, int16_t coeffs[64],
                                int* lastIndex, int quant);

}  // namespace m4v
