// libFuzzer entry: the first byte chooses the output layout, the filters, the
// reference mode and how the rest is cut into access units (see
// OptionsFromControl); the rest is the stream, whose last byte also chooses
// the inverse DCT (bits 0-1) and the padding mode (bit 2). Any fault the
// feeder sees ends the run with a trap.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/StreamFeeder.h"

namespace {

// The picture-size limit keeps each execution short: setting up, decoding
// and converting a picture costs in proportion to its area, and every code
// path is reached with pictures of a few macroblocks. Larger VOLs still run
// through the refusal path.
constexpr unsigned long kMaxPixels = 256 * 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    m4v::test::FeedOptions options = m4v::test::OptionsFromControl(data[0]);
    options.maxPixels = kMaxPixels;
    options.inverseDct = data[size - 1] & 3;
    options.paddingMode = (data[size - 1] >> 2) & 1;
    const m4v::test::FeedResult result = m4v::test::FeedStream(data + 1, size - 1, options);
    if (!result.fault.empty()) {
        std::fprintf(stderr, "decode fault: %s\n", result.fault.c_str());
        __builtin_trap();
    }
    return 0;
}
