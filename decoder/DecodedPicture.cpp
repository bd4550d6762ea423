/*
 * Copies the chroma rows of the current output frame into packed buffers, leaving out the stride
 * padding, once the object's first QEL_Decoder call has got through the stream headers.
 */
#include "DecodedPicture.h"

#include <cstddef>
#include <cstring>

#include "core/DecoderState.h"

namespace m4v {

bool CopyDecodedChroma(const CMPEG4Ipp5Dec& decoder, uint8_t* cb, uint8_t* cr) {
    const DecoderState* s = decoder.state;
    if (!decoder.firstCallDone || !s || !s->frames.output) return false;
    const FrameBuffer& frame = *s->frames.output;
    // Rounds up: width 5 gives 3 samples.
    const size_t cw = size_t(s->vol.video_object_layer_width + 1) / 2;
    const int ch = (s->vol.video_object_layer_height + 1) / 2;
    for (int y = 0; y < ch; ++y) {
        std::memcpy(cb + cw * y, frame.uOrigin + std::ptrdiff_t(frame.uStride) * y, cw);
        std::memcpy(cr + cw * y, frame.vOrigin + std::ptrdiff_t(frame.vStride) * y, cw);
    }
    return true;
}

}  // namespace m4v
