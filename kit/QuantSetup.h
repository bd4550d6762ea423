// Inverse-quantisation set-up records.
#pragma once
#include <cstdint>

namespace m4v {

// The dequantisation of one block kind (intra or non-intra) of a VOL, read by
// the kit's texture operations.
struct QuantSpec {
    int32_t mpegMethod;   // 1: first method with `matrix`, 0: second (H.263) method
    int32_t bitsPerSample;
    uint8_t matrix[64];   // natural (raster) order
};

// `matrix` (64 bytes, natural order) selects the MPEG method with that matrix;
// null selects the H.263 method. bitsPerSample must be 8.
int InitIntraQuantSpec(const uint8_t* matrix, QuantSpec* spec, int bitsPerSample);
int InitInterQuantSpec(const uint8_t* matrix, QuantSpec* spec, int bitsPerSample);

}  // namespace m4v
