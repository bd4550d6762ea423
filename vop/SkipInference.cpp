// The least-cost choice of the skipped macroblocks of a B-VOP packet.
#include "vop/SkipInference.h"

namespace m4v {

namespace {

int32_t Add(int32_t total, int32_t cost) { return total >= kRuledOut || cost >= kRuledOut ? kRuledOut : total + cost; }

}  // namespace

bool ChooseInferredSkips(const uint8_t* kinds, int length, int skips, const int32_t* take, const int32_t* none,
                         int32_t* totals, uint8_t* skipped) {
    // totals[k * (skips + 1) + s]: the least cost of the first k macroblocks
    // with s of them taken as skipped.
    const int states = skips + 1;
    for (int s = 0; s < states; ++s) totals[s] = s == 0 ? 0 : kRuledOut;
    for (int k = 0; k < length; ++k) {
        const int32_t* before = totals + k * states;
        int32_t* after = totals + (k + 1) * states;
        for (int s = 0; s < states; ++s) {
            int32_t best = Add(before[s], take[s * length + k]);
            if (kinds[k] == kBitsUnknown && s > 0) {
                const int32_t skipping = Add(before[s - 1], none[(s - 1) * length + k]);
                if (skipping < best) best = skipping;
            }
            after[s] = best;
        }
    }
    if (totals[length * states + skips] >= kRuledOut) return false;
    int s = skips;
    for (int k = length - 1; k >= 0; --k) {
        const int32_t* before = totals + k * states;
        const int32_t reached = before[states + s];
        skipped[k] = 0;
        if (kinds[k] == kBitsUnknown && s > 0 && Add(before[s - 1], none[(s - 1) * length + k]) == reached) {
            skipped[k] = 1;
            --s;
        }
    }
    return true;
}

}  // namespace m4v
