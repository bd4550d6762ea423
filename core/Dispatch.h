// VOP dispatch, reference frames and time stamps.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

int DispatchVop(DecoderState& s);
void PadAndExpandReference(DecoderState& s);
// `plane` is the allocation start; the origin lies `border` rows and columns in.
void ExpandBorders(uint8_t* plane, int stride, int width, int height, int border);

}  // namespace m4v
