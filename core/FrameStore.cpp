// STUB: replaced by the owner of this file.
#include "core/FrameStore.h"

namespace m4v {
int SetUp(DecoderState& s) { return -5; }
int TearDown(DecoderState& s) { return -5; }

}  // namespace m4v
