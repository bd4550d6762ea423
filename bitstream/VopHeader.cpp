// STUB: replaced by the owner of this file.
#include "bitstream/VopHeader.h"

namespace m4v {
int ParseVopHeader(DecoderState& s) { return -5; }
int ReadVideoPacketHeader(DecoderState& s, int* quantScale, int* found) { return -5; }
int ReadSpriteTrajectory(DecoderState& s) { return -5; }

}  // namespace m4v
