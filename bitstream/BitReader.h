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
// True when the reader went past the end of its buffer (bits beyond it read
// as zero), so what it read is not the stream's.
bool Overran(const Bitstream& bs);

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
// 1 when the bits at the read position are the stuffing that ends a VOP's
// data: a 0 and 1s up to the byte boundary, then a start code or the end.
int AtDataEnd(const Bitstream& bs);
// 1 when the bits at the read position may close a VOP's data: up to the
// byte boundary a 0 and 1s (the standard's stuffing) or zeros, then the end
// of the data or 16 zero bits at least (a start code or a resync marker,
// after any zero bytes).
int AtVopDataEnd(const Bitstream& bs);
// The same for a short-header picture: zero bits up to the byte boundary,
// then the end, the next picture's start code or the end of the sequence.
int AtShortHeaderDataEnd(const Bitstream& bs);

// After a stream error: moves to the next byte boundary that holds a resync
// marker (16 to 22 zero bits and a 1, no zero byte before) before any start
// code. The marker's length with the cursor at its first bit, or 0 when the
// VOP's data holds no more (the cursor then at the start code or the end).
int SeekResyncMarker(Bitstream& bs);
// Short header: moves to the next GOB start code (16 zero bits and a 1 at
// any bit position, then a group number 1..30; not after three zero bytes)
// before the next picture start code. 1 with the cursor at it, 0 when there
// is none.
int SeekGobStartCode(Bitstream& bs);

int NextStartCode(Bitstream& bs);
int FindStartCode(Bitstream& bs, uint8_t value);
// Whether the bytes from the reader's (byte-aligned) position to the next
// start code prefix or the data's end, trailing zero bytes left out, are a
// short text: 8 to 64 printable characters, as the user data naming an
// encoder ("XviD0069", "Lavc59.37.100"). One flipped bit makes a VOP start
// code of that user data's (00 00 01 B2 to B6); no VOP's data reads as that
// many printable characters in a row.
bool TextBeforeStartCode(const Bitstream& bs);
int NextShortHeaderPicture(Bitstream& bs);

}  // namespace m4v
