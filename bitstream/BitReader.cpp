// STUB: replaced by the owner of this file.
#include "bitstream/BitReader.h"

namespace m4v {
void ResetBitstream(Bitstream& bs, const uint8_t* data, uint32_t length) {}
const uint8_t* BitstreamEnd(const Bitstream& bs) { return nullptr; }
uint32_t PeekBits(const Bitstream& bs, int n) { return 0; }
uint32_t PeekBits16(const Bitstream& bs, int n) { return 0; }
uint32_t GetBits(Bitstream& bs, int n) { return 0; }
uint32_t GetBits16(Bitstream& bs, int n) { return 0; }
uint32_t GetBit(Bitstream& bs) { return 0; }
void SkipBits(Bitstream& bs, int n) {}
void ByteAlign(Bitstream& bs) {}
void SkipResyncStuffing(Bitstream& bs) {}
uint32_t PeekAlignedBits(const Bitstream& bs, int n) { return 0; }
int CheckResyncMarker(const Bitstream& bs, int markerLength) { return -5; }
int NextStartCode(Bitstream& bs) { return -5; }
int FindStartCode(Bitstream& bs, uint8_t value) { return -5; }
int NextShortHeaderPicture(Bitstream& bs) { return -5; }

}  // namespace m4v
