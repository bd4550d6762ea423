// STUB: replaced by the owner of this file.
#include "bitstream/VolHeader.h"

namespace m4v {
int ParseVisualObject(DecoderState& s) { return -5; }
int ParseVolHeader(DecoderState& s) { return -5; }
int ParseVolSize(DecoderState& s) { return -5; }
void ReadQuantMatrix(Bitstream& bs, uint8_t matrix[64]) {}

const uint8_t kDefaultIntraQuantMatrix[64] = {};
const uint8_t kDefaultNonIntraQuantMatrix[64] = {};
}  // namespace m4v
