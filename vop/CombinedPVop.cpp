// Combined-mode (not data-partitioned) macroblock loop of P-VOPs and GMC
// S-VOPs, progressive and interlaced, with video packets and OBMC.
#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "motion/MacroblockPrediction.h"
#include "texture/InterTexture.h"
#include "texture/IntraTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

// Held in mbType when the code read was stuffing rather than a macroblock type, so it has to stay
// clear of the real types, which the tests below split at 2 and 3.
constexpr int kStuffing = 255;

// Syntax elements of one macroblock header.
struct MacroblockHeader {
    int notCoded;
    // 2 has four vectors, 3 and above are intra, and 1 and 4 carry a quantiser change.
    int mbType;
    int cbp;
    int acPred;
    int mcsel;
    int dctType;
    int fieldFlags;
    int quantBefore;  // quant before this macroblock's dquant
};

// Bits are consumed in syntax order and `quant` is updated in place. Fields whose bits are absent
// stay zero, which the caller relies on: a macroblock that is not coded reads as type 0 with no
// residual.
int ReadMacroblockHeader(DecoderState& s, bool gmc, int* quant, MacroblockHeader* h) {
    *h = MacroblockHeader{};
    h->quantBefore = *quant;
    h->notCoded = static_cast<int>(GetBit(s.bs));
    if (h->notCoded) return kOk;
    int cbpc = 0;
    if (DecodeInterMcbpc(s, &h->mbType, &cbpc) != kOk) return kStreamError;
    if (h->mbType == kStuffing) return kOk;
    if (gmc && h->mbType < 2) h->mcsel = static_cast<int>(GetBit(s.bs));
    if (h->mbType >= 3) h->acPred = static_cast<int>(GetBit(s.bs));
    int cbpy = 0;
    if (DecodeCbpy(s, &cbpy) != kOk) return kStreamError;
    // Inter macroblocks code the luminance pattern inverted. With cbpy 3 and cbpc 2, an inter
    // macroblock gets 4 * 12 + 2 = 50, an intra one 4 * 3 + 2 = 14; cbp >> 2 gives the luminance
    // bits back.
    if (h->mbType < 3) cbpy = 15 - cbpy;
    h->cbp = cbpc + 4 * cbpy;
    if (h->mbType == 1 || h->mbType == 4) {
        *quant = UpdateQuantiser(*quant, static_cast<int>(GetBits16(s.bs, 2)), s.vol.quant_precision);
    }
    if (s.vol.interlaced) {
        // Intra macroblocks carry this bit even when cbp is 0; inter ones only with a coded block.
        if (h->mbType >= 3 || h->cbp != 0) h->dctType = static_cast<int>(GetBit(s.bs));
        // The order of the tests matters: GetBit consumes a bit, so it may run only for one-vector
        // macroblocks without global motion.
        if (h->mbType < 2 && !h->mcsel && GetBit(s.bs)) {
            h->fieldFlags = kFieldPrediction;
            if (GetBit(s.bs)) h->fieldFlags |= kForwardTopFieldReference;
            if (GetBit(s.bs)) h->fieldFlags |= kForwardBottomFieldReference;
        }
    }
    return kOk;
}

}  // namespace

int DecodeCombinedPredictedVop(DecoderState& s, bool gmc) {
    const PredictionContext c = MakePredictionContext(s, s.vop.vop_rounding_type);
    const bool obmc = s.vol.obmc_disable == 0;
    const int dcThreshold = IntraDcThreshold(s.vop.intra_dc_vlc_thr);
    const int width = s.mb.width;
    MacroblockInfo* const infos = s.mb.info;
    MacroblockWalk walk(s, s.vop.vop_quant);
    // One slot only: the luminance data of the latest OBMC macroblock, which must be used by
    // RunObmc before the next one overwrites it.
    ObmcCarry carry{};

    // After a macroblock or a stuffing code: a video packet may start here.
    auto checkPacket = [&]() {
        bool started = false;
        if (walk.NextPacket(&started) != kOk) return static_cast<int>(kStreamError);
        if (started) {
            InvalidatePacketNeighbours(s, &infos[walk.index()], walk.closedPacketMacroblocks());
            ResetIntraPrediction(s);
        }
        return static_cast<int>(kOk);
    };

    // One macroblock, or a stuffing code (*stuffing set).
    auto macroblock = [&](bool* stuffing) {
        const int index = walk.index();
        const int row = walk.row();
        const int column = walk.column();

        MacroblockHeader h;
        if (ReadMacroblockHeader(s, gmc, &walk.quant, &h) != kOk) return static_cast<int>(kStreamError);
        *stuffing = h.mbType == kStuffing;
        // Leaves before any macroblock state is written; the walk does not advance either, so the
        // same index is read again.
        if (*stuffing) return static_cast<int>(kOk);

        const bool intra = h.mbType >= 3;
        const bool global = gmc && (h.notCoded || h.mcsel);
        const bool field = (h.fieldFlags & kFieldPrediction) != 0;
        MacroblockInfo& info = infos[index];
        info.available = 1;
        // B-VOPs copy the past anchor and read no bits where this is set. In a GMC VOP it stays 0,
        // as an uncoded macroblock there is still predicted with global motion.
        info.notCoded = gmc ? 0 : static_cast<uint8_t>(h.notCoded);
        // Only the stored type becomes 3 for global motion; h.mbType stays below 3, so `intra` is
        // false here.
        info.mbType = static_cast<uint8_t>(global ? 3 : h.mbType);
        info.fieldFlags = static_cast<uint8_t>(h.fieldFlags);

        InterVectors v{};
        if (global) {
            StoreGmcVector(s, info, row, column);
        } else if (intra || h.notCoded) {
            ZeroVectors(info);
        } else {
            if (ReadInterVectors(s, info, index, row, column, h.mbType, field) != kOk) {
                return static_cast<int>(kStreamError);
            }
            if (h.mbType == 2 && walk.packetMacroblocks() == 0) ClearLeftVectorAtPacketStart(s, index, column);
            ClipInterVectors(s, c, info, index, row, column, h.mbType, field, &v);
        }
        if (!intra) InvalidatePredictionSlot(s, column);

        // The left macroblock's luminance waited for these vectors; it is
        // predicted before this macroblock's residual replaces its own.
        const bool leftPending = obmc && column > 0 && UsesObmc(infos[index - 1]);
        // Must come before the branches below refill `carry`. An intra macroblock leaves `carry`
        // alone, so its left neighbour can wait until after it is decoded.
        if (leftPending && !intra) RunObmc(s, c, carry, index - 1, row, column - 1);

        int status = kOk;
        if (intra) {
            // The DC threshold is compared with the quantiser before dquant, except at the VOP's
            // first macroblock. With threshold 11 and a change from 10 to 12, index 5 tests 10 and
            // passes, index 0 tests 12 and does not.
            const int dcQuant = index == 0 ? walk.quant : h.quantBefore;
            const BlockDestinations d = IntraDestinations(s.frames.current, row, column, h.dctType != 0);
            status = DecodeIntraMacroblock(s, column, h.cbp, walk.quant, dcQuant < dcThreshold, h.acPred != 0, d.dst,
                                           d.stride);
            if (status == kOk && leftPending) RunObmc(s, c, carry, index - 1, row, column - 1);
        } else if (global) {
            status = ReconstructGmcMacroblock(s, c, row, column, h.cbp, walk.quant, h.dctType);
        } else if (h.notCoded) {
            if (obmc) {
                // Zero vectors and no residual: the luminance still waits for the right
                // neighbour's vectors, and only chrominance is copied now.
                carry = ObmcCarry{};
                CopySkippedChroma(c, row, column);
            } else {
                CopySkippedMacroblock(c, row, column);
            }
        } else if (obmc && !field) {
            carry = ObmcCarry{{v.luma[0], v.luma[1], v.luma[2], v.luma[3]}, h.cbp >> 2, h.dctType};
            status = DecodeOverlappedTexture(s, c, row, column, h.cbp, walk.quant, v);
        } else {
            status = ReconstructInterMacroblock(s, c, row, column, h.fieldFlags, h.mbType == 2, h.cbp, walk.quant,
                                                h.dctType, v);
        }
        if (status != kOk) return static_cast<int>(kStreamError);
        // No macroblock to the right will trigger the last column's prediction, so it runs at
        // once.
        if (obmc && column == width - 1 && UsesObmc(info)) RunObmc(s, c, carry, index, row, column);
        return static_cast<int>(kOk);
    };

    ResetIntraPrediction(s);
    while (!walk.done()) {
        if (walk.column() == 0) ResetUpperLeftDc(s);
        bool stuffing = false;
        bool failed = macroblock(&stuffing) != kOk;
        if (!failed && !stuffing) {
            failed = !walk.AdvanceChecked();
            // Returns before checkPacket, so no packet header is looked for after the last
            // macroblock.
            if (!failed && walk.done()) return kOk;
        }
        if (failed) {
            // The damaged packet is lost; its OBMC carry with it.
            if (!walk.Resync()) return kStreamError;
            // The walk may have moved to another macroblock, so nothing from before the gap may
            // serve as a predictor.
            InvalidatePacketNeighbours(s, &infos[walk.index()], walk.closedPacketMacroblocks());
            ResetIntraPrediction(s);
            carry = ObmcCarry{};
            continue;
        }
        if (checkPacket() != kOk) return kStreamError;
    }
    return kOk;
}

}  // namespace m4v
