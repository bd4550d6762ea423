// VOP, short-header picture and video packet headers.
#pragma once
#include "bitstream/Headers.h"
#include "kit/BitWindow.h"

namespace m4v {

// 0 accepted, kHeaderRefused refused.
int ParseVopHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, ShortHeader& shortHeader);
// found = 1 and quantScale set when a resync marker and its header were read.
// `macroblockNumberBits` is the width of macroblock_number.
int ReadVideoPacketHeader(Bitstream& bs, const VolHeader& vol, VopHeader& vop, int macroblockNumberBits,
                          int* quantScale, int* found);
int ReadSpriteTrajectory(Bitstream& bs, const VolHeader& vol, VopHeader& vop);

}  // namespace m4v
