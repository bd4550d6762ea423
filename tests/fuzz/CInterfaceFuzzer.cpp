// libFuzzer entry for the C interface: the first byte chooses the settings and
// how the rest is cut into access units, the rest is the stream, whose last
// byte also chooses the inverse DCT (bits 0-1). Checks what a
// C host relies on: every call answers one of its documented statuses, a
// picture has the probed size within the limit and planes that cover it, a
// held anchor comes out of m4vdec_flush once, and no call after the first
// accepted one allocates memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/StreamFeeder.h"
#include "m4vdec.h"

namespace {

using m4v::test::AllocationWatch;
using m4v::test::UnitSpan;

constexpr uint32_t kMaxPixels = 256 * 256;

[[noreturn]] void Fault(const std::string& what) {
    std::fprintf(stderr, "C interface fault: %s\n", what.c_str());
    __builtin_trap();
}

// Reads the first and last sample of every row the picture claims, so that a
// plane pointer or stride that does not cover it, or a frame already freed, is
// caught by the sanitizer (each plane is one allocation, so the samples in
// between lie inside it too).
void CheckPicture(const M4vdecPicture& pic, int width, int height) {
    if (width < 1 || height < 1) Fault("a picture before any accepted headers");
    if (pic.width != width || pic.height != height)
        Fault("picture " + std::to_string(pic.width) + "x" + std::to_string(pic.height) + " where the probe said " +
              std::to_string(width) + "x" + std::to_string(height));
    if (pic.type != 'I' && pic.type != 'P' && pic.type != 'B' && pic.type != 'S')
        Fault("picture type " + std::to_string(pic.type));
    if (pic.time_resolution <= 0) Fault("time resolution " + std::to_string(pic.time_resolution));
    if (pic.concealed_macroblocks < 0) Fault("negative concealed macroblock count");
    const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    unsigned sum = 0;
    for (int p = 0; p < 3; ++p) {
        if (!pic.data[p] || pic.stride[p] < widths[p]) Fault("plane " + std::to_string(p) + " pointer or stride");
        for (int y = 0; y < heights[p]; ++y)
            sum += pic.data[p][pic.stride[p] * y] + pic.data[p][pic.stride[p] * y + widths[p] - 1];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

bool DecodeStatusAllowed(int status) {
    return status == 0 || status == 1 || status == M4VDEC_ERR_HEADERS || status == M4VDEC_ERR_PICTURE_SIZE ||
           status == M4VDEC_ERR_PICTURE;
}

}  // namespace

// Control byte: bit 0 reference mode, bits 1-2 filters, bit 3 decoding order,
// bit 4 padding from the VOP edge, bit 5 length-prefixed units, bit 6 a flush
// halfway through the stream (as a host that seeks), bit 7 a probe of every
// unit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    AllocationWatch::Install();
    const uint8_t control = data[0];
    ++data;
    --size;
    M4vdecSettings settings;
    m4vdec_default_settings(&settings);
    settings.reference_mode = (control & 1) ? M4VDEC_REFERENCE_INTRA : M4VDEC_REFERENCE_STANDARD;
    settings.filters = (control >> 1) & 3;
    settings.output_order = (control & 8) ? M4VDEC_ORDER_DECODE : M4VDEC_ORDER_DISPLAY;
    settings.padding = (control & 16) ? M4VDEC_PADDING_VOP : M4VDEC_PADDING_ALIGNED;
    settings.max_pixels = kMaxPixels;
    settings.idct = size ? data[size - 1] & 3 : M4VDEC_IDCT_AUTO;
    const bool lengthPrefixed = (control & 32) != 0;
    const bool flushHalfway = (control & 64) != 0;
    const bool probeEveryUnit = (control & 128) != 0;

    M4vdecContext* ctx = nullptr;
    if (m4vdec_open(&ctx, &settings) != 0 || !ctx) Fault("m4vdec_open refused valid settings");

    const std::vector<UnitSpan> units =
        lengthPrefixed ? m4v::test::SplitLengthPrefixed(data, size) : m4v::test::SplitAtPictures(data, size);
    bool started = false;
    int width = 0, height = 0;
    M4vdecPicture pic;
    // A held anchor comes out once; nothing is held in decoding order.
    auto flush = [&](bool counted) {
        for (int round = 0;; ++round) {
            AllocationWatch::Count() = 0;
            AllocationWatch::Counting() = counted;
            const int status = m4vdec_flush(ctx, &pic);
            AllocationWatch::Counting() = false;
            if (AllocationWatch::Count() != 0) Fault("m4vdec_flush allocated");
            if (status == 0) return;
            if (status != 1) Fault("m4vdec_flush returned " + std::to_string(status));
            if (round > 0) Fault("m4vdec_flush returned a second picture");
            if (settings.output_order == M4VDEC_ORDER_DECODE) Fault("m4vdec_flush held a picture in decoding order");
            CheckPicture(pic, width, height);
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        const UnitSpan& span = units[i];
        std::unique_ptr<uint8_t[]> unit(new uint8_t[span.size ? span.size : 1]);
        for (size_t k = 0; k < span.size; ++k) unit[k] = data[span.offset + k];
        int probedW = -1, probedH = -1;
        int probed = 0;
        if (!started || probeEveryUnit) {
            probed = m4vdec_probe(unit.get(), span.size, &probedW, &probedH);
            if (probed != 0 && probed != 1) Fault("m4vdec_probe returned " + std::to_string(probed));
        }
        AllocationWatch::Count() = 0;
        AllocationWatch::Counting() = started;
        const int status = m4vdec_decode(ctx, unit.get(), span.size, &pic);
        AllocationWatch::Counting() = false;
        if (!DecodeStatusAllowed(status)) Fault("m4vdec_decode returned " + std::to_string(status));
        if (AllocationWatch::Count() != 0)
            Fault("m4vdec_decode allocated " + std::to_string(AllocationWatch::Count()) + " times");
        if (!started) {
            // Refused headers: the next unit may carry better ones.
            if (status == M4VDEC_ERR_HEADERS || status == M4VDEC_ERR_PICTURE_SIZE) continue;
            if (probed != 1) Fault("m4vdec_decode accepted headers that m4vdec_probe refused");
            if (uint64_t(probedW) * uint64_t(probedH) > kMaxPixels) Fault("a picture above max_pixels was set up");
            width = probedW;
            height = probedH;
            started = true;
        } else if (status == M4VDEC_ERR_HEADERS || status == M4VDEC_ERR_PICTURE_SIZE) {
            Fault("m4vdec_decode refused headers after the stream started");
        }
        if (status == 1) CheckPicture(pic, width, height);
        if (flushHalfway && i == units.size() / 2 && started) flush(true);
    }
    if (started) flush(true);
    m4vdec_close(&ctx);
    if (ctx) Fault("m4vdec_close left the context");
    return 0;
}
