// B-VOPs.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

int DecodeBidirectionalVop(DecoderState& s);

}  // namespace m4v
