// STUB: replaced by the owner of this file.
#include "texture/IntraVop.h"

namespace m4v {
int DecodeIntraVop(DecoderState& s) { return -5; }
int DecodeIntraMcbpc(DecoderState& s, int* mbType, int* cbpc) { return -5; }
int DecodeCbpy(DecoderState& s, int* cbpy) { return -5; }
int DecodeIntraMacroblock(DecoderState& s, int column, int cbp, int quant, bool useIntraDcVlc, bool acPred, uint8_t* const dst[6], const int stride[6]) { return -5; }
int DecodePartitionedIntraMacroblock(DecoderState& s, const PartitionRecord& record, int column, int cbp, int quant, bool useIntraDcVlc, bool acPred, uint8_t* const dst[6], const int stride[6]) { return -5; }
void ResetIntraPrediction(DecoderState& s) {}
void ResetUpperLeftDc(DecoderState& s) {}
void InvalidatePredictionSlot(DecoderState& s, int column) {}
int UpdateQuantiser(int quant, int dquantCode, int quantPrecision) { return -5; }
int IntraDcThreshold(int intraDcVlcThr) { return -5; }
void LinkPredictionSlots(DecoderState& s) {}

}  // namespace m4v
