#include "demux/HeaderCopies.h"

#include <algorithm>

namespace m4v::demux {
namespace {

// Longest run of bytes, first to last differing one, over which the first
// copy may depart from what the others agree on and still count as damaged:
// a flipped bit or a short burst.
constexpr size_t kDamagedRun = 4;

// Longer groups are no copy of stream headers, whose VOL and user data take
// a few hundred bytes: damaged data that holds their start codes.
constexpr size_t kLongestCopy = size_t(64) << 10;

bool InHeaderGroup(uint8_t value) {
    // Video object, VOL, visual object sequence, user data, visual object.
    return value <= 0x2F || value == 0xB0 || value == 0xB2 || value == 0xB5;
}

bool IsVol(uint8_t value) { return value >= 0x20 && value <= 0x2F; }

bool DepartsByDamage(const HeaderCopy& copy, const HeaderCopy& agreed) {
    if (copy == agreed) return false;
    const auto first = std::mismatch(copy.begin(), copy.end(), agreed.begin()).first - copy.begin();
    const auto last = std::mismatch(copy.rbegin(), copy.rend(), agreed.rbegin()).first - copy.rbegin();
    return copy.size() - size_t(last) - size_t(first) <= kDamagedRun;
}

}  // namespace

void FindHeaderCopies(const uint8_t* data, size_t size, size_t limit, std::vector<HeaderCopy>& copies) {
    constexpr size_t kNone = ~size_t(0);
    size_t groupStart = kNone;
    bool volSeen = false;
    for (size_t p = 0; p + 3 < size && copies.size() < limit; ++p) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
        const uint8_t value = data[p + 3];
        if (InHeaderGroup(value)) {
            if (groupStart == kNone) groupStart = p;
            volSeen = volSeen || IsVol(value);
        } else {
            if (volSeen && p - groupStart <= kLongestCopy) copies.emplace_back(data + groupStart, data + p);
            groupStart = kNone;
            volSeen = false;
        }
        p += 2;
    }
}

HeaderCopy ChooseHeaderCopy(const std::vector<HeaderCopy>& copies,
                            const std::function<bool(const HeaderCopy&)>& readable) {
    if (copies.empty()) return HeaderCopy{};
    if (!readable(copies[0])) {
        for (size_t k = 1; k < copies.size(); ++k)
            if (readable(copies[k])) return copies[k];
        return copies[0];
    }
    // Each byte as most copies of the first one's length have it (the
    // first's where none agrees more often).
    std::vector<const HeaderCopy*> alike;
    for (const HeaderCopy& copy : copies)
        if (copy.size() == copies[0].size()) alike.push_back(&copy);
    if (alike.size() < 3) return copies[0];
    HeaderCopy voted = copies[0];
    for (size_t i = 0; i < voted.size(); ++i) {
        size_t best = 0;
        for (const HeaderCopy* a : alike) {
            size_t n = 0;
            for (const HeaderCopy* b : alike) n += (*b)[i] == (*a)[i];
            if (n > best || (n == best && (*a)[i] == copies[0][i])) {
                best = n;
                voted[i] = (*a)[i];
            }
        }
    }
    return DepartsByDamage(copies[0], voted) && readable(voted) ? voted : copies[0];
}

}  // namespace m4v::demux
