// Intra macroblocks, their codes and the intra prediction store.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

// Block destinations of a macroblock in a frame. With field DCT, blocks 0
// and 1 take the even lines and 2 and 3 the odd lines of the macroblock.
struct BlockDestinations {
    uint8_t* dst[6];
    int stride[6];
};
BlockDestinations IntraDestinations(const FrameBuffer& f, int row, int column, bool fieldDct);

int DecodeIntraMcbpc(DecoderState& s, int* mbType, int* cbpc);
// cbpy by Table B-8, intra column (inter macroblocks use 15 minus it).
int DecodeCbpy(DecoderState& s, int* cbpy);
// A DC that no samples give (its block is left unwritten) is an error: in a
// partitioned macroblock whose DC differential came from its record, one of
// that part (kImplausibleValue); otherwise a texture error (kStreamError),
// as are damaged coefficients.
int DecodeIntraMacroblock(DecoderState& s, int column, int cbp, int quant, bool useIntraDcVlc, bool acPred,
                          uint8_t* const dst[6], const int stride[6]);
int DecodePartitionedIntraMacroblock(DecoderState& s, const PartitionRecord& record, int column, int cbp, int quant,
                                     bool useIntraDcVlc, bool acPred, uint8_t* const dst[6], const int stride[6]);
void ResetIntraPrediction(DecoderState& s);
void ResetUpperLeftDc(DecoderState& s);
void InvalidatePredictionSlot(DecoderState& s, int column);
int UpdateQuantiser(int quant, int dquantCode, int quantPrecision);
// The quantiser below which the intra DC VLC is used (intra_dc_vlc_thr).
int IntraDcThreshold(int intraDcVlcThr);

}  // namespace m4v
