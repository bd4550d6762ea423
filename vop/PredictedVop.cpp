// P-VOP entry: chooses the macroblock loop for the stream layout.
#include "kit/Status.h"
#include "vop/VopDecoders.h"

namespace m4v {

int DecodePredictedVop(DecoderState& s) {
    // Nothing to decode into or predict from without a set-up frame store.
    if (s.mb.info == nullptr || s.scratch.residual == nullptr || s.frames.current.yOrigin == nullptr ||
        s.frames.forward.yOrigin == nullptr) {
        return kStreamError;
    }
    if (s.vol.short_video_header) return DecodeShortHeaderPredictedVop(s);
    if (s.mb.predictionSlots == nullptr) return kStreamError;
    if (s.vol.data_partitioned) {
        return s.mb.partitionRecords != nullptr ? DecodePartitionedPredictedVop(s, false) : kStreamError;
    }
    if (s.vol.interlaced && s.mb.fieldVectors == nullptr) return kStreamError;
    return DecodeCombinedPredictedVop(s, false);
}

}  // namespace m4v
