// Which texture of a damaged data-partitioned packet stays. Read forward, up
// to the error, or where the reading lost step with the bits; with
// reversible VLCs also read back from the packet's end: the damage lies
// between where the backward reading stopped and where the forward one did,
// and the macroblocks outside keep their texture.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

class MacroblockWalk;

struct TextureKept {
    int forwardEnd;   // [0, forwardEnd) decoded forward from the texture's start
    int backwardBegin;  // [backwardBegin, n) decoded from s.mb.textureStarts
};

// The packet's n macroblocks start at `first`; its texture at textureStart;
// forwardError is the macroblock the forward pass failed in (n when it
// failed only at the packet's end), s.bs where it stopped. Without
// reversible VLCs, or when the packet's end cannot be found, the texture
// stays up to the forward error; when the forward reading failed only at
// the end, none of it in an I-VOP and all but the last seven macroblocks' in
// a P-VOP. A forward reading without reversible VLCs that went on to the
// packet's end keeps its texture only up to the first macroblock that
// breaks with the row above where the reference holds (`walk` tells).
TextureKept KeepReversibleTexture(DecoderState& s, MacroblockWalk& walk, const Bitstream& textureStart, int first,
                                  int n, int forwardError, bool intraVop);

}  // namespace m4v
