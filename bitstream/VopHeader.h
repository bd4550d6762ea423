// VOP, short-header picture and video packet headers.
#pragma once
#include "bitstream/Headers.h"
#include "kit/BitWindow.h"

namespace m4v {

// 0 accepted, kHeaderRefused refused.
int ParseVopHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, ShortHeader& shortHeader);
// found = 1 and quantScale (and macroblockNumber when asked for) set when a
// resync marker and its header were read. `macroblockNumberBits` is the
// width of macroblock_number.
int ReadVideoPacketHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, int macroblockNumberBits,
                          int* quantScale, int* found, int* macroblockNumber = nullptr);
// Length of the VOP's resync markers (B-VOPs: the shortest accepted).
int ResyncMarkerLength(const VopHeader& vop);
// The video packet header after its resync marker: macroblock_number,
// quant_scale and the header extension. kHeaderRefused when the fields show
// damage (a zero quantiser, a missing marker bit, a coding type or fcode
// the VOP header contradicts).
int ReadVideoPacketFields(Bitstream& bs, const VolHeader& vol, VopHeader& vop, int macroblockNumberBits,
                          int* macroblockNumber, int* quantScale);
int ReadSpriteTrajectory(Bitstream& bs, const VolHeader& vol, VopHeader& vop);

}  // namespace m4v
