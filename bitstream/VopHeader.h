// VOP, short-header picture and video packet headers.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// 0 accepted, kHeaderRefused refused.
int ParseVopHeader(DecoderState& s);
// found = 1 and quantScale set when a resync marker and its header were read.
int ReadVideoPacketHeader(DecoderState& s, int* quantScale, int* found);
int ReadSpriteTrajectory(DecoderState& s);

}  // namespace m4v
