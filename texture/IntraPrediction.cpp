// The intra prediction store: one macroblock row of DC and AC predictors with
// fixed neighbour links, and its reset rules (ISO/IEC 14496-2 7.4.3).
#include "texture/IntraVop.h"

namespace m4v {
namespace {

// Saved upper-left records, by block 3, 4, 5.
constexpr int kSavedBlockBase = 3;

void InvalidateSlot(PredictionSlot& slot) {
    for (BlockPredictionRecord& r : slot.block) r.dc = -1;
}

}  // namespace

// Slot k holds the links of the macroblock in column k; slot k + 1 ("own")
// holds that column's values. A link into the own slot reaches the macroblock
// above until the current macroblock has overwritten that block position.
void LinkPredictionSlots(DecoderState& s) {
    const BlockPredictionRecord* const saved = s.savedUpperLeft;
    for (int k = 0; k <= s.mb_width; ++k) {
        BlockPredictionRecord* links = s.predictionSlots[k].block;
        if (k == s.mb_width) {
            for (int b = 0; b < 6; ++b) links[b].left = links[b].upperLeft = links[b].above = nullptr;
            continue;
        }
        const BlockPredictionRecord* left = s.predictionSlots[k].block;
        const BlockPredictionRecord* own = s.predictionSlots[k + 1].block;
        links[0].left = &left[1];
        links[0].upperLeft = &saved[3 - kSavedBlockBase];
        links[0].above = &own[2];
        links[1].left = &own[0];
        links[1].upperLeft = &own[2];
        links[1].above = &own[3];
        links[2].left = &left[3];
        links[2].upperLeft = &left[1];
        links[2].above = &own[0];
        links[3].left = &own[2];
        links[3].upperLeft = &own[0];
        links[3].above = &own[1];
        links[4].left = &left[4];
        links[4].upperLeft = &saved[4 - kSavedBlockBase];
        links[4].above = &own[4];
        links[5].left = &left[5];
        links[5].upperLeft = &saved[5 - kSavedBlockBase];
        links[5].above = &own[5];
    }
    for (BlockPredictionRecord& r : s.savedUpperLeft) r.left = r.upperLeft = r.above = nullptr;
}

void ResetIntraPrediction(DecoderState& s) {
    ResetUpperLeftDc(s);
    for (int k = 0; k <= s.mb_width; ++k) InvalidateSlot(s.predictionSlots[k]);
}

void ResetUpperLeftDc(DecoderState& s) {
    for (BlockPredictionRecord& r : s.savedUpperLeft) r.dc = -1;
}

void InvalidatePredictionSlot(DecoderState& s, int column) {
    PredictionSlot& own = s.predictionSlots[column + 1];
    for (int b = kSavedBlockBase; b < 6; ++b) s.savedUpperLeft[b - kSavedBlockBase].dc = own.block[b].dc;
    InvalidateSlot(own);
}

}  // namespace m4v
