// Macroblock numbering, video packet and GOB headers of the VOP loops.
#include "vop/MacroblockWalk.h"

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "bitstream/VopHeader.h"

namespace m4v {

namespace {

constexpr uint32_t kGobStartCode = 1;  // 16 zeros and a 1
constexpr int kGobStartCodeLength = 17;

}  // namespace

MacroblockWalk::MacroblockWalk(DecoderState& s, int startQuant) : quant(startQuant), s_(s) {}

void MacroblockWalk::Advance(int n) {
    index_ += n;
    column_ += n;
    if (column_ >= s_.mb_width) {
        // Packets of the partitioned layouts pass several rows at once.
        row_ += column_ / s_.mb_width;
        column_ %= s_.mb_width;
    }
}

int MacroblockWalk::NextPacket(bool* started) {
    *started = false;
    if (s_.resync_marker_disable) return kOk;
    int quantScale = 0;
    int found = 0;
    if (ReadVideoPacketHeader(s_, &quantScale, &found) != kOk) return kStreamError;
    if (!found) return kOk;
    quant = quantScale;
    closedPacket_ = index_ - packetStart_;
    packetStart_ = index_;
    *started = true;
    return kOk;
}

bool MacroblockWalk::NextGob() {
    if (++gobMacroblocks_ != s_.num_macroblocks_in_gob) return false;
    gobMacroblocks_ = 0;
    if (gobNumber_ >= s_.num_gobs_in_vop - 1) return false;
    ++gobNumber_;
    Bitstream& bs = s_.bs;
    if (PeekBits(bs, kGobStartCodeLength) != kGobStartCode) {
        if (PeekAlignedBits(bs, kGobStartCodeLength) != kGobStartCode) return false;
        ByteAlign(bs);
    }
    SkipBits(bs, kGobStartCodeLength);
    s_.gob_number = static_cast<int32_t>(GetBits16(bs, 5));
    s_.gob_frame_id = static_cast<int32_t>(GetBits16(bs, 2));
    quant = static_cast<int>(GetBits16(bs, 5));
    gobFirstRow_ = row_;
    return true;
}

}  // namespace m4v
