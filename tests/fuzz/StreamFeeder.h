// Feeding a whole stream, damaged or not, to the exported decoder the way a
// host does, and checking what a host can see: every call answers 0 or 1, the
// picture has the size GetRes promised, no stream above the picture-size
// limit is set up, and no call after the first one allocates memory. Reads and writes outside the buffers, which are all sized
// exactly, are left to the sanitizers. Shared by the fuzzer and the
// damaged-stream test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CMPEG4Ipp5Dec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M4VDEC_FEEDER_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M4VDEC_FEEDER_HOOKS 1
#endif
#if defined(M4VDEC_FEEDER_HOOKS)
// From the sanitizers' allocator interface (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace m4v {
namespace test {

struct FeedOptions {
    _COLOR_SPACE colorSpace = COLOR_YUV420;  // 3 is accepted too: a layout that writes nothing
    unsigned char filterFlags = 0;
    unsigned char referenceMode = 1;
    unsigned char paddingMode = M4VDEC_PADDING_ALIGNED;
    unsigned char inverseDct = 0;  // the M4VDEC_IDCT_* numbering; 0 chooses by the stream's user data
    bool lengthPrefixed = false;  // units as 16-bit big-endian length + bytes
    bool queryEveryUnit = false;  // GetRes on every unit, not only before the first picture
    // Once decoding runs, a unit holding a VOL start code goes to FirstDecoder
    // (as a host that restarts the object on new headers does), not to
    // QEL_Decoder.
    bool reopenOnHeaders = false;
    // The decoder's picture-size limit, which bounds memory and time (the
    // default admits the largest short-header format).
    unsigned long maxPixels = 1408 * 1152;
};

struct FeedResult {
    int calls = 0;
    int pictures = 0;   // calls that returned 1
    std::string fault;  // empty when every check held
};

struct UnitSpan {
    size_t offset;
    size_t size;
};

// Picture starts: vop_start_code in MPEG-4 streams, the 22-bit picture start
// code in short-header ones. The kind is the one whose prefix comes first.
inline std::vector<size_t> PictureStarts(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;
    int kind = 0;  // 1 MPEG-4, 2 short header
    for (size_t p = 0; p + 3 < size; ++p) {
        if (data[p] != 0 || data[p + 1] != 0) continue;
        const bool startCode = data[p + 2] == 1;
        const bool shortHeader = (data[p + 2] & 0xFC) == 0x80;
        if (kind == 0 && (startCode || shortHeader)) kind = startCode ? 1 : 2;
        if ((kind == 1 && startCode && data[p + 3] == 0xB6) || (kind == 2 && shortHeader)) starts.push_back(p);
    }
    return starts;
}

// The first unit runs to the second picture start (it carries the stream
// headers and the first picture); every later unit holds one picture.
inline std::vector<UnitSpan> SplitAtPictures(const uint8_t* data, size_t size) {
    const std::vector<size_t> starts = PictureStarts(data, size);
    std::vector<UnitSpan> units;
    size_t begin = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        units.push_back({begin, starts[i] - begin});
        begin = starts[i];
    }
    units.push_back({begin, size - begin});
    return units;
}

inline std::vector<UnitSpan> SplitLengthPrefixed(const uint8_t* data, size_t size) {
    std::vector<UnitSpan> units;
    size_t p = 0;
    while (p + 2 <= size) {
        size_t length = (size_t(data[p]) << 8) | data[p + 1];
        p += 2;
        if (length > size - p) length = size - p;
        units.push_back({p, length});
        p += length;
    }
    return units;
}

inline bool HoldsVolStartCode(const uint8_t* data, size_t size) {
    for (size_t p = 0; p + 3 < size; ++p) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && (data[p + 3] & 0xF0) == 0x20) return true;
    }
    return false;
}

inline size_t OutputBytes(_COLOR_SPACE colorSpace, size_t w, size_t h) {
    switch (colorSpace) {
        case COLOR_BGR24:
            return 3 * w * h;
        case COLOR_BGR32:
            return 4 * w * h;
        case COLOR_YUV420:
            return w * h + 2 * (w / 2) * (h / 2);
    }
    return 0;
}

// Counts the allocations of the calling thread while Counting() is set, where
// the sanitizers' allocator can report them.
struct AllocationWatch {
    static int& Count() {
        static int count = 0;
        return count;
    }
    // Per thread: the fuzzer's own threads allocate at any time.
    static bool& Counting() {
        static thread_local bool counting = false;
        return counting;
    }
#if defined(M4VDEC_FEEDER_HOOKS)
    // The first allocation of a call shows where it came from.
    static void OnMalloc(const volatile void*, size_t) {
        if (Counting() && ++Count() == 1) __sanitizer_print_stack_trace();
    }
    static void OnFree(const volatile void*) {}
    static void Install() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        (void)installed;
    }
#else
    static void Install() {}
#endif
};

// Feeds `units` of `data` to one new decoder object. Each unit is copied into
// a heap buffer of exactly its size, so that reading past it is caught.
inline FeedResult FeedUnits(const uint8_t* data, const std::vector<UnitSpan>& units, const FeedOptions& options) {
    AllocationWatch::Install();
    FeedResult result;
    CMPEG4Ipp5Dec decoder;
    decoder.SetIntraReferenceMode(options.referenceMode);
    decoder.SetPaddingMode(options.paddingMode);
    decoder.SetInverseDct(options.inverseDct);
    decoder.SetMaxPixels(options.maxPixels);
    bool sizeKnown = false;
    unsigned short expectedW = 0, expectedH = 0;
    size_t outputBytes = 0;
    // Sized exactly for the picture GetRes promised (the layout that writes
    // nothing still gets a valid pointer); made again when the size changes.
    std::unique_ptr<uint8_t[]> out;
    size_t outSize = 0;
    for (const UnitSpan& span : units) {
        std::unique_ptr<uint8_t[]> unit(new uint8_t[span.size]);
        for (size_t i = 0; i < span.size; ++i) unit[i] = data[span.offset + i];
        const bool started = decoder.firstCallDone != 0;
        if (!started || options.queryEveryUnit) {
            unsigned short w = 0, h = 0;
            const int known = decoder.GetRes(unit.get(), span.size, &w, &h);
            if (known != 0 && known != 1) {
                result.fault = "GetRes returned " + std::to_string(known);
                return result;
            }
            if (!started) {
                sizeKnown = known == 1;
                expectedW = sizeKnown ? w : 0;
                expectedH = sizeKnown ? h : 0;
                outputBytes = OutputBytes(options.colorSpace, expectedW, expectedH);
            }
        }
        if (started && options.reopenOnHeaders && HoldsVolStartCode(unit.get(), span.size)) {
            const int accepted = decoder.FirstDecoder(unit.get(), span.size);
            ++result.calls;
            if (accepted != 0 && accepted != 1) {
                result.fault = "FirstDecoder returned " + std::to_string(accepted);
                return result;
            }
            if (!accepted) continue;
            unsigned short w = 0, h = 0;
            if (decoder.GetRes(unit.get(), span.size, &w, &h) != 1) {
                result.fault = "FirstDecoder accepted stream headers that GetRes refused";
                return result;
            }
            if (options.maxPixels != 0 && size_t(w) * h > options.maxPixels) {
                result.fault = "FirstDecoder accepted a picture above the size limit";
                return result;
            }
            expectedW = w;
            expectedH = h;
            outputBytes = OutputBytes(options.colorSpace, expectedW, expectedH);
            continue;
        }
        if (!out || outSize != (outputBytes ? outputBytes : 1)) {
            outSize = outputBytes ? outputBytes : 1;
            out.reset(new uint8_t[outSize]);
        }
        unsigned short w = 0, h = 0;
        AllocationWatch::Count() = 0;
        AllocationWatch::Counting() = started;
        const int status = decoder.QEL_Decoder(options.colorSpace, unit.get(), span.size, out.get(), &w, &h,
                                               options.filterFlags);
        AllocationWatch::Counting() = false;
        ++result.calls;
        if (status != 0 && status != 1) {
            result.fault = "QEL_Decoder returned " + std::to_string(status);
            return result;
        }
        if (AllocationWatch::Count() != 0) {
            result.fault = "QEL_Decoder allocated " + std::to_string(AllocationWatch::Count()) + " times in call " +
                           std::to_string(result.calls);
            return result;
        }
        if (!started && decoder.firstCallDone && !sizeKnown) {
            result.fault = "the decoder accepted stream headers that GetRes refused";
            return result;
        }
        if (!started && decoder.firstCallDone && options.maxPixels != 0 &&
            size_t(expectedW) * expectedH > options.maxPixels) {
            result.fault = "the decoder set up a picture above the size limit";
            return result;
        }
        if (status == 1) {
            ++result.pictures;
            if (w != expectedW || h != expectedH) {
                result.fault = "picture " + std::to_string(w) + "x" + std::to_string(h) + " where GetRes said " +
                               std::to_string(expectedW) + "x" + std::to_string(expectedH);
                return result;
            }
        }
    }
    return result;
}

// The fuzzer's input: a control byte, then the stream. Bits 0-1 the layout,
// 2-3 the filter flags, 4 the reference mode, 5 length-prefixed units, 6 a
// size query on every unit, 7 FirstDecoder on later units with a VOL.
inline FeedOptions OptionsFromControl(uint8_t control) {
    FeedOptions options;
    options.colorSpace = static_cast<_COLOR_SPACE>(control & 3);
    options.filterFlags = static_cast<unsigned char>((control >> 2) & 3);
    options.referenceMode = (control >> 4) & 1;
    options.lengthPrefixed = ((control >> 5) & 1) != 0;
    options.queryEveryUnit = ((control >> 6) & 1) != 0;
    options.reopenOnHeaders = ((control >> 7) & 1) != 0;
    return options;
}

inline FeedResult FeedStream(const uint8_t* data, size_t size, const FeedOptions& options) {
    const std::vector<UnitSpan> units =
        options.lengthPrefixed ? SplitLengthPrefixed(data, size) : SplitAtPictures(data, size);
    return FeedUnits(data, units, options);
}

}  // namespace test
}  // namespace m4v
