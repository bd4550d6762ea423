// The decoding calls of the host protocol, shared by the exported class and
// the C interface: the stream headers and set-up, one VOP, the size probe.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/DecoderState.h"

namespace m4v {

// Reads the stream headers down to the VOL (or first short-header picture),
// checks the picture size against the state's limit and sets the frame store
// up. kOk with *rest at the first byte after the headers; kHeaderRefused or
// kPictureTooLarge (the state as it was, a frame store included) or
// kOutOfMemory (no frame store). The state's headerStatus tells the same.
int StartStream(DecoderState& s, const uint8_t* data, size_t length, int32_t intraReferenceMode,
                PaddingMode padding, int32_t inverseDctChoice, const uint8_t** rest);

enum class VopOutcome {
    kDecoded,  // a VOP header was read and the VOP dispatched
    kNone,     // no VOP in the buffer, or no frame store yet
    kRefused,  // a VOP header the decoder refuses; nothing decoded
};

// Decodes the first VOP (or short-header picture) in the buffer.
VopOutcome DecodeVop(DecoderState& s, const uint8_t* data, size_t length);

// Picture size from the stream headers in the buffer. kOk, or the status of
// the refused header.
int ProbeSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height);

}  // namespace m4v
