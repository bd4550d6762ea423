// S-VOPs: static sprites and global motion compensation.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

int DecodeSpriteVop(DecoderState& s);

}  // namespace m4v
