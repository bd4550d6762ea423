// Inverse-quantisation set-up records (struct QuantSpec). Intra and non-intra
// records share one layout; the texture operations tell them apart by use.
#include "kit/QuantSetup.h"

#include <cstring>

#include "kit/KitTypes.h"

namespace m4v {

namespace {

int InitQuantSpec(const uint8_t* matrix, QuantSpec* spec, int bitsPerSample) {
    if (spec == nullptr) return kNullPointer;
    if (bitsPerSample != 8) return kBadArgument;
    QuantSpec* record = spec;
    record->bitsPerSample = bitsPerSample;
    if (matrix != nullptr) {
        record->mpegMethod = 1;
        std::memcpy(record->matrix, matrix, sizeof(record->matrix));
    } else {
        record->mpegMethod = 0;
        std::memset(record->matrix, 0, sizeof(record->matrix));
    }
    return kOk;
}

}  // namespace

int InitIntraQuantSpec(const uint8_t* matrix, QuantSpec* spec, int bitsPerSample) {
    return InitQuantSpec(matrix, spec, bitsPerSample);
}

int InitInterQuantSpec(const uint8_t* matrix, QuantSpec* spec, int bitsPerSample) {
    return InitQuantSpec(matrix, spec, bitsPerSample);
}

}  // namespace m4v
