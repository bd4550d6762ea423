// libFuzzer entry: the first byte chooses the output layout, the filters, the
// reference mode and how the rest is cut into access units (see
// OptionsFromControl); the rest is the stream. Any fault the feeder sees ends
// the run with a trap.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/StreamFeeder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const m4v::test::FeedResult result =
        m4v::test::FeedStream(data + 1, size - 1, m4v::test::OptionsFromControl(data[0]));
    if (!result.fault.empty()) {
        std::fprintf(stderr, "decode fault: %s\n", result.fault.c_str());
        __builtin_trap();
    }
    return 0;
}
