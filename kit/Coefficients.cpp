// STUB: replaced by the owner of this file.
#include "kit/Coefficients.h"

namespace m4v {
int DecodeIntraDc(const uint8_t** bits, int* bitOffset, const uint8_t* end, int16_t* dc, int chroma) { return -5; }
int DecodeIntraCoeffs(const uint8_t** bits, int* bitOffset, const uint8_t* end, int16_t coeffs[64], int* lastIndex, int rvlc, int dcSeparate, int scan) { return -5; }
int DequantiseIntraBlock(int16_t coeffs[64], int lastIndex, const void* intraSpec, int quant, int chroma) { return -5; }
int DecodeInterBlock(const uint8_t** bits, int* bitOffset, const uint8_t* end, int16_t coeffs[64], int* lastIndex, int rvlc, int scan, const void* interSpec, int quant) { return -5; }
int DecodeShortHeaderIntraBlock(const uint8_t** bits, int* bitOffset, const uint8_t* end, int16_t coeffs[64], int* lastIndex, int coded, int quant) { return -5; }
int DecodeShortHeaderInterBlock(const uint8_t** bits, int* bitOffset, const uint8_t* end, int16_t coeffs[64], int* lastIndex, int quant) { return -5; }

const uint8_t kScanTables[3][64] = {};
}  // namespace m4v
