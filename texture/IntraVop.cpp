// I-VOPs and short-header intra pictures: the macroblock loops of the combined
// and data-partitioned layouts (ISO/IEC 14496-2 6.2.6, 6.2.7) and the GOB
// layer of short-header pictures.
#include "texture/IntraVop.h"

#include "bitstream/BitReader.h"
#include "bitstream/Status.h"
#include "bitstream/VopHeader.h"
#include "kit/Coefficients.h"
#include "kit/Memory.h"
#include "texture/ShortHeaderTexture.h"

namespace m4v {
namespace {

// The intra type whose macroblock header carries a two-bit dquant; DecodeIntraMcbpc reports it for
// the code words from 8 to 63 of its nine-bit window.
constexpr int kIntraQMbType = 4;
// The type DecodeIntraMcbpc gives for the nine-bit stuffing code. Nothing else of a macroblock
// follows it, so the loops must neither count it nor advance the position.
constexpr int kStuffingMbType = 255;
constexpr uint32_t kDcMarker = 0x6B001;  // dc_marker, 19 bits
constexpr int kDcMarkerLength = 19;
constexpr uint32_t kGobStartCode = 1;  // 16 zeros and a 1
constexpr int kGobStartCodeLength = 17;

// First sample and line step for each of the six blocks: 0 to 3 luma, 4 U, 5 V.
struct BlockDestinations {
    uint8_t* dst[6];
    int stride[6];
};

// With field DCT, blocks 0 and 1 take the even lines and 2 and 3 the odd
// lines of the macroblock.
BlockDestinations IntraDestinations(const FrameBuffer& f, int column, int row, bool fieldDct) {
    BlockDestinations d;
    uint8_t* y = f.yOrigin + 16 * row * f.yStride + 16 * column;
    const int lumaStride = fieldDct ? 2 * f.yStride : f.yStride;
    uint8_t* lowerHalf = fieldDct ? y + f.yStride : y + 8 * f.yStride;
    d.dst[0] = y;
    d.dst[1] = y + 8;
    d.dst[2] = lowerHalf;
    d.dst[3] = lowerHalf + 8;
    d.dst[4] = f.uOrigin + 8 * row * f.uStride + 8 * column;
    d.dst[5] = f.vOrigin + 8 * row * f.vStride + 8 * column;
    for (int i = 0; i < 4; ++i) d.stride[i] = lumaStride;
    d.stride[4] = f.uStride;
    d.stride[5] = f.vStride;
    return d;
}

// Decodes each macroblock completely before the next. The running quantiser passes from one
// macroblock to the next and is replaced only by dquant or a video packet header.
int DecodeCombinedIntraVop(DecoderState& s) {
    const int threshold = IntraDcThreshold(s.intra_dc_vlc_thr);
    int quant = s.vop_quant;
    int decoded = 0;
    int column = 0;
    int row = 0;
    ResetIntraPrediction(s);
    for (;;) {
        // The saved upper-left DCs still come from the end of the row above, which is no neighbour
        // of the first column.
        if (column == 0) ResetUpperLeftDc(s);
        int mbType = 0;
        int cbpc = 0;
        if (DecodeIntraMcbpc(s, &mbType, &cbpc) != 0) return kStreamError;
        if (mbType != kStuffingMbType) {
            const bool acPred = GetBit(s.bs) != 0;
            int cbpy = 0;
            if (DecodeCbpy(s, &cbpy) != 0) return kStreamError;
            // The DC VLC switch uses the quantiser before dquant, except in
            // the first macroblock of the VOP.
            int switchQuant = quant;
            if (mbType == kIntraQMbType) {
                quant = UpdateQuantiser(quant, static_cast<int>(GetBits16(s.bs, 2)), s.quant_precision);
            }
            // With threshold 13, a running quantiser of 12 and a dquant of +2, the first
            // macroblock compares 14 and does not use the DC VLC; a later one compares 12 and
            // does.
            if (decoded == 0) switchQuant = quant;
            const bool fieldDct = s.interlaced && GetBit(s.bs) != 0;
            const BlockDestinations d = IntraDestinations(s.currentFrame, column, row, fieldDct);
            // cbpy forms the upper four bits of cbp and cbpc the lower two, with block 0 in bit 5.
            // For cbpy 10 and cbpc 1 the sum is 41, binary 101001: blocks 0, 2 and 5 are coded.
            if (DecodeIntraMacroblock(s, column, cbpc + 4 * cbpy, quant, switchQuant < threshold, acPred, d.dst,
                                      d.stride) != 0) {
                return kStreamError;
            }
            // Leaving here keeps the loop from looking for a packet header after the last
            // macroblock.
            if (++decoded == s.mbCount) return kOk;
            if (++column == s.mb_width) {
                column = 0;
                ++row;
            }
        }
        // Stuffing comes through here too, so a packet header that follows stuffing is still
        // found.
        if (s.resync_marker_disable) continue;
        int quantScale = 0;
        int found = 0;
        if (ReadVideoPacketHeader(s, &quantScale, &found) != 0) return kStreamError;
        // A packet must not predict from the one before it, so the store is reset in mid-row as
        // well. The position simply counts on.
        if (found) {
            quant = quantScale;
            ResetIntraPrediction(s);
        }
    }
}

// One video packet: mcbpc and DC differentials up to the dc_marker, then
// ac_pred_flag and cbpy, then the texture of every macroblock.
int DecodeIntraPacketPartitions(DecoderState& s, int* quant, int decoded, int* packetCount) {
    const int threshold = IntraDcThreshold(s.intra_dc_vlc_thr);
    PartitionRecord* const records = s.partitionRecords + decoded;
    const int room = s.mbCount - decoded;
    const uint8_t* const end = BitstreamEnd(s.bs);
    int n = 0;
    do {
        int mbType = 0;
        int cbpc = 0;
        if (DecodeIntraMcbpc(s, &mbType, &cbpc) != 0) return kStreamError;
        // In a do-while, continue goes to the dc_marker test, so stuffing may stand directly
        // before the marker.
        if (mbType == kStuffingMbType) continue;
        // More macroblocks than the VOP has left: the records and the
        // picture have no room for them.
        if (n == room) return kStreamError;
        int switchQuant = *quant;
        if (mbType == kIntraQMbType) {
            *quant = UpdateQuantiser(*quant, static_cast<int>(GetBits16(s.bs, 2)), s.quant_precision);
        }
        if (n == 0) switchQuant = *quant;
        PartitionRecord& r = records[n];
        // Above the threshold dcDiff keeps whatever the record held before, so the texture pass
        // must make the same choice before it uses these values.
        if (switchQuant < threshold) {
            for (int b = 0; b < 6; ++b) {
                if (DecodeIntraDc(&s.bs.cursor, &s.bs.bitOffset, end, &r.dcDiff[b], b >= 4) != 0) {
                    return kStreamError;
                }
            }
        }
        r.quant = static_cast<uint8_t>(*quant);
        // Only the chroma bits so far; the loop after the marker adds cbpy, giving at most 3 + 60
        // = 63.
        r.cbp = static_cast<uint8_t>(cbpc);
        r.mbType = static_cast<uint8_t>(mbType);
        ++n;
    } while (PeekBits(s.bs, kDcMarkerLength) != kDcMarker);
    GetBits(s.bs, kDcMarkerLength);

    for (int i = 0; i < n; ++i) {
        records[i].acPredFlag = static_cast<uint8_t>(GetBit(s.bs));
        int cbpy = 0;
        if (DecodeCbpy(s, &cbpy) != 0) return kStreamError;
        records[i].cbp = static_cast<uint8_t>(records[i].cbp + 4 * cbpy);
    }
    *packetCount = n;
    return kOk;
}

// Each round parses one packet's records, then decodes their textures in the same order, since the
// texture follows both header partitions in the stream.
int DecodePartitionedIntraVop(DecoderState& s) {
    const int threshold = IntraDcThreshold(s.intra_dc_vlc_thr);
    int quant = s.vop_quant;
    int decoded = 0;
    for (;;) {
        ResetIntraPrediction(s);
        int n = 0;
        if (DecodeIntraPacketPartitions(s, &quant, decoded, &n) != 0) return kStreamError;
        const PartitionRecord* const records = s.partitionRecords + decoded;
        for (int i = 0; i < n; ++i) {
            // Records are numbered within the packet, positions within the VOP: with 22
            // macroblocks per row, number 50 is column 6 of row 2.
            const int mb = decoded + i;
            const int column = mb % s.mb_width;
            const int row = mb / s.mb_width;
            if (column == 0) ResetUpperLeftDc(s);
            const PartitionRecord& r = records[i];
            // Repeats the choice made while parsing: the previous record's quantiser is the value
            // before this macroblock's dquant, and the first of a packet uses its own.
            const int switchQuant = i == 0 ? r.quant : records[i - 1].quant;
            const BlockDestinations d = IntraDestinations(s.currentFrame, column, row, false);
            if (DecodePartitionedIntraMacroblock(s, r, column, r.cbp, r.quant, switchQuant < threshold,
                                                 r.acPredFlag != 0, d.dst, d.stride) != 0) {
                return kStreamError;
            }
        }
        decoded += n;
        if (decoded == s.mbCount) return kOk;
        if (s.resync_marker_disable) continue;
        int quantScale = 0;
        int found = 0;
        if (ReadVideoPacketHeader(s, &quantScale, &found) != 0) return kStreamError;
        if (!found) return kOk;
        quant = quantScale;
    }
}

// A GOB start code stands either at the read position or, after zero
// stuffing, at the next byte boundary.
void ReadGobHeader(DecoderState& s, int* quant) {
    bool found = PeekBits(s.bs, kGobStartCodeLength) == kGobStartCode;
    if (!found && PeekAlignedBits(s.bs, kGobStartCodeLength) == kGobStartCode) {
        ByteAlign(s.bs);
        found = true;
    }
    // Without a header the quantiser and the GOB fields stay as they were, and no bits are
    // consumed.
    if (!found) return;
    SkipBits(s.bs, kGobStartCodeLength);
    s.gob_number = static_cast<int32_t>(GetBits16(s.bs, 5));
    s.gob_frame_id = static_cast<int32_t>(GetBits16(s.bs, 2));
    *quant = static_cast<int>(GetBits16(s.bs, 5));
}

// The quantiser runs on through the picture unless a dquant or GOB header changes it. The
// prediction store is not touched, as short-header blocks are not predicted.
int DecodeShortHeaderIntraPicture(DecoderState& s) {
    int quant = s.shortHeaderQuant;
    s.gobNumber = 0;
    s.gobMacroblockCount = 0;
    for (int row = 0; row < s.mb_height; ++row) {
        for (int column = 0; column < s.mb_width; ++column) {
            int mbType = 0;
            int cbpc = 0;
            do {
                if (DecodeIntraMcbpc(s, &mbType, &cbpc) != 0) return kStreamError;
            } while (mbType == kStuffingMbType);
            int cbpy = 0;
            if (DecodeCbpy(s, &cbpy) != 0) return kStreamError;
            if (mbType == kIntraQMbType) {
                quant = UpdateQuantiser(quant, static_cast<int>(GetBits16(s.bs, 2)), s.quant_precision);
            }
            const BlockDestinations d = IntraDestinations(s.currentFrame, column, row, false);
            if (DecodeShortHeaderIntraMacroblock(s, cbpc + 4 * cbpy, quant, d.dst, d.stride) != 0) {
                return kStreamError;
            }
            // A header is looked for only between GOBs. With 9 GOBs of 11 macroblocks that is
            // after macroblocks 11, 22 and so on to 88, not after 99.
            if (++s.gobMacroblockCount == s.num_macroblocks_in_gob && s.gobNumber < s.num_gobs_in_vop - 1) {
                ++s.gobNumber;
                ReadGobHeader(s, &quant);
                s.gobMacroblockCount = 0;
            }
        }
    }
    ByteAlign(s.bs);
    return kOk;
}

}  // namespace

int DecodeIntraVop(DecoderState& s) {
    // Short-header pictures leave before macroblockInfo is cleared and before the partitioning
    // flag is consulted.
    if (s.short_video_header) return DecodeShortHeaderIntraPicture(s);
    if (s.sprite_enable != kSpriteStatic) {
        ZeroFill(s.macroblockInfo, static_cast<int32_t>(s.mbCount * sizeof(MacroblockInfo)));
    }
    if (s.data_partitioned) return DecodePartitionedIntraVop(s);
    return DecodeCombinedIntraVop(s);
}

}  // namespace m4v
