// Border extension of a bordered picture plane.
#pragma once
#include <cstdint>

namespace m4v {

// Repeats the outermost samples of the width x height picture into the
// `border` rows and columns around it. `plane` is the allocation start; the
// picture's origin lies `border` rows and columns in.
void ExpandBorders(uint8_t* plane, int stride, int width, int height, int border);

}  // namespace m4v
