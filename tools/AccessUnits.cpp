/*
 * Cuts a stream into back-to-back units until the data runs out; an unknown kind gives none.
 */
#include "tools/AccessUnits.h"

namespace m4v {

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size, StreamKind kind) {
    std::vector<AccessUnit> units;
    if (kind == StreamKind::kUnknown) return units;
    size_t start = 0;
    while (start < size) {
        bool hasPicture = false;
        const size_t end = NextUnitEnd(data, size, start, kind, &hasPicture);
        units.push_back({start, end - start, hasPicture});
        // Each end must lie past start, or the loop would not finish.
        start = end;
    }
    return units;
}

}  // namespace m4v
