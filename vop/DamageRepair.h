// The damage map around each VOP loop: cleared before it, and after it the
// macroblocks the loop could not decode are concealed and counted.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// Before a VOP's macroblock loop: nothing decoded yet.
void StartDamageMap(DecoderState& s);
// After it: conceals every macroblock still missing, the way the VOP's
// coding type allows (an I-VOP from the previous anchor when
// `previousAnchor`, else by interpolation), and sets concealedMacroblocks.
// A VOP decoded without damage costs no pass.
void RepairDamage(DecoderState& s, bool previousAnchor);

}  // namespace m4v
