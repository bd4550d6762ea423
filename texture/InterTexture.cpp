// Inter macroblock mcbpc of P- and S-VOPs (Table B-7) and the residual
// blocks of inter macroblocks.
#include "texture/InterTexture.h"

#include <array>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/Coefficients.h"
#include "kit/InverseDct.h"

namespace m4v {
namespace {

struct McbpcEntry {
    uint8_t mbType;
    uint8_t cbpc;
    uint8_t length;  // 0: not a code
};

struct McbpcCode {
    uint16_t code;
    uint8_t length;
    uint8_t mbType;
    uint8_t cbpc;
};

// Table B-7 without its one-bit code 1 (inter, cbpc 0), which the decoder
// tests first.
constexpr McbpcCode kInterMcbpcCodes[] = {
    {0b0011, 4, 0, 1},      {0b0010, 4, 0, 2},      {0b000101, 6, 0, 3},    {0b011, 3, 1, 0},
    {0b0000111, 7, 1, 1},   {0b0000110, 7, 1, 2},   {0b000000101, 9, 1, 3}, {0b010, 3, 2, 0},
    {0b0000101, 7, 2, 1},   {0b0000100, 7, 2, 2},   {0b00000101, 8, 2, 3},  {0b00011, 5, 3, 0},
    {0b00000100, 8, 3, 1},  {0b00000011, 8, 3, 2},  {0b0000011, 7, 3, 3},   {0b000100, 6, 4, 0},
    {0b000000100, 9, 4, 1}, {0b000000011, 9, 4, 2}, {0b000000010, 9, 4, 3}, {0b000000001, 9, 255, 0},
};

// Indexed by the next nine bits when the first is 0.
constexpr std::array<McbpcEntry, 256> MakeInterMcbpcTable() {
    std::array<McbpcEntry, 256> table{};
    for (const McbpcCode& c : kInterMcbpcCodes) {
        const int shift = 9 - c.length;
        for (int tail = 0; tail < (1 << shift); ++tail) {
            table[(c.code << shift) | tail] = McbpcEntry{c.mbType, c.cbpc, c.length};
        }
    }
    return table;
}

constexpr std::array<McbpcEntry, 256> kInterMcbpcTable = MakeInterMcbpcTable();

constexpr int kMcbpcPeekLength = 9;

}  // namespace

int DecodeInterMcbpc(DecoderState& s, int* mbType, int* cbpc) {
    const uint32_t v = PeekBits16(s.bs, kMcbpcPeekLength);
    if (v >= 256) {
        *mbType = 0;
        *cbpc = 0;
        SkipBits(s.bs, 1);
        return kOk;
    }
    const McbpcEntry e = kInterMcbpcTable[v];
    if (e.length == 0) {
        SkipBits(s.bs, kMcbpcPeekLength);
        return kStreamError;
    }
    *mbType = e.mbType;
    *cbpc = e.cbpc;
    SkipBits(s.bs, e.length);
    return kOk;
}

int DecodeInterBlockResidual(DecoderState& s, int16_t block[64], int quant, bool altVerticalScan) {
    // The reversible VLC codes only the texture partitions of data-partitioned
    // VOPs; B-VOPs are never partitioned and keep the ordinary VLC.
    const int rvlc = s.vol.reversible_vlc && s.vol.data_partitioned && s.vop.vop_coding_type != kVopB;
    int lastIndex = 0;
    if (DecodeInterBlock(s.bs, block, &lastIndex, rvlc, altVerticalScan ? 1 : 0, &s.interQuant, quant) != 0) {
        return kStreamError;
    }
    // The smallest transform that covers the non-zero coefficients. Zigzag
    // positions 0..4 lie in raster 0, 1, 8, 16, 9 and positions 0..13 in the
    // top-left 4x4 except raster 32; alternate-vertical positions 0..5 lie in
    // raster 0, 8, 16, 24, 1, 9 and positions 0..9 in the top-left 4x4.
    // Mismatch control may set value 63 outside the scanned range.
    int status = kOk;
    const bool mismatch63 = s.vol.quant_type == 1 && block[63] != 0;
    const bool dcOnly = lastIndex == 0 && !mismatch63;
    if (s.vol.encoder.inverseDct != kInverseDctRounded) {
        if (dcOnly) {
            int16_t rows[8];
            InverseDctDcOnlyRows(s.vol.encoder.inverseDct, block[0], rows);
            for (int k = 0; k < 64; ++k) block[k] = rows[k / 8];
        } else {
            int support = 8;
            if (!mismatch63 && !altVerticalScan) {
                if (lastIndex <= 4 && block[16] == 0)
                    support = 2;
                else if (lastIndex <= 13 && block[32] == 0)
                    support = 4;
            } else if (!mismatch63) {
                if (lastIndex <= 5 && block[16] == 0 && block[24] == 0)
                    support = 2;
                else if (lastIndex <= 9)
                    support = 4;
            }
            status = InverseDct8x8Of(s.vol.encoder.inverseDct, block, support);
        }
    } else if (s.vol.quant_type == 1 && block[63] != 0) {
        status = InverseDct8x8(block);
    } else if (lastIndex == 0) {
        const int16_t value = static_cast<int16_t>((block[0] + 4 - s.vol.encoder.flatTieRoundsDown) >> 3);
        for (int k = 0; k < 64; ++k) block[k] = value;
    } else if (!altVerticalScan) {
        if (lastIndex <= 4 && block[16] == 0) {
            status = InverseDct8x8Upper2x2(block);
        } else if (lastIndex <= 13 && block[32] == 0) {
            status = InverseDct8x8Upper4x4(block);
        } else {
            status = InverseDct8x8(block);
        }
    } else if (lastIndex <= 5 && block[16] == 0 && block[24] == 0) {
        status = InverseDct8x8Upper2x2(block);
    } else if (lastIndex <= 9) {
        status = InverseDct8x8Upper4x4(block);
    } else {
        status = InverseDct8x8(block);
    }
    return status != 0 ? kStreamError : kOk;
}

int DecodeInterResidual(DecoderState& s, int16_t* residual, int quant, int cbp, bool altVerticalScan) {
    for (int i = 0; i < 6; ++i) {
        if ((cbp & (32 >> i)) == 0) continue;
        if (DecodeInterBlockResidual(s, residual + 64 * i, quant, altVerticalScan) != 0) return kStreamError;
    }
    return kOk;
}

}  // namespace m4v
