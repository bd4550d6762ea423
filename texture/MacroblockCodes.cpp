// Macroblock-layer codes shared by the intra and inter macroblock decoders:
// intra mcbpc (Table B-6), cbpy (Table B-8), dquant and the intra DC VLC switch.
#include <array>
#include <cstdint>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "texture/IntraTexture.h"

namespace m4v {
namespace {

struct CbpyEntry {
    uint8_t value;
    uint8_t length;  // 0: not a code
};

struct CbpyCode {
    uint8_t code;
    uint8_t length;
    uint8_t value;
};

// Table B-8, intra column.
constexpr CbpyCode kCbpyCodes[] = {
    {0b11, 2, 15},    {0b0011, 4, 0},   {0b00101, 5, 1}, {0b00100, 5, 2}, {0b1001, 4, 3},  {0b00011, 5, 4},
    {0b0111, 4, 5},   {0b000010, 6, 6}, {0b1011, 4, 7},  {0b00010, 5, 8}, {0b000011, 6, 9}, {0b0101, 4, 10},
    {0b1010, 4, 11},  {0b0100, 4, 12},  {0b1000, 4, 13}, {0b0110, 4, 14},
};

// Indexed by the next six bits.
constexpr std::array<CbpyEntry, 64> MakeCbpyTable() {
    std::array<CbpyEntry, 64> table{};
    for (const CbpyCode& c : kCbpyCodes) {
        const int shift = 6 - c.length;
        for (int tail = 0; tail < (1 << shift); ++tail) {
            table[(c.code << shift) | tail] = CbpyEntry{c.value, c.length};
        }
    }
    return table;
}

constexpr std::array<CbpyEntry, 64> kCbpyTable = MakeCbpyTable();

// Quantisers below which the intra DC VLC is used, by intra_dc_vlc_thr (Table 6-21).
constexpr int kIntraDcThresholds[8] = {512, 13, 15, 17, 19, 21, 23, 0};

constexpr int kDquantSteps[4] = {-1, -2, 1, 2};

}  // namespace

int DecodeIntraMcbpc(DecoderState& s, int* mbType, int* cbpc) {
    const uint32_t v = PeekBits16(s.bs, 9);
    if (v >= 256) {
        *mbType = 3;
        *cbpc = 0;
        SkipBits(s.bs, 1);
    } else if (v >= 64) {
        *mbType = 3;
        *cbpc = static_cast<int>(v >> 6);
        SkipBits(s.bs, 3);
    } else if (v >= 32) {
        *mbType = 4;
        *cbpc = 0;
        SkipBits(s.bs, 4);
    } else if (v >= 8) {
        *mbType = 4;
        *cbpc = static_cast<int>(v >> 3);
        SkipBits(s.bs, 6);
    } else if (v == 1) {
        *mbType = 255;
        *cbpc = 0;
        SkipBits(s.bs, 9);
    } else {
        return kStreamError;
    }
    return kOk;
}

int DecodeCbpy(DecoderState& s, int* cbpy) {
    const CbpyEntry e = kCbpyTable[PeekBits16(s.bs, 6)];
    if (e.length == 0) return kStreamError;
    *cbpy = e.value;
    SkipBits(s.bs, e.length);
    return kOk;
}

int UpdateQuantiser(int quant, int dquantCode, int quantPrecision) {
    const int maxQuant = (1 << quantPrecision) - 1;
    const int q = quant + kDquantSteps[dquantCode & 3];
    if (q < 1) return 1;
    if (q > maxQuant) return maxQuant;
    return q;
}

int IntraDcThreshold(int intraDcVlcThr) { return kIntraDcThresholds[intraDcVlcThr & 7]; }

}  // namespace m4v
