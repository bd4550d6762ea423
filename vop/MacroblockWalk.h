// The walk over one VOP's macroblocks in decoding order, shared by every VOP
// loop: macroblock numbering, video packets (resync marker, packet header and
// the quantiser it sets) and the groups of blocks of short-header pictures.
// The loops keep what is their own: which predictors a new packet resets.
#pragma once
#include "core/DecoderState.h"

namespace m4v {

class MacroblockWalk {
public:
    MacroblockWalk(DecoderState& s, int quant);

    int index() const { return index_; }
    int row() const { return row_; }
    int column() const { return column_; }
    bool done() const { return index_ >= s_.mbCount; }
    // Macroblocks passed since the current video packet (or the VOP) began.
    int packetMacroblocks() const { return index_ - packetStart_; }
    // Macroblocks of the packet the last started one closed.
    int closedPacketMacroblocks() const { return closedPacket_; }

    // Moves past `n` decoded macroblocks.
    void Advance(int n = 1);
    // Where a video packet may start (after a macroblock or stuffing):
    // reads its resync marker and header, which set the quantiser. kOk with
    // *started telling whether one was read; kStreamError on a refused
    // header. A VOL without resync markers starts none.
    int NextPacket(bool* started);
    // After each short-header macroblock (once Advance has passed it): at the
    // end of a group of blocks, reads the next GOB header, at the read
    // position or after zero stuffing to a byte boundary. True when one was
    // read; it sets the quantiser and the first row of the group.
    bool NextGob();
    // The first macroblock row of the current group of blocks.
    int gobFirstRow() const { return gobFirstRow_; }

    int quant;  // the running quantiser: VOP, packet or GOB header, then dquant

private:
    DecoderState& s_;
    int index_ = 0;
    int row_ = 0;
    int column_ = 0;
    int packetStart_ = 0;
    int closedPacket_ = 0;
    int gobNumber_ = 0;
    int gobMacroblocks_ = 0;
    int gobFirstRow_ = 0;
};

}  // namespace m4v
