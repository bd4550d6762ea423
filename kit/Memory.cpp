// Aligned allocation on top of malloc, so that it behaves the same on every
// runtime (32-bit MinGW has no aligned_alloc or posix_memalign).
#include "kit/Memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kit/KitTypes.h"

namespace m4v {

namespace {

constexpr uintptr_t kAlignment = 32;

}  // namespace

// The byte just below the aligned block holds its distance (1..32) from the
// start of the malloc block, so that FreeAligned can find that start again.
void* AllocAligned(int32_t length) {
    if (length <= 0) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + kAlignment));
    if (raw == nullptr) return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t offset = kAlignment - (address & (kAlignment - 1));
    uint8_t* block = raw + offset;
    block[-1] = static_cast<uint8_t>(offset);
    return block;
}

void FreeAligned(void* block) {
    if (block == nullptr) return;
    uint8_t* aligned = static_cast<uint8_t*>(block);
    std::free(aligned - aligned[-1]);
}

int CopyBytes(const void* src, void* dst, int32_t length) {
    if (length < 0) return kKitBadSize;
    if (length == 0) return kKitOk;
    if (src == nullptr || dst == nullptr) return kKitNullPointer;
    std::memmove(dst, src, static_cast<size_t>(length));
    return kKitOk;
}

int FillBytes(uint8_t value, void* dst, int32_t length) {
    if (length < 0) return kKitBadSize;
    if (length == 0) return kKitOk;
    if (dst == nullptr) return kKitNullPointer;
    std::memset(dst, value, static_cast<size_t>(length));
    return kKitOk;
}

int ZeroFill(void* dst, int32_t length) { return FillBytes(0, dst, length); }

}  // namespace m4v
