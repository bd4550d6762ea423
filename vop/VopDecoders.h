// The VOP floor: one entry point per VOP coding type, the dispatch that picks
// one for the parsed VOP header, and the macroblock loops of each stream
// layout. Each entry decodes the whole VOP into the current frame.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// Time stamp, reference rotation and the loop of the parsed VOP.
int DispatchVop(DecoderState& s);

int DecodeIntraVop(DecoderState& s);
int DecodePredictedVop(DecoderState& s);
int DecodeBidirectionalVop(DecoderState& s);
// Static sprites warped as a whole, GMC VOPs by the P-VOP loops.
int DecodeSpriteVop(DecoderState& s);

// Loops shared by P-VOPs and GMC S-VOPs; `gmc` adds the S-VOP syntax and
// global-motion macroblocks.
int DecodeCombinedPredictedVop(DecoderState& s, bool gmc);
int DecodePartitionedPredictedVop(DecoderState& s, bool gmc);
int DecodeShortHeaderPredictedVop(DecoderState& s);

}  // namespace m4v
