// m4vdec: the chroma planes of the last decoded picture, whole, for hosts
// that need the chroma column or row an odd picture size adds (QEL_Decoder's
// planar layout holds (w/2) x (h/2) chroma samples).
#ifndef M4VDEC_DECODEDPICTURE_H
#define M4VDEC_DECODEDPICTURE_H

#include <cstdint>

#include "CMPEG4Ipp5Dec.h"

namespace m4v {

// Copies Cb and Cr of the picture QEL_Decoder last returned, each
// ((w+1)/2) x ((h+1)/2) samples, rows packed. False when no picture has been
// decoded.
M4VDEC_API bool CopyDecodedChroma(const CMPEG4Ipp5Dec& decoder, uint8_t* cb, uint8_t* cr);

}  // namespace m4v

#endif
