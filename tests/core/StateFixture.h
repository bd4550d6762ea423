// A zeroed DecoderState on the heap, torn down and freed at the end of a test.
#pragma once
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/DecoderState.h"
#include "core/FrameStore.h"

namespace m4v {
namespace coretest {

struct StateDeleter {
    void operator()(DecoderState* s) const {
        TearDown(*s);
        std::free(s);
    }
};
using StatePtr = std::unique_ptr<DecoderState, StateDeleter>;

inline StatePtr NewState() { return StatePtr(static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)))); }

// A state holding an accepted rectangular VOL of the given size.
inline StatePtr NewVolState(int width, int height) {
    StatePtr s = NewState();
    s->vol.video_object_layer_width = width;
    s->vol.video_object_layer_height = height;
    s->vol.vop_time_increment_resolution = 30;
    s->vol.quant_precision = 5;
    s->vol.bits_per_pixel = 8;
    return s;
}

// A set-up state about to decode a B-VOP of the given size, with or without
// resync markers: quantiser 8, fcodes 1, halfway between its anchors. Null
// when set-up fails.
inline StatePtr NewBidirectionalVopState(int width, int height, bool resyncMarkers) {
    StatePtr s = NewVolState(width, height);
    s->vol.resync_marker_disable = resyncMarkers ? 0 : 1;
    if (SetUp(*s) != 0) return nullptr;
    s->vop.vop_coding_type = kVopB;
    s->vop.vop_quant = 8;
    s->vop.vop_fcode_forward = 1;
    s->vop.vop_fcode_backward = 1;
    s->frames.TRB = 1;
    s->frames.TRD = 2;
    return s;
}

// Plane sample relative to the origin, borders allowed.
inline uint8_t& Sample(uint8_t* origin, int stride, int x, int y) { return origin[y * stride + x]; }

}  // namespace coretest
}  // namespace m4v
