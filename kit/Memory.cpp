// STUB: replaced by the owner of this file.
#include "kit/Memory.h"

namespace m4v {
void* AllocAligned(int32_t length) { return nullptr; }
void FreeAligned(void* block) {}
int CopyBytes(const void* src, void* dst, int32_t length) { return -5; }
int FillBytes(uint8_t value, void* dst, int32_t length) { return -5; }
int ZeroFill(void* dst, int32_t length) { return -5; }

}  // namespace m4v
