// Aligned allocation on top of malloc, so that it behaves the same on every
// runtime (32-bit MinGW has no aligned_alloc or posix_memalign).
#include "kit/Memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kit/KitTypes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M4VDEC_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M4VDEC_ADDRESS_SANITIZER 1
#endif
#if defined(M4VDEC_ADDRESS_SANITIZER)
extern "C" void __asan_poison_memory_region(void const volatile* address, size_t size);
#endif

namespace m4v {

namespace {

constexpr uintptr_t kAlignment = 32;

// Under AddressSanitizer the slack around an aligned block is made
// unaddressable, so that reading or writing just outside the block is
// reported like any other overrun. The sanitizer marks 8-byte granules from
// their start, so the granule holding the offset byte stays readable.
void GuardSlack(uint8_t* raw, uint8_t* block, size_t length, uintptr_t offset) {
#if defined(M4VDEC_ADDRESS_SANITIZER)
    if (offset > 8) __asan_poison_memory_region(raw, offset - 8);
    __asan_poison_memory_region(block + length, kAlignment - offset);
#else
    (void)raw;
    (void)block;
    (void)length;
    (void)offset;
#endif
}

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
    GuardSlack(raw, block, static_cast<size_t>(length), offset);
    return block;
}

void FreeAligned(void* block) {
    if (block == nullptr) return;
    uint8_t* aligned = static_cast<uint8_t*>(block);
    std::free(aligned - aligned[-1]);
}

int CopyBytes(const void* src, void* dst, int32_t length) {
    if (length < 0) return kBadSize;
    if (length == 0) return kOk;
    if (src == nullptr || dst == nullptr) return kNullPointer;
    std::memmove(dst, src, static_cast<size_t>(length));
    return kOk;
}

int FillBytes(uint8_t value, void* dst, int32_t length) {
    if (length < 0) return kBadSize;
    if (length == 0) return kOk;
    if (dst == nullptr) return kNullPointer;
    std::memset(dst, value, static_cast<size_t>(length));
    return kOk;
}

int ZeroFill(void* dst, int32_t length) { return FillBytes(0, dst, length); }

}  // namespace m4v
