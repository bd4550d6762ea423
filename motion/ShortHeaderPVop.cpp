// Short-header (H.263 baseline) P pictures: groups of blocks, one vector per
// macroblock, rounding control 0.
#include "bitstream/BitReader.h"
#include "bitstream/Status.h"
#include "kit/MotionCopy.h"
#include "motion/MacroblockPrediction.h"
#include "texture/InterTexture.h"
#include "texture/IntraVop.h"
#include "texture/ShortHeaderTexture.h"

namespace m4v {

namespace {

// Decodes a picture in one pass over its macroblocks, each of which is copied, decoded as intra or
// predicted from one vector. The quantiser carries over from one macroblock to the next until a
// macroblock or a group header changes it. The first row of the last group with a header is passed
// on to vector prediction. Reading and reconstruction are interleaved, so the blocks must be
// handled in stream order, and a decoding error ends the picture at once.
constexpr int kStuffing = 255;
constexpr int kShortHeaderQuantPrecision = 5;
constexpr uint32_t kGobStartCode = 1;  // 0000 0000 0000 0000 1
constexpr int kGobStartCodeLength = 17;

// One 8x8 block predicted with v; a coded block gets its H.263 residual.
int PredictShortHeaderBlock(DecoderState& s, bool coded, int16_t* residual, const uint8_t* ref, int refStride,
                            uint8_t* dst, int dstStride, MotionVector v, int quant) {
    const uint8_t* r = Displace(ref, refStride, v, 1);
    if (!coded) {
        CopyBlock8x8HalfPel(r, refStride, dst, dstStride, HalfPelPhase(v), 0);
        return kOk;
    }
    // The residual is decoded first, so an error leaves the destination block unwritten.
    if (DecodeShortHeaderInterResidual(s, residual, quant) != kOk) return kStreamError;
    CopyBlock8x8HalfPelAddResidual(residual, 16, r, refStride, dst, dstStride, HalfPelPhase(v), 0);
    return kOk;
}

int ReconstructShortHeaderInter(DecoderState& s, const PredictionContext& c, int row, int column, int cbp,
                                int quant, MotionVector luma) {
    const MacroblockPlanes p = PlanesAt(c, row, column);
    const int ys = c.dstStride[0];
    const int rs = c.refStride[0];
    int16_t* residual = s.residual;
    // Bits 5 to 2 of cbp stand for luminance blocks 0 to 3, bits 1 and 0 for the two chrominance
    // blocks.
    if ((cbp & 0x3C) != 0) {
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t dstOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * ys;
            const ptrdiff_t refOffset = 8 * (k & 1) + static_cast<ptrdiff_t>(8 * (k >> 1)) * rs;
            // Uncoded blocks pass through here as well, because they still need their prediction.
            if (PredictShortHeaderBlock(s, (cbp >> (5 - k)) & 1, residual + 64 * k, p.ref[0] + refOffset, rs,
                                        p.dst[0] + dstOffset, ys, luma, quant) != kOk) {
                return kStreamError;
            }
        }
    } else {
        // All four blocks share one vector, so a single 16x16 copy replaces four calls when none
        // has a residual.
        CopyBlock16x16HalfPel(Displace(p.ref[0], rs, luma, 1), rs, p.dst[0], ys, HalfPelPhase(luma), 0);
    }
    // Derived from the clipped vector, which keeps chrominance within its smaller border: -32 at
    // the left edge becomes -16 half-samples, or 8 samples.
    const MotionVector chroma = ChromaVector1(luma, false, false);
    for (int plane = 1; plane <= 2; ++plane) {
        const int block = plane + 3;
        if (PredictShortHeaderBlock(s, (cbp >> (5 - block)) & 1, residual + 64 * block, p.ref[plane],
                                    c.refStride[plane], p.dst[plane], c.dstStride[plane], chroma, quant) != kOk) {
            return kStreamError;
        }
    }
    return kOk;
}

// At the end of a group of blocks: a GOB header, at the read position or
// after byte alignment, replaces the quantiser.
bool ReadGobHeader(DecoderState& s, int* quant) {
    if (PeekBits(s.bs, kGobStartCodeLength) != kGobStartCode) {
        // When neither position holds the start code, nothing has been consumed and macroblock
        // data continues at the same bit.
        if (PeekAlignedBits(s.bs, kGobStartCodeLength) != kGobStartCode) return false;
        ByteAlign(s.bs);
    }
    SkipBits(s.bs, kGobStartCodeLength);
    s.gob_number = static_cast<int32_t>(GetBits16(s.bs, 5));
    s.gob_frame_id = static_cast<int32_t>(GetBits16(s.bs, 2));
    *quant = static_cast<int>(GetBits16(s.bs, 5));
    return true;
}

}  // namespace

int DecodeShortHeaderPredictedVop(DecoderState& s) {
    const PredictionContext c = MakePredictionContext(s, 0);
    const int width = s.mb_width;
    // A working copy; changes made during the picture are not written back to shortHeaderQuant.
    int quant = s.shortHeaderQuant;
    int gobFirstRow = 0;
    s.gobNumber = 0;
    s.gobMacroblockCount = 0;
    for (int row = 0; row < s.mb_height; ++row) {
        for (int column = 0; column < width; ++column) {
            MacroblockInfo& info = s.macroblockInfo[row * width + column];
            int mbType = kStuffing;
            int cbpc = 0;
            bool skipped = false;
            // Stuffing codes are dropped, and each one is followed by a fresh skip bit.
            while (mbType == kStuffing) {
                if (GetBit(s.bs)) {
                    skipped = true;
                    break;
                }
                if (DecodeInterMcbpc(s, &mbType, &cbpc) != kOk) return kStreamError;
            }
            if (skipped) {
                CopySkippedMacroblock(c, row, column);
                // Later macroblocks predict from this slot, so a vector left from an earlier
                // picture must not remain.
                info.mv[0] = {0, 0};
            } else {
                // Type 2 carries four vectors, which this loop does not support.
                if (mbType == 2) return kStreamError;
                int cbpy = 0;
                if (DecodeCbpy(s, &cbpy) != kOk) return kStreamError;
                const bool intra = mbType >= 3;
                // Inter macroblocks code the luminance pattern inverted. An inter cbpy of 12 with
                // cbpc 1 gives 1 + 4 * 3 = 13: blocks 2, 3 and 5 are coded.
                const int cbp = cbpc + 4 * (intra ? cbpy : 15 - cbpy);
                // These two types carry a 2-bit quantiser change, which lies before the vector and
                // block data.
                if (mbType == 1 || mbType == 4) {
                    quant = UpdateQuantiser(quant, static_cast<int>(GetBits16(s.bs, 2)), kShortHeaderQuantPrecision);
                }
                if (intra) {
                    uint8_t* dst[6];
                    int stride[6];
                    IntraDestinations(c, row, column, 0, dst, stride);
                    if (DecodeShortHeaderIntraMacroblock(s, cbp, quant, dst, stride) != kOk) return kStreamError;
                    info.mv[0] = {0, 0};
                } else {
                    if (DecodeShortHeaderVector(s, info, row, column, gobFirstRow) != kOk) return kStreamError;
                    MotionVector clipped;
                    // The clipped vector serves reconstruction only; info.mv[0] stays as decoded,
                    // since neighbours are predicted from it.
                    ClipVector(c.lumaArea, 16 * column, 16 * row, info.mv[0], &clipped, 16, 2);
                    if (ReconstructShortHeaderInter(s, c, row, column, cbp, quant, clipped) != kOk) {
                        return kStreamError;
                    }
                }
            }

            if (++s.gobMacroblockCount == s.num_macroblocks_in_gob) {
                // No header is looked for after the last group.
                if (s.gobNumber < s.num_gobs_in_vop - 1) {
                    ++s.gobNumber;
                    // Divides the index of the next macroblock by the width to get its row.
                    // Without a header, gobFirstRow and the quantiser stay, so prediction
                    // continues across the group border.
                    if (ReadGobHeader(s, &quant)) gobFirstRow = (row * width + column + 1) / width;
                }
                s.gobMacroblockCount = 0;
            }
        }
    }
    ByteAlign(s.bs);
    return kOk;
}

}  // namespace m4v
