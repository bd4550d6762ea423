// I-VOPs and short-header intra pictures: the macroblock loops of the combined
// and data-partitioned layouts (ISO/IEC 14496-2 6.2.6, 6.2.7) and of the GOB
// layer of short-header pictures.

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/Coefficients.h"
#include "kit/Memory.h"
#include "texture/IntraTexture.h"
#include "texture/ShortHeaderTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/ReversibleRecovery.h"
#include "vop/VopDecoders.h"

namespace m4v {
namespace {

constexpr int kIntraQMbType = 4;
constexpr int kStuffingMbType = 255;
constexpr uint32_t kDcMarker = 0x6B001;  // dc_marker, 19 bits
constexpr int kDcMarkerLength = 19;

int DecodeCombinedIntraVop(DecoderState& s) {
    const int threshold = IntraDcThreshold(s.vop.intra_dc_vlc_thr);
    MacroblockWalk walk(s, s.vop.vop_quant);
    // One macroblock, or a stuffing code (*stuffing set).
    auto macroblock = [&](bool* stuffing) {
        int mbType = 0;
        int cbpc = 0;
        if (DecodeIntraMcbpc(s, &mbType, &cbpc) != kOk) return static_cast<int>(kStreamError);
        *stuffing = mbType == kStuffingMbType;
        if (*stuffing) return static_cast<int>(kOk);
        const bool acPred = GetBit(s.bs) != 0;
        int cbpy = 0;
        if (DecodeCbpy(s, &cbpy) != kOk) return static_cast<int>(kStreamError);
        // The DC VLC switch uses the quantiser before dquant, except in
        // the first macroblock of the VOP.
        int switchQuant = walk.quant;
        if (mbType == kIntraQMbType) {
            walk.quant = UpdateQuantiser(walk.quant, static_cast<int>(GetBits16(s.bs, 2)), s.vol.quant_precision);
        }
        if (walk.index() == 0) switchQuant = walk.quant;
        const bool fieldDct = s.vol.interlaced && GetBit(s.bs) != 0;
        const BlockDestinations d = IntraDestinations(s.frames.current, walk.row(), walk.column(), fieldDct);
        return DecodeIntraMacroblock(s, walk.column(), cbpc + 4 * cbpy, walk.quant, switchQuant < threshold, acPred,
                                     d.dst, d.stride);
    };
    ResetIntraPrediction(s);
    for (;;) {
        if (walk.column() == 0) ResetUpperLeftDc(s);
        bool stuffing = false;
        bool failed = macroblock(&stuffing) != kOk;
        if (!failed && !stuffing) {
            failed = !walk.AdvanceChecked();
            if (!failed && walk.done()) return kOk;
        }
        if (failed) {
            if (!walk.Resync()) return kStreamError;
            ResetIntraPrediction(s);
            continue;
        }
        bool started = false;
        if (walk.NextPacket(&started) != kOk) return kStreamError;
        if (started) ResetIntraPrediction(s);
    }
}

// One video packet: mcbpc and DC differentials up to the dc_marker, then
// ac_pred_flag and cbpy, then the texture of every macroblock.
int DecodeIntraPacketPartitions(DecoderState& s, int* quant, int decoded, int* packetCount) {
    const int threshold = IntraDcThreshold(s.vop.intra_dc_vlc_thr);
    PartitionRecord* const records = s.mb.partitionRecords + decoded;
    const int room = s.mb.count - decoded;
    int n = 0;
    do {
        int mbType = 0;
        int cbpc = 0;
        if (DecodeIntraMcbpc(s, &mbType, &cbpc) != kOk) return kStreamError;
        if (mbType == kStuffingMbType) continue;
        // More macroblocks than the VOP has left: the records and the
        // picture have no room for them.
        if (n == room) return kStreamError;
        int switchQuant = *quant;
        if (mbType == kIntraQMbType) {
            *quant = UpdateQuantiser(*quant, static_cast<int>(GetBits16(s.bs, 2)), s.vol.quant_precision);
        }
        if (n == 0) switchQuant = *quant;
        PartitionRecord& r = records[n];
        if (switchQuant < threshold) {
            for (int b = 0; b < 6; ++b) {
                if (DecodeIntraDc(s.bs, &r.dcDiff[b], b >= 4) != 0) {
                    return kStreamError;
                }
            }
        }
        r.quant = static_cast<uint8_t>(*quant);
        r.cbp = static_cast<uint8_t>(cbpc);
        r.mbType = static_cast<uint8_t>(mbType);
        ++n;
    } while (PeekBits(s.bs, kDcMarkerLength) != kDcMarker);
    GetBits(s.bs, kDcMarkerLength);

    for (int i = 0; i < n; ++i) {
        records[i].acPredFlag = static_cast<uint8_t>(GetBit(s.bs));
        int cbpy = 0;
        if (DecodeCbpy(s, &cbpy) != kOk) return kStreamError;
        records[i].cbp = static_cast<uint8_t>(records[i].cbp + 4 * cbpy);
    }
    *packetCount = n;
    return kOk;
}

int DecodePartitionedIntraVop(DecoderState& s) {
    const int threshold = IntraDcThreshold(s.vop.intra_dc_vlc_thr);
    MacroblockWalk walk(s, s.vop.vop_quant);
    for (;;) {
        ResetIntraPrediction(s);
        int n = 0;
        if (DecodeIntraPacketPartitions(s, &walk.quant, walk.index(), &n) != kOk) {
            if (!walk.Resync()) return kStreamError;
            continue;
        }
        const int first = walk.index();
        const PartitionRecord* const records = s.mb.partitionRecords + first;
        const Bitstream textureStart = s.bs;
        // The first macroblock whose DC no samples give (n when none): the
        // DC part was damaged there or shortly before, and none of the
        // packet's later macroblocks is rebuilt in the passes that follow.
        int dcRefused = n;
        // The packet's macroblocks with their texture up to forwardEnd, from
        // their DC and its prediction alone up to backwardBegin, and from
        // there with the texture found reading back. The macroblock a
        // texture error stopped the forward reading in (n when none).
        auto pass = [&](MacroblockWalk& at, int forwardEnd, int backwardBegin) {
            int error = n;
            for (int i = 0; i < n; ++i, at.Advance()) {
                if (at.column() == 0) ResetUpperLeftDc(s);
                const PartitionRecord& r = records[i];
                const int switchQuant = i == 0 ? r.quant : records[i - 1].quant;
                const BlockDestinations d = IntraDestinations(s.frames.current, at.row(), at.column(), false);
                if (i == backwardBegin) {
                    s.bs.cursor = textureStart.start + (s.mb.textureStarts[first + i] >> 3);
                    s.bs.bitOffset = static_cast<int32_t>(s.mb.textureStarts[first + i] & 7);
                }
                const bool texture = (i < forwardEnd || i >= backwardBegin) && error == n;
                if (i >= dcRefused) continue;
                const int status =
                    DecodePartitionedIntraMacroblock(s, r, at.column(), texture ? r.cbp : 0, r.quant,
                                                     switchQuant < threshold, texture && r.acPredFlag != 0, d.dst,
                                                     d.stride);
                // After a texture error the DC predictors of the blocks it
                // left are stale: the DCs that follow prove nothing.
                if (status == kImplausibleValue && error == n) {
                    dcRefused = i;
                } else if (status != kOk && error == n) {
                    error = i;
                }
            }
            return error;
        };
        const MacroblockWalk packet = walk;
        // The packet keeps its texture up to the error (with reversible VLCs
        // also after the damage) and its DC part elsewhere. The next packet
        // is searched for from the texture's first bit.
        auto loseTexture = [&](int forwardError) {
            const TextureKept kept = KeepReversibleTexture(s, walk, textureStart, first, n, forwardError, true);
            MacroblockWalk again = packet;
            ResetIntraPrediction(s);
            s.bs = textureStart;
            if (pass(again, kept.forwardEnd, kept.backwardBegin) != n) {
                // The texture read back failed forward after all.
                MacroblockWalk retry = packet;
                ResetIntraPrediction(s);
                pass(retry, 0, n);
                walk.MarkTextureLost(first, n);
            } else {
                walk.MarkTextureLost(first + kept.forwardEnd, kept.backwardBegin - kept.forwardEnd);
                // Read back past the damage, a macroblock whose DC is coded
                // with its texture may predict it from a lost one.
                walk.MarkReadBack(first + kept.backwardBegin, n - kept.backwardBegin);
            }
            s.bs = textureStart;
            return walk.SkipToNextPacket();
        };
        const int error = pass(walk, n, n);
        if (error < n) {
            const bool found = loseTexture(error);
            if (dcRefused < n) walk.MarkDcLost(first + dcRefused, first, first + n);
            if (!found) return kStreamError;
        } else if (dcRefused < n) {
            // The texture read up to there was never checked against the
            // packet's end: as after texture read back, a macroblock that
            // breaks with its surroundings more than the moved anchor does
            // takes the anchor. The next packet is searched for from where
            // the reading stopped.
            walk.MarkReadBack(first, dcRefused);
            walk.MarkDcLost(first + dcRefused, first, first + n);
            if (!walk.SkipToNextPacket()) return kStreamError;
        } else if (!walk.done()) {
            bool started = false;
            if (walk.NextPacket(&started) != kOk) return kStreamError;
            // No packet header where the texture ended: it was damaged,
            // unless the VOP's data ends there (the packets after it lost).
            if (!started && !s.vol.resync_marker_disable) {
                if (AtDataEnd(s.bs) || !loseTexture(n)) return kStreamError;
            }
        } else if (!s.vol.resync_marker_disable && !AtVopDataEnd(s.bs)) {
            // The VOP's data goes on after the last packet's texture: the
            // packet held more than the macroblocks left, and its texture
            // was damaged.
            if (!loseTexture(n)) return kStreamError;
        }
        if (walk.done()) return kOk;
    }
}

int DecodeShortHeaderIntraPicture(DecoderState& s) {
    MacroblockWalk walk(s, s.shortHeader.shortHeaderQuant);
    auto macroblock = [&]() {
        int mbType = 0;
        int cbpc = 0;
        do {
            if (DecodeIntraMcbpc(s, &mbType, &cbpc) != kOk) return static_cast<int>(kStreamError);
        } while (mbType == kStuffingMbType);
        int cbpy = 0;
        if (DecodeCbpy(s, &cbpy) != kOk) return static_cast<int>(kStreamError);
        if (mbType == kIntraQMbType) {
            walk.quant = UpdateQuantiser(walk.quant, static_cast<int>(GetBits16(s.bs, 2)), s.vol.quant_precision);
        }
        const BlockDestinations d = IntraDestinations(s.frames.current, walk.row(), walk.column(), false);
        return DecodeShortHeaderIntraMacroblock(s, cbpc + 4 * cbpy, walk.quant, d.dst, d.stride);
    };
    while (!walk.done()) {
        if (macroblock() != kOk) {
            if (!walk.Resync()) return kStreamError;
            continue;
        }
        walk.Advance();
        walk.NextGob();
    }
    ByteAlign(s.bs);
    return kOk;
}

}  // namespace

int DecodeIntraVop(DecoderState& s) {
    if (s.vol.short_video_header) return DecodeShortHeaderIntraPicture(s);
    if (s.vol.sprite_enable != kSpriteStatic) {
        ZeroFill(s.mb.info, static_cast<int32_t>(s.mb.count * sizeof(MacroblockInfo)));
        s.mb.intraRecords = true;
    }
    if (s.vol.data_partitioned) return DecodePartitionedIntraVop(s);
    return DecodeCombinedIntraVop(s);
}

}  // namespace m4v
