// STUB: replaced by the owner of this file.
#include "motion/BidirectionalVop.h"

namespace m4v {
int DecodeBidirectionalVop(DecoderState& s) { return -5; }

}  // namespace m4v
