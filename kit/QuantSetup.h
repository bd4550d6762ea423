// Inverse-quantisation and warping set-up records. The records are opaque to
// callers: they ask for the size, allocate, then initialise.
#pragma once
#include <cstdint>

namespace m4v {

int GetIntraQuantSpecSize(int32_t* size);
int GetInterQuantSpecSize(int32_t* size);
// `matrix` (64 bytes, natural order) selects the MPEG method with that matrix;
// null selects the H.263 method. bitsPerSample must be 8.
int InitIntraQuantSpec(const uint8_t* matrix, void* spec, int bitsPerSample);
int InitInterQuantSpec(const uint8_t* matrix, void* spec, int bitsPerSample);

int GetWarpSpecSize(int32_t* size);

// Read access for the texture operations of the kit.
struct QuantSpec {
    int32_t mpegMethod;   // 1: first method with `matrix`, 0: second (H.263) method
    int32_t bitsPerSample;
    uint8_t matrix[64];   // natural (raster) order
};

}  // namespace m4v
