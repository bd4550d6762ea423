// The walk over one VOP's macroblocks in decoding order, shared by every VOP
// loop: macroblock numbering, video packets (resync marker, packet header and
// the quantiser it sets), the groups of blocks of short-header pictures, and
// the way back into a damaged VOP: the damage map of what was decoded, and
// the search for the next packet or group to go on from.
// The loops keep what is their own: which predictors a new packet resets.
#pragma once
#include <cstdint>

#include "bitstream/BitReader.h"
#include "core/DecoderState.h"
#include "kit/Status.h"

namespace m4v {

// An error shows some way after the bits that were damaged: this many
// macroblocks decoded before it are not trusted either. Misread macroblocks
// are much further from the picture than concealed ones, and every picture
// to the next I-VOP predicts from them.
constexpr int kSuspectMacroblocks = 7;

// A macroblock its packet's first partition says is intra (no vectors).
inline bool IntraRecord(const PartitionRecord& r) { return !r.notCoded && r.mbType >= 3 && !r.mcsel; }

class MacroblockWalk {
public:
    // The walk a VOP's loop starts, over a damage map not written yet.
    MacroblockWalk(DecoderState& s, int quant);
    // The loop's walk, when it ends, leaves the map whole (its copies leave
    // it to the loop's).
    ~MacroblockWalk() {
        if (original_.value) FinishMap();
    }

    int index() const { return index_; }
    int row() const { return row_; }
    int column() const { return column_; }
    bool done() const { return index_ >= s_.mb.count; }
    // Where the bits of the macroblock being decoded begin.
    Bitstream MacroblockStart() const {
        Bitstream at = s_.bs;
        at.cursor = macroblockData_;
        at.bitOffset = macroblockDataBit_;
        return at;
    }
    // Macroblocks passed since the current video packet (or the VOP) began.
    int packetMacroblocks() const { return index_ - packetStart_; }
    // Macroblocks from the start of the packet the last started one closed
    // up to the new one (more than it decoded when the new one skips ahead).
    int closedPacketMacroblocks() const { return closedPacket_; }

    // Moves past `n` decoded macroblocks. Inline, as NextPacket's test: both
    // run after every macroblock. The damage map learns of them at the next
    // mark, jump or end of the VOP, so a clean VOP never writes it.
    void Advance(int n = 1) {
        index_ += n;
        column_ += n;
        macroblockData_ = s_.bs.cursor;
        macroblockDataBit_ = s_.bs.bitOffset;
        if (column_ >= s_.mb.width) {
            // Packets of the partitioned layouts pass several rows at once.
            row_ += column_ / s_.mb.width;
            column_ %= s_.mb.width;
        }
    }
    // Advance past one decoded macroblock, then, after the VOP's last one,
    // whether its data ends there: data beyond the VOP's stuffing shows the
    // last packet held more macroblocks than remained, a stream error like
    // any other (false).
    bool AdvanceChecked() {
        Advance();
        return !done() || AtVopDataEnd(s_.bs);
    }
    // Where a video packet may start (after a macroblock or stuffing):
    // reads its resync marker and header, which set the quantiser, and places
    // the packet at its macroblock_number. kOk with *started telling whether
    // one was started. A refused header, or one whose number goes back or
    // past the VOP, is passed over for the next one that passes; kStreamError
    // when none does, or when the VOP's data ends there (the rest of the VOP
    // is lost). A VOL without resync markers starts none.
    int NextPacket(bool* started) {
        *started = false;
        if (s_.vol.resync_marker_disable) return kOk;
        return ReadPacket(started);
    }
    // After each short-header macroblock (once Advance has passed it): at the
    // end of a group of blocks, reads the next GOB header, at the read
    // position or at the next byte boundary; bits other than zeros before a
    // header there mean the group was misread, and it is lost. True when one
    // was read; it sets the quantiser and the first row of the group, and a
    // group number further on than the walk places the group there. A
    // picture start code there ends the walk: the rest of the picture is
    // lost.
    bool NextGob();
    // The first macroblock row of the current group of blocks.
    int gobFirstRow() const { return gobFirstRow_; }

    // After a stream error in the current packet (or group of blocks): the
    // macroblocks decoded just before the error are lost with the rest of the
    // packet, and the walk goes on at the next packet (group) whose header
    // passes the checks, searching from the damaged packet's first bit: the
    // first header after the damaged packet's, even one the decoding ran
    // past (then the whole damaged packet is lost). False when the VOP holds
    // none: the rest is lost. A macroblock that failed where the VOP's data
    // ends is no damage of the packet, as the packets after it may have been
    // lost whole, unless the VOP has no resync markers. Where the error
    // tells nothing of where in the packet the damage lies (after the VOP's
    // last macroblock, or at the data end of a VOP without resync markers),
    // the macroblocks are checked back to the packet's start; otherwise,
    // further back than the look back, for hard breaks only.
    bool Resync();
    // After a texture error the motion part survived: the packet's
    // macroblocks stay as rebuilt, and the walk goes on at the first packet
    // header after the damaged one's, searched from the read position (the
    // texture's first bit). A header placed elsewhere than where the
    // packet's first partition ended loses the whole packet. False when
    // there is none.
    bool SkipToNextPacket();
    // The first macroblock of [from, to) that breaks with the decoded row
    // above it where the reference, followed by the macroblock's own vector,
    // holds together (the far look back of Resync); `to` when none does.
    int FirstBreakingMacroblock(int from, int to);
    // Marks macroblocks [first, first + n) rebuilt without their texture.
    void MarkTextureLost(int first, int n);
    // Marks a partitioned packet's macroblocks [first, end) whose DC (header)
    // part a refused DC at `refused` shows damaged: from shortly before it,
    // intra ones are lost and inter ones stay predicted without texture.
    void MarkDcLost(int refused, int first, int end);
    // Marks intra macroblocks [first, first + n) decoded from the texture
    // read back after damage.
    void MarkReadBack(int first, int n);
    // Marks macroblocks [first, end) decoded, where the loop decoded again
    // what the walk passed over.
    void MarkRecovered(int first, int end) { Mark(first, end, kMacroblockDecoded); }
    // Marks the macroblocks up to `end` decoded, where a copy of the walk
    // read further than the walk itself before an error.
    void MarkDecoded(int end);
    // The damage map brought up to the walk, for a loop's own marks (null
    // when there is none).
    uint8_t* Map() {
        WriteMap(index_);
        return s_.mb.damage;
    }

    int quant;  // the running quantiser: VOP, packet or GOB header, then dquant

private:
    // NextPacket in a VOL with resync markers.
    int ReadPacket(bool* started);
    void MarkLost(int first, int end);
    // Sets macroblocks [first, end) of the map, brought up to the walk, to
    // `state`.
    void Mark(int first, int end, uint8_t state);
    // Whether the macroblock above mb was decoded in this VOP.
    bool RowAboveDecoded(int mb) const;
    // Whether macroblock mb's top luminance row breaks with the decoded one
    // above it: steps from it by more than `step` levels on average.
    bool BreaksWithRowAbove(int mb, int step) const;
    // Whether it breaks so where the reference (the previous anchor in an
    // I-VOP) holds together: false without a reference. `followMotion`
    // looks at the reference where the macroblock's own vector points, and
    // takes a smaller break.
    bool BreaksWhereReferenceHolds(int mb, bool followMotion) const;
    // Whether the picture has a reference to judge it by: the forward one,
    // in an I-VOP the previous anchor once one was decoded.
    bool HasReference() const;
    // Whether B macroblock mb departs from anchors that stand still there.
    bool DepartsFromStillAnchors(int mb) const;
    // Whether the macroblocks the map holds as decoded stand still against
    // the forward reference (StandsStill).
    bool DecodedStandStill() const;
    // Whether macroblock mb's luminance departs from the reference's at no
    // motion by more than a quarter level a sample.
    bool DepartsFromReference(int mb) const;
    // Whether it holds detail the reference does not hold there.
    bool AddsDetail(int mb) const;
    // In a still picture, loses the decoded macroblocks of the packet just
    // before `lostFrom` (where the error's loss begins) that add detail.
    void LoseStillMisreadsBefore(int lostFrom);
    // Where the VOP's data ends where a packet may start: in a still
    // picture, the far look back over the packet that ended there.
    void LookBackAtDataEnd();
    // In Resync, where the next packet follows: loses macroblocks [first,
    // end), the part of the packet the look back did not reach, from the
    // first that breaks hard with the row above where the reference holds
    // together (kHardBreakingStep).
    void LoseHardBreaks(int first, int end);
    // Brings the damage map up to `end` (the walk, or further): the first
    // time in a VOP every macroblock is missing but those passed, which were
    // decoded; later the run passed since the last mark is decoded.
    void WriteMap(int end);
    void FinishMap();
    // Marks lost a packet from `first` decoded past `next`, where the next
    // one starts, up to `end`, where the decoding reached.
    void MarkOverrun(int first, int next, int end);
    bool CarryNoBits(int first, int end) const;
    void StartPacket(int number, int packetQuant);
    bool SeekPacket(int lowest);
    bool SeekGob(int lowest);

    // True in the walk a loop made, false in copies of it.
    struct Original {
        Original() = default;
        Original(const Original&) : value(false) {}
        Original& operator=(const Original&) = delete;
        bool value = true;
    };

    DecoderState& s_;
    Original original_;
    int index_ = 0;
    int row_ = 0;
    int column_ = 0;
    int packetStart_ = 0;
    int closedPacket_ = 0;
    int gobNumber_ = 0;
    int gobMacroblocks_ = 0;
    int gobFirstRow_ = 0;
    // First bit of the current packet's data (past its header), and of the
    // macroblock being decoded in the layouts that keep a macroblock's bits
    // together.
    const uint8_t* packetData_;
    int packetDataBit_;
    const uint8_t* macroblockData_;
    int macroblockDataBit_;
};

}  // namespace m4v
