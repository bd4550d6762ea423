// Short-header (H.263 baseline) block texture: fixed-length INTRADC, H.263
// TCOEF with its escape, no prediction between blocks, zigzag scan only.
#include "texture/ShortHeaderTexture.h"

#include <cstring>

#include "bitstream/BitReader.h"
#include "kit/Status.h"
#include "kit/Coefficients.h"
#include "kit/InverseDct.h"

namespace m4v {

int DecodeShortHeaderIntraMacroblock(DecoderState& s, int cbp, int quant, uint8_t* const dst[6], const int stride[6]) {
    for (int i = 0; i < 6; ++i) {
        alignas(16) int16_t coeffs[64];
        int lastIndex = 0;
        const int coded = (cbp >> (5 - i)) & 1;
        if (DecodeShortHeaderIntraBlock(s.bs, coeffs, &lastIndex, coded, quant) != 0) {
            return kStreamError;
        }
        if (lastIndex > 0) {
            const int kind = s.vol.encoder.inverseDct;
            const int status = kind != kInverseDctRounded ? InverseDct8x8ToPixelsOf(kind, coeffs, dst[i], stride[i])
                                                          : InverseDct8x8ToPixels(coeffs, dst[i], stride[i]);
            if (status != 0) return kStreamError;
        } else {
            // DC only: the INTRADC value itself (128 for 1111 1111), a
            // multiple of 8 that every transform keeps flat.
            const int value = (coeffs[0] + 4) >> 3;
            for (int y = 0; y < 8; ++y) std::memset(dst[i] + y * stride[i], value, 8);
        }
    }
    return kOk;
}

int DecodeShortHeaderInterResidual(DecoderState& s, int16_t block[64], int quant) {
    int lastIndex = 0;
    if (DecodeShortHeaderInterBlock(s.bs, block, &lastIndex, quant) !=
        0) {
        return kStreamError;
    }
    // The smallest transform that covers the coefficients: zigzag positions
    // 0..4 lie in raster 0, 1, 8, 16, 9; positions 0..13 inside the top-left
    // 4x4 except raster 32.
    int status = kOk;
    if (lastIndex == 0) {
        int16_t rows[8];
        InverseDctDcOnlyRows(s.vol.encoder.inverseDct, block[0], rows);
        for (int k = 0; k < 64; ++k) block[k] = rows[k / 8];
    } else if (s.vol.encoder.inverseDct != kInverseDctRounded) {
        status = InverseDct8x8Of(s.vol.encoder.inverseDct, block);
    } else if (lastIndex <= 4 && block[16] == 0) {
        status = InverseDct8x8Upper2x2(block);
    } else if (lastIndex <= 13 && block[32] == 0) {
        status = InverseDct8x8Upper4x4(block);
    } else {
        status = InverseDct8x8(block);
    }
    return status != 0 ? kStreamError : kOk;
}

}  // namespace m4v
