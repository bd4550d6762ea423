// Decodes a video track's access units with several decoder objects at once.
//
// The track is cut into stretches at its I-VOPs. A worker decodes a stretch
// with a decoder object of its own, from its I-VOP through the next I-VOP and
// the B-VOPs just after that one (which predict from the anchor before it),
// and hands on the pictures of the units it is responsible for: everything
// from the first anchor after its own I-VOP (or the first unit, for the first
// stretch) up to the first anchor after the next I-VOP. The caller takes the
// units in decoding order, exactly as one decoder object would give them.
//
// A fresh decoder object conceals a damaged I-VOP without the anchor before
// it, and the first P- or S-VOP after an I-VOP from the motion of the one
// before the I-VOP: the decoding of a stretch is that of one decoder only
// where neither is damaged. So a worker also decodes the first P- or S-VOP
// after the next I-VOP; where it or that I-VOP was damaged, the worker takes
// over the next stretch (whose own pictures are dropped) and goes on with
// it, as one decoder would.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "demux/AccessUnitSource.h"
#include "tools/PictureBuffers.h"

namespace m4v {

struct DecoderSetup {
    unsigned char intraReferenceMode = 0;
    unsigned char paddingMode = 0;
    unsigned long maxPixels = 0;
    unsigned char inverseDct = 0;
    _COLOR_SPACE colorSpace = COLOR_YUV420;
    unsigned char filters = 0;
    unsigned short width = 0;   // of the headers, so odd-sized chroma can be completed
    unsigned short height = 0;
    size_t pictureSize = 0;     // bytes of one output picture
};

void ConfigureDecoder(CMPEG4Ipp5Dec& decoder, const DecoderSetup& setup);

// What decoding one access unit gave.
struct DecodedUnit {
    size_t index = 0;             // in the source's units
    int result = 0;               // of QEL_Decoder
    unsigned short width = 0;
    unsigned short height = 0;
    int concealed = 0;            // macroblocks concealed in the picture
    bool headersRefused = false;  // the decoder did not accept the stream's headers
    int headerStatus = 0;         // GetHeaderStatus() when they were refused
    uint8_t* pixels = nullptr;    // the picture in the set-up's layout, from Buffers()
};

class StretchDecoder {
public:
    // Units from `startUnit` on. `threads` 1 decodes in the calling thread.
    StretchDecoder(const demux::AccessUnitSource& source, size_t startUnit, const DecoderSetup& setup, int threads);
    ~StretchDecoder();

    // The next unit in decoding order; false after the last. `unit.pixels`
    // (null, or a buffer of Buffers()) goes back to the pool and comes out
    // holding the picture.
    bool Next(DecodedUnit& unit);
    PictureBuffers& Buffers() { return buffers_; }

    // Stretches that may be decoded side by side, and decoder objects used.
    size_t Stretches() const { return stretches_.size(); }
    int Workers() const { return static_cast<int>(workers_.size()); }

    StretchDecoder(const StretchDecoder&) = delete;
    StretchDecoder& operator=(const StretchDecoder&) = delete;

private:
    struct Stretch {
        size_t intra = 0;      // unit the decoder starts at
        size_t emitBegin = 0;  // units handed on: [emitBegin, emitEnd)
        size_t emitEnd = 0;
        std::deque<DecodedUnit> ready;
        bool done = false;
        bool takenOver = false;  // by the stretch before it: its own pictures are dropped
    };

    void Cut(size_t startUnit, size_t threads);
    void Work();
    void DecodeStretch(size_t k, CMPEG4Ipp5Dec& decoder, std::vector<uint8_t>& scratch);
    // The unit after the first P- or S-VOP that follows stretch `next`'s
    // I-VOP, if that comes soon, before the next stretch's hand-over ends;
    // 0 when none does.
    size_t HandOverCheckEnd(size_t next) const;
    bool Hand(size_t k, DecodedUnit&& unit);
    // Drops the pictures a stretch taken over holds (the lock held).
    void DropTakenOver(Stretch& s);

    const demux::AccessUnitSource& source_;
    DecoderSetup setup_;
    // Short-header pictures carry the stream's headers (LoseRefusedPicture).
    bool shortHeader_ = false;
    std::vector<Stretch> stretches_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t head_ = 0;       // the stretch the caller reads from
    size_t claimed_ = 0;    // stretches handed to workers so far
    size_t window_ = 0;     // stretches in flight at most
    size_t perStretch_ = 0; // pictures a stretch other than the head may hold
    bool stopping_ = false;
    PictureBuffers buffers_;

    // One decoder in the calling thread when there is nothing to share.
    CMPEG4Ipp5Dec serialDecoder_;
    std::vector<uint8_t> serialBytes_;
    size_t serialNext_ = 0;
    bool serialStarted_ = false;
};

}  // namespace m4v
