// YUV 4:2:0 to packed BGR, and plane copies.
#pragma once
#include <cstdint>

namespace m4v {

// Source steps may be negative (bottom-up output).
int ConvertYuv420ToBgr24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                         uint8_t* dst, int dstStep, int width, int height);
int ConvertYuv420ToBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                         uint8_t* dst, int dstStep, int width, int height);
int CopyPlane(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height);

}  // namespace m4v
