// STUB: replaced by the owner of this file.
#include "motion/SpriteVop.h"

namespace m4v {
int DecodeSpriteVop(DecoderState& s) { return -5; }

}  // namespace m4v
