// Buffers of one picture each, for pictures decoded ahead of the output.
//
// Decoding stretches side by side holds hundreds of megabytes of pictures
// at once. Taken from the allocator one by one, every picture's pages are
// faulted in afresh, and from several threads those faults serialise in the
// kernel; slabs of many pictures on huge pages (where the system offers them)
// cost a fault per two megabytes instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace m4v {

class PictureBuffers {
public:
    explicit PictureBuffers(size_t pictureBytes);
    ~PictureBuffers();

    // A buffer of pictureBytes, valid until the pool is destroyed.
    uint8_t* Take();
    // Gives a buffer from Take back for reuse.
    void Give(uint8_t* buffer);

    PictureBuffers(const PictureBuffers&) = delete;
    PictureBuffers& operator=(const PictureBuffers&) = delete;

private:
    size_t stride_;  // bytes between buffers of a slab
    std::mutex mutex_;
    std::vector<uint8_t*> free_;
    std::vector<void*> slabs_;
};

}  // namespace m4v
