// Streams whose blocks carry chosen dequantised coefficients, to observe a
// decoder's inverse DCT from its pictures: MPEG quantisation with every
// matrix weight 8 and quantiser 1 makes each coded level its own coefficient
// in intra and inter blocks alike. Intra probes keep the DC at 1024 (every
// DC differential 0); inter probes predict from a flat grey I-VOP with zero
// vectors, so a picture sample is 128 plus the transform's result.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "support/StreamWriter.h"

namespace m4v {
namespace test {

using CoefficientBlock = std::array<int16_t, 64>;  // raster order

enum class ProbeKind { kIntra, kInter };

inline VolParams ProbeVol(int width, int height) {
    static const uint8_t flat[64] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                                     8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
                                     8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    VolParams vol;
    vol.width = width;
    vol.height = height;
    vol.quantType = 1;
    vol.intraMatrix = flat;
    vol.nonIntraMatrix = flat;
    return vol;
}

// The coded levels of a block from `first` in zigzag order, each escape-coded.
inline void WriteProbeEvents(BitWriter& w, const CoefficientBlock& c, int first) {
    int last = -1;
    for (int k = first; k < 64; ++k)
        if (c[Zigzag()[k]] != 0) last = k;
    int run = 0;
    for (int k = first; k <= last; ++k) {
        const int level = c[Zigzag()[k]];
        if (level == 0) {
            ++run;
            continue;
        }
        WriteTcoefEscape3(w, k == last, run, level);
        run = 0;
    }
}

inline bool HasLevels(const CoefficientBlock& c, int first) {
    for (int k = first; k < 64; ++k)
        if (c[Zigzag()[k]] != 0) return true;
    return false;
}

// One VOP of probe blocks, six per macroblock in raster order of the
// macroblocks; missing blocks are zero. Intra probes ignore raster 0.
inline void WriteProbeVop(BitWriter& w, const VolParams& vol, ProbeKind kind, const std::vector<CoefficientBlock>& blocks,
                          int firstBlock, int picture) {
    VopParams vop;
    vop.codingType = kind == ProbeKind::kIntra ? 0 : 1;
    vop.quant = 1;
    vop.timeIncrement = picture % vol.timeResolution;
    vop.moduloTimeBase = picture > 0 && vop.timeIncrement == 0;
    WriteVopHeader(w, vol, vop);
    const int mbCount = (vol.width / 16) * (vol.height / 16);
    const int first = kind == ProbeKind::kIntra ? 1 : 0;
    for (int mb = 0; mb < mbCount; ++mb) {
        CoefficientBlock b[6] = {};
        int cbp = 0;
        for (int i = 0; i < 6; ++i) {
            const size_t at = static_cast<size_t>(firstBlock) + 6 * static_cast<size_t>(mb) + i;
            if (at < blocks.size()) b[i] = blocks[at];
            if (HasLevels(b[i], first)) cbp |= 32 >> i;
        }
        if (kind == ProbeKind::kIntra) {
            WriteIntraMcbpc(w, 3, cbp & 3);
            w.PutBit(0);  // ac_pred_flag
            WriteCbpy(w, cbp >> 2);
        } else {
            w.PutBit(0);  // not_coded
            WriteInterMcbpc(w, 0, cbp & 3);
            WriteCbpy(w, 15 - (cbp >> 2));
            WriteVectorDifference(w, 0, 0, 1);
        }
        for (int i = 0; i < 6; ++i) {
            if (kind == ProbeKind::kIntra) WriteIntraDc(w, 0, i >= 4);
            if (cbp & (32 >> i)) WriteProbeEvents(w, b[i], first);
        }
    }
    FinishVop(w);
}

// Blocks per probe picture.
inline size_t ProbeBlocksPerVop(const VolParams& vol) { return 6 * static_cast<size_t>(vol.width / 16) * (vol.height / 16); }

// The stream as access units: for each picture's worth of blocks an intra
// probe VOP, or a flat I-VOP and an inter probe VOP; the first unit starts
// with the headers and userData (an encoder's name, or null). Pictures come
// out in that order.
inline std::vector<std::vector<uint8_t>> WriteProbeUnits(const VolParams& vol, ProbeKind kind,
                                                         const std::vector<CoefficientBlock>& blocks,
                                                         const char* userData = nullptr) {
    std::vector<std::vector<uint8_t>> units;
    BitWriter headers;
    WriteStreamHeaders(headers);
    WriteVol(headers, vol);
    if (userData) WriteUserData(headers, userData);
    const size_t per = ProbeBlocksPerVop(vol);
    int picture = 0;
    for (size_t at = 0; at < blocks.size(); at += per) {
        for (int pass = kind == ProbeKind::kInter ? 0 : 1; pass < 2; ++pass) {
            BitWriter w = units.empty() ? headers : BitWriter();
            if (pass == 0) {
                WriteProbeVop(w, vol, ProbeKind::kIntra, {}, 0, picture++);
            } else {
                WriteProbeVop(w, vol, kind, blocks, static_cast<int>(at), picture++);
            }
            units.push_back(w.Bytes());
        }
    }
    return units;
}

inline std::vector<uint8_t> Concatenated(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> whole;
    for (const auto& u : units) whole.insert(whole.end(), u.begin(), u.end());
    return whole;
}

}  // namespace test
}  // namespace m4v
