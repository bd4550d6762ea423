// Inter macroblock mcbpc and residual blocks.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

int DecodeInterMcbpc(DecoderState& s, int* mbType, int* cbpc);
int DecodeInterBlockResidual(DecoderState& s, int16_t block[64], int quant, bool altVerticalScan);
// `residual` holds six blocks of 64 values, in block order.
int DecodeInterResidual(DecoderState& s, int16_t* residual, int quant, int cbp, bool altVerticalScan);

}  // namespace m4v
