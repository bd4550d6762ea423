// Data-partitioned P-VOPs and GMC S-VOPs: per video packet a motion
// partition, a header partition and a texture partition.
#include <algorithm>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/Coefficients.h"
#include "motion/MacroblockPrediction.h"
#include "texture/InterTexture.h"
#include "texture/IntraTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/ReversibleRecovery.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

constexpr int kStuffing = 255;
constexpr uint32_t kMotionMarker = 0x1F001;  // 1 1111 0000 0000 0001
constexpr int kMotionMarkerLength = 17;
// Vectors read just before a motion-partition error are not trusted.
constexpr int kMotionSuspects = 2;

// Reads the motion partition of the packet starting where `at` stands (a
// copy: the texture pass walks the same macroblocks again); `count` receives
// its number of macroblocks.
int ReadMotionPartition(DecoderState& s, bool gmc, MacroblockWalk at, int* count) {
    int& n = *count;
    n = 0;
    do {
        const int notCoded = static_cast<int>(GetBit(s.bs));
        int mbType = 0;
        int cbpc = 0;
        int mcsel = 0;
        if (!notCoded) {
            if (DecodeInterMcbpc(s, &mbType, &cbpc) != kOk) return kStreamError;
            // Stuffing describes no macroblock; it may stand after the VOP's last one.
            if (mbType == kStuffing) continue;
        }
        // The records end with the VOP: a packet may not describe more.
        if (at.done()) return kStreamError;
        const int index = at.index();
        const int row = at.row();
        const int column = at.column();
        if (!notCoded && gmc && mbType < 2) mcsel = static_cast<int>(GetBit(s.bs));
        const bool global = gmc && (notCoded || mcsel);
        MacroblockInfo& info = s.mb.info[index];
        info.available = 1;
        info.fieldFlags = 0;
        if (global) {
            StoreGmcVector(s, info, row, column);
        } else if (notCoded || mbType >= 3) {
            ZeroVectors(info);
        } else if (ReadInterVectors(s, info, index, row, column, mbType, false) != kOk) {
            return kStreamError;
        } else if (mbType == 2 && n == 0) {
            ClearLeftVectorAtPacketStart(s, index, column);
        }
        info.notCoded = gmc ? 0 : static_cast<uint8_t>(notCoded);
        info.mbType = static_cast<uint8_t>(global ? 3 : mbType);

        PartitionRecord& record = s.mb.partitionRecords[index];
        record.mbType = static_cast<uint8_t>(mbType);
        record.notCoded = static_cast<uint8_t>(notCoded);
        record.mcsel = global ? 1 : 0;
        record.acPredFlag = 0;
        record.cbp = static_cast<uint8_t>(cbpc);
        ++n;
        at.Advance();
    } while (PeekBits(s.bs, kMotionMarkerLength) != kMotionMarker);
    SkipBits(s.bs, kMotionMarkerLength);
    return kOk;
}

// Intra DC VLC decision of packet macroblock j: the quantiser after dquant
// for the packet's first macroblock, the previous macroblock's otherwise.
bool UsesIntraDcVlc(const PartitionRecord* records, int j, int threshold) {
    return (j == 0 ? records[j].quant : records[j - 1].quant) < threshold;
}

int ReadHeaderPartition(DecoderState& s, PartitionRecord* records, int n, int threshold, int* quant) {
    for (int j = 0; j < n; ++j) {
        PartitionRecord& record = records[j];
        if (record.notCoded) {
            record.quant = static_cast<uint8_t>(*quant);
            continue;
        }
        const bool intra = record.mbType >= 3;
        if (intra) record.acPredFlag = static_cast<uint8_t>(GetBit(s.bs));
        int cbpy = 0;
        if (DecodeCbpy(s, &cbpy) != kOk) return kStreamError;
        if (!intra) cbpy = 15 - cbpy;
        record.cbp = static_cast<uint8_t>(record.cbp + 4 * cbpy);
        if (record.mbType == 1 || record.mbType == 4) {
            *quant = UpdateQuantiser(*quant, static_cast<int>(GetBits16(s.bs, 2)), s.vol.quant_precision);
        }
        record.quant = static_cast<uint8_t>(*quant);
        if (!intra || !UsesIntraDcVlc(records, j, threshold)) continue;
        for (int b = 0; b < 6; ++b) {
            if (DecodeIntraDc(s.bs, &record.dcDiff[b], b >= 4) != 0) {
                return kStreamError;
            }
        }
    }
    return kOk;
}

// Walks the packet's n macroblocks from its first. kDecode decodes the
// texture of those `kept` names (all: {n, n}; the backward part from where
// reading back found it) and rebuilds the others without it: inter ones
// predicted with their vectors, intra ones from their DC. After a texture
// error that macroblock and the packet's later ones are rebuilt so, and
// *lostFrom tells the first of them (n when none). kWithoutTexture rebuilds
// all without texture; kVectorsOnly predicts the inter ones and leaves intra
// ones, whose DC was lost too. From an intra macroblock whose DC no samples
// give, the header part is not trusted: it and the later macroblocks are
// rebuilt as by kVectorsOnly, and *dcRefused (n when none, kept from call to
// call for the packet) tells the first.
enum class TextureMode { kDecode, kWithoutTexture, kVectorsOnly };

void DecodeTexturePartition(DecoderState& s, const PredictionContext& c, MacroblockWalk& walk, int n, int threshold,
                            TextureMode mode, TextureKept kept, int* lostFrom, int* dcRefused) {
    const bool obmc = s.vol.obmc_disable == 0;
    const int first = walk.index();
    const PartitionRecord* records = s.mb.partitionRecords + first;
    const uint8_t* const data = s.bs.start;
    int* const quant = &walk.quant;
    *lostFrom = n;
    for (int j = 0; j < n; ++j, walk.Advance()) {
        const int index = walk.index();
        const int row = walk.row();
        const int column = walk.column();
        const PartitionRecord& record = records[j];
        *quant = record.quant;
        if (column == 0) ResetUpperLeftDc(s);
        if (j == kept.backwardBegin && mode == TextureMode::kDecode) {
            const int64_t start = s.mb.textureStarts[first + j];
            s.bs.cursor = data + (start >> 3);
            s.bs.bitOffset = static_cast<int32_t>(start & 7);
        }
        const bool keeps = (j < kept.forwardEnd || j >= kept.backwardBegin) && j < *dcRefused;
        for (bool lost = mode != TextureMode::kDecode || !keeps || *lostFrom < n;; lost = true) {
            const int cbp = lost ? 0 : record.cbp;
            int status = kOk;
            if (record.mcsel) {
                InvalidatePredictionSlot(s, column);
                status = ReconstructGmcMacroblock(s, c, row, column, cbp, *quant, 0);
            } else if (record.notCoded || record.mbType < 3) {
                InvalidatePredictionSlot(s, column);
                const MacroblockInfo& info = s.mb.info[index];
                InterVectors v{};
                if (!record.notCoded) ClipInterVectors(s, c, info, index, row, column, record.mbType, false, &v);
                if (!obmc) {
                    if (record.notCoded) {
                        CopySkippedMacroblock(c, row, column);
                    } else {
                        status =
                            ReconstructInterMacroblock(s, c, row, column, 0, record.mbType == 2, cbp, *quant, 0, v);
                    }
                } else {
                    ObmcCarry carry{};
                    if (record.notCoded) {
                        CopySkippedChroma(c, row, column);
                    } else {
                        carry = ObmcCarry{{v.luma[0], v.luma[1], v.luma[2], v.luma[3]}, cbp >> 2, 0};
                        status = DecodeOverlappedTexture(s, c, row, column, cbp, *quant, v);
                    }
                    // Every vector of the packet is known: overlap at once.
                    if (status == kOk) RunObmc(s, c, carry, index, row, column);
                }
            } else if (mode == TextureMode::kVectorsOnly || j >= *dcRefused) {
                InvalidatePredictionSlot(s, column);
            } else {
                const BlockDestinations d = IntraDestinations(s.frames.current, row, column, false);
                status = DecodePartitionedIntraMacroblock(s, record, column, cbp, *quant,
                                                          UsesIntraDcVlc(records, j, threshold),
                                                          !lost && record.acPredFlag != 0, d.dst, d.stride);
                if (status == kImplausibleValue) {
                    *dcRefused = j;
                    InvalidatePredictionSlot(s, column);
                    break;
                }
            }
            if (status == kOk || lost) break;
            *lostFrom = j;
        }
    }
}

}  // namespace

int DecodePartitionedPredictedVop(DecoderState& s, bool gmc) {
    const PredictionContext c = MakePredictionContext(s, s.vop.vop_rounding_type);
    const int threshold = IntraDcThreshold(s.vop.intra_dc_vlc_thr);
    MacroblockWalk walk(s, s.vop.vop_quant);
    for (;;) {
        ResetIntraPrediction(s);
        const int first = walk.index();
        int n = 0;
        const bool motionRead = ReadMotionPartition(s, gmc, walk, &n) == kOk;
        if (!motionRead || ReadHeaderPartition(s, s.mb.partitionRecords + first, n, threshold, &walk.quant) != kOk) {
            // The vectors read before the error stay (all of them when the
            // motion marker was reached): those macroblocks are predicted
            // without texture, intra ones concealed.
            const int kept = motionRead ? n : std::max(0, n - kMotionSuspects);
            if (first + kept < s.mb.count) s.mb.info[first + kept].mbType = 3;
            MacroblockWalk rebuild = walk;
            int lostFrom = 0;
            int dcRefused = kept;
            DecodeTexturePartition(s, c, rebuild, kept, threshold, TextureMode::kVectorsOnly, TextureKept{0, kept},
                                   &lostFrom, &dcRefused);
            walk.MarkDecoded(first + n);
            // Those after the vectors kept were not rebuilt at all.
            for (int k = first; k < first + n && k < s.mb.count; ++k) {
                const bool lost = IntraRecord(s.mb.partitionRecords[k]) || k >= first + kept;
                s.mb.damage[k] = lost ? kMacroblockMissing : kMacroblockTextureLost;
            }
            if (!walk.Resync()) return kStreamError;
            InvalidatePacketNeighbours(s, &s.mb.info[walk.index()], walk.closedPacketMacroblocks());
            continue;
        }
        // OBMC of the packet's last macroblock must not use the next
        // packet's vectors, which are not decoded yet.
        if (first + n < s.mb.count) s.mb.info[first + n].mbType = 3;
        const MacroblockWalk packet = walk;
        const Bitstream textureStart = s.bs;
        int dcRefused = n;
        // The packet keeps its texture up to the error (with reversible VLCs
        // also after the damage), the rest is rebuilt without it. The next
        // packet is searched for from the texture's first bit.
        auto loseTexture = [&](int forwardError) {
            const TextureKept kept = KeepReversibleTexture(s, walk, textureStart, first, n, forwardError, false);
            MacroblockWalk again = packet;
            int failed = n;
            ResetIntraPrediction(s);
            s.bs = textureStart;
            DecodeTexturePartition(s, c, again, n, threshold, TextureMode::kDecode, kept, &failed, &dcRefused);
            if (failed < n) {
                MacroblockWalk retry = packet;
                ResetIntraPrediction(s);
                DecodeTexturePartition(s, c, retry, n, threshold, TextureMode::kWithoutTexture, TextureKept{0, n},
                                       &failed, &dcRefused);
                walk.MarkTextureLost(first, n);
            } else {
                walk.MarkTextureLost(first + kept.forwardEnd, kept.backwardBegin - kept.forwardEnd);
            }
            s.bs = textureStart;
            return walk.SkipToNextPacket();
        };
        int lostFrom = n;
        DecodeTexturePartition(s, c, walk, n, threshold, TextureMode::kDecode, TextureKept{n, n}, &lostFrom,
                               &dcRefused);
        if (lostFrom < n) {
            const bool found = loseTexture(lostFrom);
            if (dcRefused < n) walk.MarkDcLost(first + dcRefused, first, first + n);
            if (!found) return kStreamError;
        } else if (dcRefused < n) {
            // The texture read up to there stays; the next packet is
            // searched for from where it stopped.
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
        InvalidatePacketNeighbours(s, &s.mb.info[walk.index()], walk.closedPacketMacroblocks());
    }
}

}  // namespace m4v
