// STUB: replaced by the owner of this file.
#include "core/Dispatch.h"

namespace m4v {
int DispatchVop(DecoderState& s) { return -5; }
void PadAndExpandReference(DecoderState& s) {}
void ExpandBorders(uint8_t* plane, int stride, int width, int height, int border) {}

}  // namespace m4v
