// STUB: replaced by the owner of this file.
#include "texture/InterTexture.h"

namespace m4v {
int DecodeInterMcbpc(DecoderState& s, int* mbType, int* cbpc) { return -5; }
int DecodeInterBlockResidual(DecoderState& s, int16_t block[64], int quant, bool altVerticalScan) { return -5; }
int DecodeInterResidual(DecoderState& s, int16_t* residual, int quant, int cbp, bool altVerticalScan) { return -5; }

}  // namespace m4v
