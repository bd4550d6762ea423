// STUB: replaced by the owner of this file.
#include "texture/ShortHeaderTexture.h"

namespace m4v {
int DecodeShortHeaderIntraMacroblock(DecoderState& s, int cbp, int quant, uint8_t* const dst[6], const int stride[6]) { return -5; }
int DecodeShortHeaderInterResidual(DecoderState& s, int16_t block[64], int quant) { return -5; }

}  // namespace m4v
