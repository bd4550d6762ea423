// An elementary stream cut into the access units the decoder takes, with the
// public stream probe's rule (see NextUnitEnd in StreamProbe.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "StreamProbe.h"

namespace m4v {

struct AccessUnit {
    size_t offset;
    size_t size;
    bool hasPicture;  // holds a vop_start_code (or a short-header picture)
};

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, StreamKind kind);

}  // namespace m4v
