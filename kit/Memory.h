// Aligned allocation, copies and fills.
#pragma once
#include <cstdint>

namespace m4v {

// A 32-byte-aligned block of at least `length` bytes, or null when length <= 0
// or memory ran out. Contents are undefined.
void* AllocAligned(int32_t length);
// Releases a block from AllocAligned; null does nothing.
void FreeAligned(void* block);

int CopyBytes(const void* src, void* dst, int32_t length);
int FillBytes(uint8_t value, void* dst, int32_t length);
int ZeroFill(void* dst, int32_t length);

}  // namespace m4v
