// STUB: replaced by the owner of this file.
#include "kit/QuantSpec.h"

namespace m4v {
int GetIntraQuantSpecSize(int32_t* size) { return -5; }
int GetInterQuantSpecSize(int32_t* size) { return -5; }
int InitIntraQuantSpec(const uint8_t* matrix, void* spec, int bitsPerSample) { return -5; }
int InitInterQuantSpec(const uint8_t* matrix, void* spec, int bitsPerSample) { return -5; }
int GetWarpSpecSize(int32_t* size) { return -5; }

}  // namespace m4v
