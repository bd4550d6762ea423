// Texture of one intra macroblock: DC and AC prediction from the neighbouring
// blocks (ISO/IEC 14496-2 7.4.3), inverse quantisation and inverse DCT.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/Coefficients.h"
#include "kit/InverseDct.h"
#include "texture/IntraTexture.h"

namespace m4v {
namespace {

enum Scan { kZigzag = 0, kAlternateVertical = 1, kAlternateHorizontal = 2 };

// R[n] = floor(2^18 / n) + 1, so that (x * R[n] + 2^17) >> 18 stands for x / n
// rounded to nearest without a division.
constexpr std::array<int32_t, 47> MakeReciprocals() {
    std::array<int32_t, 47> r{};
    r[0] = 262145;
    for (int n = 1; n < 47; ++n) r[n] = 262144 / n + 1;
    return r;
}

constexpr std::array<int32_t, 47> kReciprocals = MakeReciprocals();

int64_t DivideRounded(int64_t x, int divisor) { return (x * kReciprocals[divisor] + 131072) >> 18; }

int Clamp(int64_t v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : static_cast<int>(v)); }

// dc_scaler of Table 7-1.
int DcScaler(int quant, bool chroma) {
    if (quant <= 4) return 8;
    if (chroma) return quant <= 24 ? (quant + 13) / 2 : quant - 6;
    if (quant <= 8) return 2 * quant;
    return quant <= 24 ? quant + 8 : 2 * quant - 16;
}

// Samples of 0..255 give a DC coefficient (8 times the block mean) of
// 0..2040, and the nearest level reconstructs it within dc_scaler / 2. A
// level that reconstructs more than half a level a sample beyond that (4,
// for a forward transform's rounding) is no encoder's: the data that gave it
// is damaged.
constexpr int kIntraDcSlack = 4;

bool IntraDcPlausible(int dc, int scaler) {
    const int reach = scaler / 2 + kIntraDcSlack;
    return dc >= -reach && dc <= 2040 + reach;
}

void FillBlock(uint8_t* dst, int stride, int value) {
    for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, value, 8);
}

// `record` is null in combined mode (DC differentials from the cursor) and
// the macroblock's partition record in data-partitioned mode.
int DecodeIntraBlocks(DecoderState& s, const PartitionRecord* record, int column, int cbp, int quant,
                      bool useIntraDcVlc, bool acPred, uint8_t* const dst[6], const int stride[6]) {
    const PredictionSlot& links = s.mb.predictionSlots[column];
    PredictionSlot& ownSlot = s.mb.predictionSlots[column + 1];
    const int rvlc = record ? s.vol.reversible_vlc : 0;
    // Only interlaced VOPs carry the flag; a progressive VOL ignores what an
    // earlier one left there.
    const bool fixedAlternateScan = !record && s.vol.interlaced && s.vop.alternate_vertical_scan_flag;

    for (int i = 0; i < 6; ++i) {
        const int chroma = i >= 4;
        const BlockPredictionRecord& left = *links.block[i].left;
        const BlockPredictionRecord& upperLeft = *links.block[i].upperLeft;
        const BlockPredictionRecord& above = *links.block[i].above;
        BlockPredictionRecord& own = ownSlot.block[i];

        const int fLeft = left.dc < 0 ? 1024 : left.dc;
        const int fUpperLeft = upperLeft.dc < 0 ? 1024 : upperLeft.dc;
        const int fAbove = above.dc < 0 ? 1024 : above.dc;
        const bool vertical = std::abs(fLeft - fUpperLeft) < std::abs(fUpperLeft - fAbove);
        const int predictedDc = vertical ? fAbove : fLeft;

        int scan = kZigzag;
        if (fixedAlternateScan) {
            scan = kAlternateVertical;
        } else if (acPred) {
            scan = vertical ? kAlternateHorizontal : kAlternateVertical;
        }

        int16_t dcDiff = 0;
        if (useIntraDcVlc) {
            if (record) {
                dcDiff = record->dcDiff[i];
            } else if (DecodeIntraDc(s.bs, &dcDiff, chroma) != 0) {
                return kStreamError;
            }
        }

        alignas(16) int16_t coeffs[64];
        int lastIndex = 0;
        if (cbp & (32 >> i)) {
            if (DecodeIntraCoeffs(s.bs, coeffs, &lastIndex, rvlc, useIntraDcVlc,
                                  scan) != 0) {
                return kStreamError;
            }
        } else {
            std::memset(coeffs, 0, sizeof coeffs);
        }
        if (useIntraDcVlc) coeffs[0] = dcDiff;

        const int scaler = DcScaler(quant, chroma);
        coeffs[0] = static_cast<int16_t>(Clamp(coeffs[0] + DivideRounded(predictedDc, scaler), -2048, 2047));
        if (!IntraDcPlausible(coeffs[0] * scaler, scaler)) {
            // Where the DC differential came from tells which data was damaged.
            return record && useIntraDcVlc ? kImplausibleValue : kStreamError;
        }

        // AC prediction: first row from above or first column from the left,
        // rescaled when the predicting block lies in a macroblock of another
        // quantiser.
        bool acNonZero = false;
        const BlockPredictionRecord& source = vertical ? above : left;
        if (acPred && source.dc >= 0) {
            const bool otherMacroblock = vertical ? (i == 0 || i == 1 || chroma) : (i == 0 || i == 2 || chroma);
            const int sourceQuant = s.mb.quantRow[vertical ? column + 1 : column];
            const bool rescale = otherMacroblock && sourceQuant != quant;
            const int16_t* levels = vertical ? source.row : source.column;
            const int step = vertical ? 1 : 8;
            for (int k = 1; k < 8; ++k) {
                int64_t q = levels[k];
                if (rescale) q = DivideRounded(q * sourceQuant, quant);
                int64_t sum = coeffs[k * step] + q;
                if (sum != 0) {
                    sum = Clamp(sum, -2048, 2047);
                    acNonZero = true;
                }
                coeffs[k * step] = static_cast<int16_t>(sum);
            }
        }
        for (int k = 1; k < 8; ++k) {
            own.row[k] = coeffs[k];
            own.column[k] = coeffs[8 * k];
        }

        const int kind = s.vol.encoder.inverseDct;
        const bool dcOnly = !acNonZero && lastIndex == 0 && s.vol.quant_type != 1;
        if (!dcOnly) {
            // The encoders' reconstructions (as ffmpeg's decoder gives them)
            // leave intra blocks without mismatch control.
            const int mismatchControl = kind == kInverseDctRounded;
            if (DequantiseIntraBlock(coeffs, 63, &s.intraQuant, quant, chroma, mismatchControl) != 0)
                return kStreamError;
            const int status = kind != kInverseDctRounded ? InverseDct8x8ToPixelsOf(kind, coeffs, dst[i], stride[i])
                                                          : InverseDct8x8ToPixels(coeffs, dst[i], stride[i]);
            if (status != 0) return kStreamError;
        } else {
            coeffs[0] = static_cast<int16_t>(Clamp(coeffs[0] * scaler, -2048, 2047));
            if (kind == kInverseDctRounded) {
                FillBlock(dst[i], stride[i], Clamp((coeffs[0] + 4 - s.vol.encoder.flatTieRoundsDown) >> 3, 0, 255));
            } else {
                int16_t rows[8];
                InverseDctDcOnlyRows(kind, coeffs[0], rows);
                for (int y = 0; y < 8; ++y) std::memset(dst[i] + y * stride[i], Clamp(rows[y], 0, 255), 8);
            }
        }

        if (i >= 3) s.mb.savedUpperLeft[i - 3].dc = own.dc;
        own.dc = coeffs[0];
    }
    s.mb.quantRow[column + 1] = static_cast<uint8_t>(quant);
    return kOk;
}

}  // namespace

int DecodeIntraMacroblock(DecoderState& s, int column, int cbp, int quant, bool useIntraDcVlc, bool acPred,
                          uint8_t* const dst[6], const int stride[6]) {
    return DecodeIntraBlocks(s, nullptr, column, cbp, quant, useIntraDcVlc, acPred, dst, stride);
}

int DecodePartitionedIntraMacroblock(DecoderState& s, const PartitionRecord& record, int column, int cbp, int quant,
                                     bool useIntraDcVlc, bool acPred, uint8_t* const dst[6], const int stride[6]) {
    return DecodeIntraBlocks(s, &record, column, cbp, quant, useIntraDcVlc, acPred, dst, stride);
}

BlockDestinations IntraDestinations(const FrameBuffer& f, int row, int column, bool fieldDct) {
    BlockDestinations d;
    uint8_t* y = f.yOrigin + 16 * row * f.yStride + 16 * column;
    const int lumaStride = fieldDct ? 2 * f.yStride : f.yStride;
    uint8_t* lowerHalf = fieldDct ? y + f.yStride : y + 8 * f.yStride;
    d.dst[0] = y;
    d.dst[1] = y + 8;
    d.dst[2] = lowerHalf;
    d.dst[3] = lowerHalf + 8;
    d.dst[4] = f.uOrigin + 8 * row * f.uStride + 8 * column;
    d.dst[5] = f.vOrigin + 8 * row * f.vStride + 8 * column;
    for (int i = 0; i < 4; ++i) d.stride[i] = lumaStride;
    d.stride[4] = f.uStride;
    d.stride[5] = f.vStride;
    return d;
}

}  // namespace m4v
