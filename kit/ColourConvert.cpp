// YUV 4:2:0 to packed BGR in 16-bit fixed point, and plane copies.
//
// Each chrominance sample serves the 2x2 luminance samples of its pixel pair
// and row pair; an odd last column or row has no pair and is not written.
#include "kit/ColourConvert.h"

#include <cstddef>
#include <cstring>

#include "kit/ColourTable.h"
#include "kit/KitTypes.h"

namespace m4v {
namespace {

constexpr int kBlueU = 133169;
constexpr int kGreenU = 25821;
constexpr int kGreenV = 38076;
constexpr int kRedV = 74711;

// clip() as a table: a shifted sum lies in -262..514 (Y 0..255, U and V
// -128..127), looked up at index value + kClipOffset. Random chrominance makes
// the branches of a compare-and-clip unpredictable.
constexpr int kClipOffset = 384;

struct ClipTable {
    uint8_t value[1024];
};

constexpr ClipTable MakeClipTable() {
    ClipTable t{};
    for (int i = 0; i < 1024; ++i) {
        const int v = i - kClipOffset;
        t.value[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
}

constexpr ClipTable kClip = MakeClipTable();

inline uint8_t Clip(int v) { return kClip.value[v + kClipOffset]; }

// Writes B, G, R (and a zero byte when Bytes is 4) of one pixel; rounding is
// added before the shift.
template <int Bytes>
inline void StorePixel(uint8_t* out, int y, int blue, int green, int red, int rounding) {
    const int luma = y * 65536 + rounding;
    out[0] = Clip((luma + blue) >> 16);
    out[1] = Clip((luma + green) >> 16);
    out[2] = Clip((luma + red) >> 16);
    if constexpr (Bytes == 4) out[3] = 0;
}

template <int Bytes>
void Convert(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep, uint8_t* dst,
             int dstStep, int width, int height, int rounding) {
    const int pairs = width >> 1;
    for (int i = 0; i < height >> 1; ++i) {
        const uint8_t* u = cb + static_cast<std::ptrdiff_t>(i) * cbStep;
        const uint8_t* v = cr + static_cast<std::ptrdiff_t>(i) * crStep;
        const uint8_t* luma0 = y + static_cast<std::ptrdiff_t>(2 * i) * yStep;
        const uint8_t* luma1 = luma0 + yStep;
        uint8_t* out0 = dst + static_cast<std::ptrdiff_t>(2 * i) * dstStep;
        uint8_t* out1 = out0 + dstStep;
        for (int j = 0; j < pairs; ++j) {
            const int du = u[j] - 128;
            const int dv = v[j] - 128;
            const int blue = kBlueU * du;
            const int green = -kGreenU * du - kGreenV * dv;
            const int red = kRedV * dv;
            StorePixel<Bytes>(out0 + Bytes * (2 * j), luma0[2 * j], blue, green, red, rounding);
            StorePixel<Bytes>(out0 + Bytes * (2 * j + 1), luma0[2 * j + 1], blue, green, red, rounding);
            StorePixel<Bytes>(out1 + Bytes * (2 * j), luma1[2 * j], blue, green, red, rounding);
            StorePixel<Bytes>(out1 + Bytes * (2 * j + 1), luma1[2 * j + 1], blue, green, red, rounding);
        }
    }
}

int Checked(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* dst, int width, int height) {
    if (y == nullptr || cb == nullptr || cr == nullptr || dst == nullptr) return kNullPointer;
    if (width < 2 || height < 2) return kBadSize;
    return kOk;
}

}  // namespace

void ToBgr24Portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                     uint8_t* dst, int dstStep, int width, int height) {
    Convert<3>(y, cb, cr, yStep, cbStep, crStep, dst, dstStep, width, height, 0);
}

void ToBgr32Portable(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                     uint8_t* dst, int dstStep, int width, int height) {
    Convert<4>(y, cb, cr, yStep, cbStep, crStep, dst, dstStep, width, height, 32768);
}

ColourTable MakeColourTable(int) { return ColourTable{&ToBgr24Portable, &ToBgr32Portable}; }

int ConvertYuv420ToBgr24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                         uint8_t* dst, int dstStep, int width, int height) {
    const int status = Checked(y, cb, cr, dst, width, height);
    if (status == kOk) ColourFunctions().toBgr24(y, cb, cr, yStep, cbStep, crStep, dst, dstStep, width, height);
    return status;
}

int ConvertYuv420ToBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStep, int cbStep, int crStep,
                         uint8_t* dst, int dstStep, int width, int height) {
    const int status = Checked(y, cb, cr, dst, width, height);
    if (status == kOk) ColourFunctions().toBgr32(y, cb, cr, yStep, cbStep, crStep, dst, dstStep, width, height);
    return status;
}

int CopyPlane(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) {
    if (src == nullptr || dst == nullptr) return kNullPointer;
    if (width < 1 || height < 1) return kBadSize;
    for (int r = 0; r < height; ++r) {
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * dstStep, src + static_cast<std::ptrdiff_t>(r) * srcStep,
                    width);
    }
    return kOk;
}

}  // namespace m4v
