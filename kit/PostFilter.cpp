// STUB: replaced by the owner of this file.
#include "kit/PostFilter.h"

namespace m4v {
int DeblockHorizontalEdge(uint8_t* p, int step, int qp, int thr1, int thr2) { return -5; }
int DeblockVerticalEdge(uint8_t* p, int step, int qp, int thr1, int thr2) { return -5; }
int DeinterlaceBlend(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int centreWeight, int edgeLayout) { return -5; }

}  // namespace m4v
