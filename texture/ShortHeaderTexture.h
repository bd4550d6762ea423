// Short-header (H.263 baseline) block texture.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

int DecodeShortHeaderIntraMacroblock(DecoderState& s, int cbp, int quant, uint8_t* const dst[6], const int stride[6]);
int DecodeShortHeaderInterResidual(DecoderState& s, int16_t block[64], int quant);

}  // namespace m4v
