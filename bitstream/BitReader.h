// The header parsers' reading of the bit reader (kit/BitWindow.h), and the
// start-code scanners.
// No read ever touches memory at or past start + length: bits beyond the end
// read as zero.
#pragma once
#include <cstdint>
#include "kit/BitWindow.h"

namespace m4v {

void ResetBitstream(Bitstream& bs, const uint8_t* data, uint32_t length);
const uint8_t* BitstreamEnd(const Bitstream& bs);

uint32_t PeekBits(const Bitstream& bs, int n);    // 1..32
uint32_t PeekBits16(const Bitstream& bs, int n);  // 1..16, bitOffset + n <= 16
uint32_t GetBits(Bitstream& bs, int n);           // 1..25
uint32_t GetBits16(Bitstream& bs, int n);         // 1..9
uint32_t GetBit(Bitstream& bs);
void SkipBits(Bitstream& bs, int n);
void ByteAlign(Bitstream& bs);
void SkipResyncStuffing(Bitstream& bs);
uint32_t PeekAlignedBits(const Bitstream& bs, int n);  // 1..32
int CheckResyncMarker(const Bitstream& bs, int markerLength);

int NextStartCode(Bitstream& bs);
int FindStartCode(Bitstream& bs, uint8_t value);
int NextShortHeaderPicture(Bitstream& bs);

}  // namespace m4v
