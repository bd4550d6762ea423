// Output post-filters: Annex F deblocking and the vertical deinterlacing blend.
#pragma once
#include <cstdint>

namespace m4v {

// Filters the 8 columns starting at p across the edge between row -1 and row 0.
int DeblockHorizontalEdge(uint8_t* p, int step, int qp, int thr1, int thr2);
// Filters the 8 rows starting at p across the edge between column -1 and column 0.
int DeblockVerticalEdge(uint8_t* p, int step, int qp, int thr1, int thr2);

int DeinterlaceBlend(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                     int centreWeight, int edgeLayout);

}  // namespace m4v
