// The table behind kit/PostFilter.h: the deblocking filter of eight lines
// across one edge and the vertical deinterlacing blend, filled from the
// processor's level (kit/CpuFeatures.h). Portable code only so far: the
// filters run on output pictures, not in decoding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kit/KitTables.h"

namespace m4v {

// Eight lines, line i starting lineStep * i bytes after p, its samples
// sampleStep bytes apart, sample 0 being the first after the edge.
using DeblockFunction = void (*)(uint8_t* p, std::ptrdiff_t lineStep, std::ptrdiff_t sampleStep, int qp, int thr1,
                                 int thr2);
// Rows 1..height-2 blended with their neighbours (weights (256 -
// centreWeight) / 2, centreWeight, (256 - centreWeight) / 2, then >> 8),
// the first and last rows copied; dst may be src. width >= 1, height >= 3.
using DeinterlaceFunction = void (*)(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                                     int height, int centreWeight);

struct PostFilterTable {
    DeblockFunction deblock;
    DeinterlaceFunction deinterlace;
};

// The table for a level of kit/CpuFeatures.h.
PostFilterTable MakePostFilterTable(int level);
namespace kit_tables {
extern PostFilterTable postFilter;
}
// The table of KitCpuLevel(), filled on first use.
inline const PostFilterTable& PostFilterFunctions() {
    EnsureKitTables();
    return kit_tables::postFilter;
}

void DeblockPortable(uint8_t* p, std::ptrdiff_t lineStep, std::ptrdiff_t sampleStep, int qp, int thr1, int thr2);
void DeinterlacePortable(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
                         int centreWeight);

}  // namespace m4v
