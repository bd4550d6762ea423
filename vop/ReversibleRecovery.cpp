// Which texture of a damaged data-partitioned packet stays: up to where a
// forward reading lost step, and what reversible VLCs read back.
#include "vop/ReversibleRecovery.h"

#include <algorithm>

#include "bitstream/BitReader.h"
#include "texture/ReversibleBackward.h"
#include "vop/MacroblockWalk.h"

namespace m4v {

namespace {

// Bytes short of the packet's end a failed reading still counts as having
// reached it: the stuffing before the next header, and a code read into it.
constexpr int kEndSlack = 2;

}  // namespace

TextureKept KeepReversibleTexture(DecoderState& s, MacroblockWalk& walk, const Bitstream& textureStart, int first,
                                  int n, int forwardError, bool intraVop) {
    // The packet ends before the stuffing of the next resync marker, or of
    // the start code after the VOP.
    Bitstream probe = textureStart;
    SeekResyncMarker(probe);
    // A forward reading that went on to the packet's end (its data ran out,
    // or it read through every macroblock yet ended off a header) lost step
    // with the bits somewhere before, as bits removed or inserted leave it:
    // misread texture breaks with the row above where the prediction does
    // not, and neither it nor any after it stays.
    if (!s.vol.reversible_vlc && s.bs.cursor + kEndSlack >= probe.cursor) {
        forwardError = std::min(forwardError, walk.FirstBreakingMacroblock(first, first + forwardError) - first);
    }
    // The texture read before the error stays: a macroblock whose texture
    // was misread keeps the motion and DC of the packet's first part, nearer
    // the picture than without the texture. A texture that read through
    // every macroblock yet ended off a packet header may hide its damage
    // anywhere: in an I-VOP, where a misread texture is the picture, none of
    // it stays; in a P-VOP, where it only adds to the prediction, all but
    // that of the last macroblocks, as many as the walk loses before an error.
    const int unchecked = intraVop ? 0 : std::max(0, n - kSuspectMacroblocks);
    const TextureKept none{forwardError < n ? forwardError : unchecked, n};
    if (!s.vol.reversible_vlc || !s.mb.textureStarts || n <= 0) return none;
    const int64_t beginBit = (textureStart.cursor - textureStart.start) * 8 + textureStart.bitOffset;
    const int64_t boundary = std::min<int64_t>(probe.cursor - probe.start, probe.length) * 8;
    if (boundary <= beginBit) return none;
    const int64_t endBit = StuffingStart(textureStart.start, beginBit, boundary);
    int64_t* const starts = s.mb.textureStarts + first;
    const int backward = ReadReversibleTextureBackward(textureStart.start, beginBit, endBit,
                                                       s.mb.partitionRecords + first, intraVop, n, starts);
    // The damage lies in the macroblock the backward reading stopped in, the
    // one the forward reading did, or between.
    const int lastGood = backward - 1;  // the backward reading stopped in it
    const int from = std::min(lastGood, forwardError);
    const int to = std::max(lastGood, std::min(forwardError, n - 1));
    return TextureKept{std::max(from, 0), std::min(to + 1, n)};
}

}  // namespace m4v
