// Backward reading of a texture partition coded with reversible VLCs: from
// the end of a damaged packet towards its start, to find where each of its
// last macroblocks' texture begins, so that those after the damage can be
// decoded although the forward pass stopped before them.
#pragma once
#include <cstdint>

#include "core/DecoderState.h"

namespace m4v {

// The texture partition of the packet's n macroblocks (their records from
// the motion or DC and header partitions; `intraVop` when all are intra)
// lies in bits [beginBit, endBit) of `data` (bit 0 the MSB of data[0]).
// Reads the events back from endBit, block by block, and returns the first
// macroblock from which on every macroblock read back cleanly (n when even
// the last did not); starts[i] receives the bit position of those
// macroblocks' first coded block.
int ReadReversibleTextureBackward(const uint8_t* data, int64_t beginBit, int64_t endBit,
                                  const PartitionRecord* records, bool intraVop, int n, int64_t* starts);

// End of the data before stuffing that ends at `boundaryBit` (a byte
// boundary): a zero bit then ones up to the boundary. boundaryBit when the
// bits there are no stuffing.
int64_t StuffingStart(const uint8_t* data, int64_t beginBit, int64_t boundaryBit);

}  // namespace m4v
