// STUB: replaced by the owner of this file.
#include "kit/ColourConvert.h"

namespace m4v {
int ConvertYuv420ToBgr24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep, uint8_t* dst, int dstStep, int width, int height) { return -5; }
int ConvertYuv420ToBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep, uint8_t* dst, int dstStep, int width, int height) { return -5; }
int CopyPlane(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) { return -5; }

}  // namespace m4v
