// Which texture of a damaged packet stays when its texture partition is
// coded with reversible VLCs: read forward up to the error and back from the
// packet's end, the damage lies between where the backward reading stopped
// and where the forward one did; the macroblocks outside keep their texture.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

struct TextureKept {
    int forwardEnd;   // [0, forwardEnd) decoded forward from the texture's start
    int backwardBegin;  // [backwardBegin, n) decoded from s.mb.textureStarts
};

// The packet's n macroblocks start at `first`; its texture at textureStart;
// forwardError is the macroblock the forward pass failed in (n when it
// failed only at the packet's end). Without reversible VLCs, or when the
// packet's end cannot be found, the texture stays up to the forward error;
// when the forward reading failed only at the end, none of it in an I-VOP
// and all but the last seven macroblocks' in a P-VOP.
TextureKept KeepReversibleTexture(DecoderState& s, const Bitstream& textureStart, int first, int n, int forwardError,
                                  bool intraVop);

}  // namespace m4v
