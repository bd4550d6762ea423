// VOP, short-header picture and video packet headers.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

// 0 accepted, kHeaderRefused refused.
int ParseVopHeader(DecoderState& s);
// found = 1 and quantScale (and macroblockNumber when asked for) set when a
// resync marker and its header were read.
int ReadVideoPacketHeader(DecoderState& s, int* quantScale, int* found, int* macroblockNumber = nullptr);
// Length of the VOP's resync markers (B-VOPs: the shortest accepted).
int ResyncMarkerLength(const DecoderState& s);
// The video packet header after its resync marker: macroblock_number,
// quant_scale and the header extension. kHeaderRefused when the fields show
// damage (a zero quantiser, a missing marker bit, a coding type or fcode
// the VOP header contradicts).
int ReadVideoPacketFields(DecoderState& s, int* macroblockNumber, int* quantScale);
int ReadSpriteTrajectory(DecoderState& s);

}  // namespace m4v
