/*
 * Hands out picture buffers from slabs that live as long as the pool. Take allocates a slab only
 * when the free list is empty, Give refills that list, and one mutex guards both.
 */
#include "tools/PictureBuffers.h"

#include <cstdlib>
#include <new>


namespace m4v {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSlabBytes = size_t(32) << 20;

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

}  // namespace

PictureBuffers::PictureBuffers(size_t pictureBytes) : stride_(RoundUp(pictureBytes > 0 ? pictureBytes : 1, 64)) {}

PictureBuffers::~PictureBuffers() {
    for (void* slab : slabs_) std::free(slab);
}

uint8_t* PictureBuffers::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) {
        // 1920x1080 I420 needs 3110400 bytes, so a slab holds 10, rounded up to 15 huge pages.
        const size_t count = stride_ >= kSlabBytes ? 1 : kSlabBytes / stride_;
        const size_t bytes = RoundUp(count * stride_, kHugePage);
        void* slab = std::aligned_alloc(kHugePage, bytes);
        if (!slab) throw std::bad_alloc();
        slabs_.push_back(slab);
        uint8_t* base = static_cast<uint8_t*>(slab);
        // Pushed in reverse, so Take pops them in address order.
        for (size_t i = count; i-- > 0;) free_.push_back(base + i * stride_);
    }
    uint8_t* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void PictureBuffers::Give(uint8_t* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(buffer);
}

}  // namespace m4v
