// Short-header (H.263 baseline) P pictures: groups of blocks, one vector per
// macroblock, rounding control 0.
#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "motion/MacroblockPrediction.h"
#include "texture/InterTexture.h"
#include "texture/IntraTexture.h"
#include "texture/ShortHeaderTexture.h"
#include "vop/MacroblockWalk.h"
#include "vop/VopDecoders.h"

namespace m4v {

namespace {

constexpr int kStuffing = 255;
constexpr int kShortHeaderQuantPrecision = 5;

}  // namespace

// Runs one macroblock at a time through the lambda below; a failure inside it ends the picture
// only when the walk finds no place to resume. Success therefore does not mean that every
// macroblock decoded.
int DecodeShortHeaderPredictedVop(DecoderState& s) {
    const PredictionContext c = MakePredictionContext(s, 0);
    MacroblockWalk walk(s, s.shortHeader.shortHeaderQuant);
    // The casts give all returns the single type that a lambda's deduced result needs.
    auto macroblock = [&]() {
        const int row = walk.row();
        const int column = walk.column();
        MacroblockInfo& info = s.mb.info[walk.index()];
        int mbType = kStuffing;
        int cbpc = 0;
        bool skipped = false;
        // Starting at kStuffing forces a first pass. After a stuffing code the skip bit is read
        // anew, so a skipped macroblock can follow stuffing.
        while (mbType == kStuffing) {
            if (GetBit(s.bs)) {
                skipped = true;
                break;
            }
            if (DecodeInterMcbpc(s, &mbType, &cbpc) != kOk) return static_cast<int>(kStreamError);
        }
        // INTER4V has no place in short-header pictures; its record would
        // hold block vectors no short-header macroblock writes.
        if (!skipped && mbType == 2) return static_cast<int>(kStreamError);
        // The record's kind, for the concealment of the next picture.
        info.notCoded = static_cast<uint8_t>(skipped);
        // A skipped macroblock leaves mbType at 255, so 0 is stored instead.
        info.mbType = static_cast<uint8_t>(skipped ? 0 : mbType);
        if (skipped) {
            CopySkippedMacroblock(c, row, column);
            info.mv[0] = {0, 0};
        } else {
            int cbpy = 0;
            if (DecodeCbpy(s, &cbpy) != kOk) return static_cast<int>(kStreamError);
            const bool intra = mbType >= 3;
            // Inter macroblocks carry the luma pattern inverted. With cbpy 15 and cbpc 2, an inter
            // one gets 2 + 4 * 0 = 2, no luma block coded, and an intra one 2 + 4 * 15 = 62.
            const int cbp = cbpc + 4 * (intra ? cbpy : 15 - cbpy);
            // The two bits stand between cbpy and the vector or texture, so they must be read
            // here. The result goes back into walk.quant and outlasts this macroblock.
            if (mbType == 1 || mbType == 4) {
                walk.quant = UpdateQuantiser(walk.quant, static_cast<int>(GetBits16(s.bs, 2)),
                                             kShortHeaderQuantPrecision);
            }
            if (intra) {
                const BlockDestinations d = IntraDestinations(s.frames.current, row, column, false);
                if (DecodeShortHeaderIntraMacroblock(s, cbp, walk.quant, d.dst, d.stride) != kOk) {
                    return static_cast<int>(kStreamError);
                }
                info.mv[0] = {0, 0};
            } else {
                if (DecodeShortHeaderVector(s, info, row, column, walk.gobFirstRow()) != kOk) {
                    return static_cast<int>(kStreamError);
                }
                MotionVector clipped;
                // Only the reconstruction takes the clipped vector; info.mv[0] keeps the decoded
                // one.
                ClipVector(c.lumaArea, 16 * column, 16 * row, info.mv[0], &clipped, 16, 2);
                if (ReconstructShortHeaderMacroblock(s, c, row, column, cbp, walk.quant, clipped) != kOk) {
                    return static_cast<int>(kStreamError);
                }
            }
        }
        return static_cast<int>(kOk);
    };
    while (!walk.done()) {
        if (macroblock() != kOk) {
            // After a successful Resync the walk already stands at the macroblock to decode next,
            // so Advance is left out.
            if (!walk.Resync()) return kStreamError;
            continue;
        }
        walk.Advance();
        walk.NextGob();
    }
    ByteAlign(s.bs);
    return kOk;
}

}  // namespace m4v
