// The intra prediction store: one macroblock row of DC and AC predictors with
// fixed neighbour links (linked by the frame store's set-up), and its reset
// rules (ISO/IEC 14496-2 7.4.3).
#include "texture/IntraTexture.h"

namespace m4v {
namespace {

void InvalidateSlot(PredictionSlot& slot) {
    for (BlockPredictionRecord& r : slot.block) r.dc = -1;
}

}  // namespace

void ResetIntraPrediction(DecoderState& s) {
    ResetUpperLeftDc(s);
    for (int k = 0; k <= s.mb.width; ++k) InvalidateSlot(s.mb.predictionSlots[k]);
}

void ResetUpperLeftDc(DecoderState& s) {
    for (BlockPredictionRecord& r : s.mb.savedUpperLeft) r.dc = -1;
}

void InvalidatePredictionSlot(DecoderState& s, int column) {
    PredictionSlot& own = s.mb.predictionSlots[column + 1];
    for (int b = kSavedBlockBase; b < 6; ++b) s.mb.savedUpperLeft[b - kSavedBlockBase].dc = own.block[b].dc;
    InvalidateSlot(own);
}

}  // namespace m4v
