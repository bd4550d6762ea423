// Reference frames and time stamps of the VOP sequence: the rotation of the
// current, forward and backward frames before each VOP type, the times that
// direct mode and repeated VOPs are judged by, and the padding of a decoded
// anchor into its borders.
#pragma once
#include <cstdint>
#include "core/DecoderState.h"

namespace m4v {

bool HasPicture(const FrameBuffer& frame);
// The parsed VOP's time; anchors move the time base on.
int64_t VopTimeStamp(DecoderState& s);
// True when a frame already holds the picture of time t.
bool IsRepeatedVop(const DecoderState& s, int64_t t);

// Rotation before a VOP of each type is decoded into the current frame.
void RotateBeforeIntra(DecoderState& s);
void RotateBeforePredicted(DecoderState& s);
void RotateBeforeBidirectional(DecoderState& s, int64_t t);
void RotateBeforeGmc(DecoderState& s);
// Every VOP writes into the current frame. When a host still holds the
// picture there (heldPicture), the spare frame takes its place and the held
// picture waits in the spare slot until the host has shown it. Called after
// the rotation, before anything is written.
void KeepHeldPicture(DecoderState& s);
// TRB and TRD of a B-VOP at time t.
void SetTemporalDistances(DecoderState& s, int64_t t);

// After an anchor: pads the current frame and records its time.
void FinishAnchor(DecoderState& s, int64_t t);
// After the I-VOP of a static-sprite VOL: pads the sprite and records its time.
void FinishSprite(DecoderState& s, int64_t t);
// After every VOP: the current frame's time and coding type.
void FinishVop(DecoderState& s, int64_t t);

// An uncoded VOP shows its reference: the whole allocation, borders included.
void CopyReference(DecoderState& s);
void PadAndExpandReference(DecoderState& s);

}  // namespace m4v
