// Which of the macroblocks of a B-VOP packet have no bits, where the
// backward anchor lost the co-located ones and with them whether they were
// skipped. A B macroblock's bits parse alike wherever it stands, so taking
// a skipped one for coded moves the bits of every later macroblock one place
// back, silently, and the packet ends that many places early, on the next
// packet's header: how early says how many were skipped. Which ones is
// chosen by how well the pictures they give join their neighbours.
#pragma once
#include <cstdint>

namespace m4v {

enum PacketMacroblock : uint8_t {
    kHasBits = 0,
    kHasNoBits = 1,    // the co-located one was skipped
    kBitsUnknown = 2,  // the co-located one was lost
};

// A choice the search may not make.
constexpr int32_t kRuledOut = 0x3FFFFFFF;

// The costs are those of passes over the packet: pass s decodes its records
// in order from the (s+1)th macroblock that may have bits (s fewer places
// are left for them). take[s * length + k] is what macroblock k costs in
// pass s, holding a record or, kHasNoBits, a copy; kRuledOut where the pass
// gave it no record or failed before it. none[s * length + k] is what a
// kBitsUnknown one costs taking no record, against pass s's neighbours.
// Sets skipped[k] for the `skips` kBitsUnknown macroblocks that, taken as
// skipped, cost least in all; false when no choice of them is possible.
// `totals` holds (skips + 1) * (length + 1) entries.
bool ChooseInferredSkips(const uint8_t* kinds, int length, int skips, const int32_t* take, const int32_t* none,
                         int32_t* totals, uint8_t* skipped);

}  // namespace m4v
