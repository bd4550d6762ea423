// I-VOPs of given block content (DC differential and AC events per block),
// combined or data-partitioned, with the ordinary VLC (escape mode 3) or
// the reversible VLC for the coefficients.
#pragma once
#include <array>
#include <random>
#include <vector>

#include "support/StreamWriter.h"

namespace m4v {
namespace test {

// One coefficient event: run of zeros, then a non-zero level.
struct TcoefEvent {
    int run;
    int level;
};

struct BlockContent {
    int dc = 0;                   // dct_dc_differential
    std::vector<TcoefEvent> ac;   // empty: the block is not coded
};

using IntraMbContentBlocks = std::array<BlockContent, 6>;

enum class TcoefCode { kVlcEscape, kRvlc };

// A coded block's events, the last one flagged LAST.
inline void WriteTcoefEvents(BitWriter& w, const std::vector<TcoefEvent>& events, bool intra, TcoefCode code) {
    for (size_t k = 0; k < events.size(); ++k) {
        const int last = k + 1 == events.size();
        if (code == TcoefCode::kRvlc) {
            WriteRvlcTcoef(w, intra, last, events[k].run, events[k].level);
        } else {
            WriteTcoefEscape3(w, last, events[k].run, events[k].level);
        }
    }
}

inline int IntraCbpc(const IntraMbContentBlocks& m) { return (!m[4].ac.empty()) * 2 + !m[5].ac.empty(); }
inline int IntraCbpy(const IntraMbContentBlocks& m) {
    return (!m[0].ac.empty()) * 8 + (!m[1].ac.empty()) * 4 + (!m[2].ac.empty()) * 2 + !m[3].ac.empty();
}

// The whole I-VOP (intra_dc_vlc_thr 0), in the layout the VOL asks for;
// `code` must be kRvlc exactly when the VOL has reversible_vlc. A
// data-partitioned VOP starts a video packet (quant_scale = vop_quant) at
// each macroblock of packetStarts.
inline std::vector<uint8_t> WriteIntraVopOf(const VolParams& vol, VopParams vop,
                                            const std::vector<IntraMbContentBlocks>& mbs, TcoefCode code,
                                            const std::vector<int>& packetStarts = {}) {
    vop.codingType = 0;
    vop.intraDcVlcThr = 0;
    BitWriter w;
    WriteVopHeader(w, vol, vop);
    if (!vol.dataPartitioned) {
        for (const auto& m : mbs) {
            WriteIntraMcbpc(w, 3, IntraCbpc(m));
            w.PutBit(0);  // ac_pred_flag
            WriteCbpy(w, IntraCbpy(m));
            if (vol.interlaced) w.PutBit(0);
            for (int b = 0; b < 6; ++b) {
                WriteIntraDc(w, m[b].dc, b >= 4);
                WriteTcoefEvents(w, m[b].ac, true, code);
            }
        }
    } else {
        std::vector<int> bounds{0};
        bounds.insert(bounds.end(), packetStarts.begin(), packetStarts.end());
        bounds.push_back(static_cast<int>(mbs.size()));
        for (size_t k = 0; k + 1 < bounds.size(); ++k) {
            if (k > 0)
                WriteVideoPacketHeader(w, 17, bounds[k], BitsFor(static_cast<int>(mbs.size())), vop.quant);
            for (int i = bounds[k]; i < bounds[k + 1]; ++i) {
                WriteIntraMcbpc(w, 3, IntraCbpc(mbs[i]));
                for (int b = 0; b < 6; ++b) WriteIntraDc(w, mbs[i][b].dc, b >= 4);
            }
            WriteDcMarker(w);
            for (int i = bounds[k]; i < bounds[k + 1]; ++i) {
                w.PutBit(0);
                WriteCbpy(w, IntraCbpy(mbs[i]));
            }
            for (int i = bounds[k]; i < bounds[k + 1]; ++i)
                for (int b = 0; b < 6; ++b) WriteTcoefEvents(w, mbs[i][b].ac, true, code);
        }
    }
    FinishVop(w);
    return w.Bytes();
}

// Random content: DC differentials in -range..range and up to `events` AC
// events per block (0: flat blocks, exact under any inverse DCT), mostly of
// levels 1 and 2 with a few large ones.
inline std::vector<IntraMbContentBlocks> RandomIntraContent(int count, int range, int events, std::mt19937& rng) {
    std::uniform_int_distribution<int> dc(-range, range), run(0, 3), level(1, 9), n(1, events > 0 ? events : 1);
    std::vector<IntraMbContentBlocks> mbs(static_cast<size_t>(count));
    for (auto& m : mbs) {
        for (int b = 0; b < 6; ++b) {
            m[b].dc = dc(rng);
            if (events == 0 || (rng() % 5) == 0) continue;
            const int k = n(rng);
            for (int e = 0; e < k; ++e) {
                int l = (rng() % 3) ? 1 + static_cast<int>(rng() % 2) : level(rng);
                if (rng() % 25 == 0) l = 40 + static_cast<int>(rng() % 100);  // escape-coded in both VLCs
                m[b].ac.push_back({(rng() % 2) ? 0 : run(rng), (rng() & 1) ? l : -l});
            }
        }
    }
    return mbs;
}

}  // namespace test
}  // namespace m4v
