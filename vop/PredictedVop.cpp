// P-VOP entry: chooses the macroblock loop for the stream layout.
#include "kit/Status.h"
#include "vop/VopDecoders.h"

namespace m4v {

int DecodePredictedVop(DecoderState& s) {
    // Nothing to decode into or predict from without a set-up frame store.
    if (s.macroblockInfo == nullptr || s.residual == nullptr || s.currentFrame.yOrigin == nullptr ||
        s.forwardFrame.yOrigin == nullptr) {
        return kStreamError;
    }
    if (s.vol.short_video_header) return DecodeShortHeaderPredictedVop(s);
    if (s.predictionSlots == nullptr) return kStreamError;
    if (s.vol.data_partitioned) {
        return s.partitionRecords != nullptr ? DecodePartitionedPredictedVop(s, false) : kStreamError;
    }
    if (s.vol.interlaced && s.fieldVectors == nullptr) return kStreamError;
    return DecodeCombinedPredictedVop(s, false);
}

}  // namespace m4v
