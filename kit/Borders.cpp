// Border extension of a bordered picture plane.
#include "kit/Borders.h"

#include "kit/Memory.h"

namespace m4v {

// The plane must hold height + 2 * border rows with stride at least width + 2 * border, or the
// side borders of neighbouring rows would overlap.
void ExpandBorders(uint8_t* plane, int stride, int width, int height, int border) {
    if (!plane || width <= 0 || height <= 0) return;
    uint8_t* origin = plane + border * stride + border;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = origin + y * stride;
        FillBytes(row[0], row - border, border);
        FillBytes(row[width - 1], row + width, border);
    }
    // The side borders must be filled by now: copying whole spans of them also gives each corner
    // its nearest picture sample.
    const int span = width + 2 * border;
    const uint8_t* top = origin - border;
    const uint8_t* bottom = origin + (height - 1) * stride - border;
    for (int i = 0; i < border; ++i) {
        CopyBytes(top, origin + (i - border) * stride - border, span);
        CopyBytes(bottom, origin + (height + i) * stride - border, span);
    }
}

}  // namespace m4v
