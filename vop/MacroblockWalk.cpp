// Macroblock numbering, video packet and GOB headers of the VOP loops, and
// resynchronisation after stream errors.
#include "vop/MacroblockWalk.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "bitstream/BitReader.h"
#include "kit/Memory.h"
#include "kit/Status.h"
#include "motion/ConcealmentParts.h"
#include "bitstream/VopHeader.h"

namespace m4v {

namespace {

constexpr uint32_t kGobStartCode = 1;  // 16 zeros and a 1
constexpr int kGobStartCodeLength = 17;
constexpr int kGobNumberLength = 5;

// Further back, macroblocks whose luminance steps from the row above by more
// than this many levels on average, one after another up to the error, are
// lost too: misread ones break with what was decoded above them, pictures
// seldom do (sharp horizontal edges on macroblock rows aside).
constexpr int kBreakingStep = 12;

// The stream's first I-VOP has no anchor to conceal from: a lost macroblock
// is interpolated from its neighbours, far from the picture where it has
// detail, and a misread one kept is often nearer. Only this many
// macroblocks before the error are not trusted there, and only a harder
// break with the row above loses more.
constexpr int kFirstIntraSuspects = 2;
constexpr int kFirstIntraBreakingStep = 24;

// Further back still, up to this many macroblocks before the error, the
// first that breaks with the row above by more than kBreakingStep and more
// than kReferenceBreaks times as much as the reference does there is lost,
// and those after it: a macroblock misread from damaged bits may decode
// well away from the error, its neighbours coming back in step by chance.
// Where the error tells nothing of where in the packet the damage lies (the
// packet held more macroblocks than remained, or a VOP without resync
// markers ran out of data early), the look back covers the whole packet.
// So far from the error most macroblocks are intact, and in moving pictures
// their edges move: each is compared with the reference where its own
// vector points, and against that sharper reference a smaller break
// (kFarBreakingStep) shows a misread one.
constexpr int kLookBack = 16;
constexpr int kReferenceBreaks = 3;
constexpr int kFarBreakingStep = 4;

// A misread macroblock can decode far before the error shows, the decoding
// keeping step with the packet's bits by chance (in a P-VOP a misread intra
// macroblock, however far from the error). Before the look back, over the
// rest of the packet, the first macroblock that breaks with the row above by
// more than this many levels on average, and kReferenceBreaks times as much
// as the reference at no motion, is lost with those after it: so hard a
// break only a misread macroblock makes (moving objects' edges break with
// the row above by less).
constexpr int kHardBreakingStep = 48;

// Where a B-VOP's two anchors hold the same samples at a macroblock (within
// kStillAnchorsApart levels a sample on average), the picture stands still
// there and the B-VOP between shows those samples too. A macroblock of the
// damaged packet that departs from the anchors' mean by more than
// kStillDeparture levels a sample, and kStillRatio times as much as the
// anchors part, was misread, however far from the error; concealment
// copies the still anchors. Misread B macroblocks seldom break with their
// neighbours' edges (most of a still picture is skipped), so the look back
// above misses them.
constexpr int kStillAnchorsApart = 2;
constexpr int kStillDeparture = 2;
constexpr int kStillRatio = 4;

// In an I- or P-VOP whose decoded macroblocks stand still against the
// reference (within a level a sample on average), the macroblocks just
// before those the error lost that depart from the reference at no motion
// (by more than kStillMisreadDeparture over the 256 luminance samples) and
// hold more detail than it does there (steps between neighbouring samples:
// more than twice the reference's and kAddedDetail more) were misread too.
// Bits that went astray decode as detail a still picture does not have, one
// macroblock after another up to where the error shows, without breaking
// with the row above (flat areas take few bits, and misread ones fall back
// in step). Intact macroblocks that depart lie apart from that run: a
// moving object, or an I-VOP refreshing a damaged reference, which takes
// detail away. One macroblock between misread ones that keeps to the
// reference (departs by kStillMisreadDeparture at most) does not end the
// run: misread data reads skipped macroblocks too.
constexpr int kStillMisreadDeparture = 64;
constexpr int kAddedDetail = 16;

// DCs read just before a refused one are not trusted either.
constexpr int kDcSuspects = 2;

// A B-VOP packet decoded past the next one's start loses only this many
// macroblocks before that start, not all it decoded: B macroblocks misread
// from damaged data still predict from two intact anchors, and on damaged
// streams they come out nearer the pictures than concealment gets.
constexpr int kOverrunSuspects = 3;

}  // namespace

MacroblockWalk::MacroblockWalk(DecoderState& s, int startQuant)
    : quant(startQuant),
      s_(s),
      packetData_(s.bs.cursor),
      packetDataBit_(s.bs.bitOffset),
      macroblockData_(s.bs.cursor),
      macroblockDataBit_(s.bs.bitOffset) {
    s.mb.damageWritten = 0;
    s.mb.decodedRun = 0;
}

void MacroblockWalk::WriteMap(int end) {
    uint8_t* const damage = s_.mb.damage;
    if (!damage) return;
    if (!s_.mb.damageWritten) {
        FillBytes(kMacroblockMissing, damage, s_.mb.count);
        s_.mb.damageWritten = 1;
    }
    end = std::min(end, s_.mb.count);
    for (int k = s_.mb.decodedRun; k < end; ++k) damage[k] = kMacroblockDecoded;
    s_.mb.decodedRun = std::max(s_.mb.decodedRun, end);
}

void MacroblockWalk::FinishMap() {
    // A VOP passed whole without damage: every macroblock decoded, and the
    // map not counted as written, so its repair has nothing to look for.
    if (!s_.mb.damageWritten && index_ >= s_.mb.count) {
        if (s_.mb.damage) FillBytes(kMacroblockDecoded, s_.mb.damage, s_.mb.count);
        return;
    }
    WriteMap(index_);
}

void MacroblockWalk::MarkDecoded(int end) { WriteMap(end); }

void MacroblockWalk::Mark(int first, int end, uint8_t state) {
    WriteMap(index_);
    if (!s_.mb.damage) return;
    end = std::min(end, s_.mb.count);
    for (int k = std::max(first, 0); k < end; ++k) s_.mb.damage[k] = state;
}

void MacroblockWalk::MarkLost(int first, int end) { Mark(first, end, kMacroblockMissing); }

void MacroblockWalk::MarkTextureLost(int first, int n) { Mark(first, first + n, kMacroblockTextureLost); }

void MacroblockWalk::MarkDcLost(int refused, int first, int end) {
    uint8_t* const damage = Map();
    if (!damage) return;
    // An I-VOP's records hold no motion fields of their own.
    const bool intraVop = s_.vop.vop_coding_type == kVopI;
    for (int k = std::max(first, refused - kDcSuspects); k < end; ++k)
        damage[k] = intraVop || IntraRecord(s_.mb.partitionRecords[k]) ? kMacroblockMissing : kMacroblockTextureLost;
}

void MacroblockWalk::MarkReadBack(int first, int n) { Mark(first, first + n, kMacroblockReadBack); }

void MacroblockWalk::MarkOverrun(int first, int next, int end) {
    if (s_.vop.vop_coding_type == kVopB) first = std::max(first, next - kOverrunSuspects);
    MarkLost(first, end);
}

bool MacroblockWalk::CarryNoBits(int first, int end) const {
    if (s_.vop.vop_coding_type != kVopB) return false;
    for (int k = first; k < end; ++k)
        if (!s_.mb.info[k].notCoded) return false;
    return true;
}

void MacroblockWalk::StartPacket(int number, int packetQuant) {
    // Elsewhere than the walk stands: the run passed so far ends here.
    if (number != index_) {
        WriteMap(index_);
        s_.mb.decodedRun = number;
    }
    quant = packetQuant;
    closedPacket_ = number - packetStart_;
    packetStart_ = number;
    index_ = number;
    row_ = number / s_.mb.width;
    column_ = number % s_.mb.width;
    packetData_ = s_.bs.cursor;
    packetDataBit_ = s_.bs.bitOffset;
    macroblockData_ = s_.bs.cursor;
    macroblockDataBit_ = s_.bs.bitOffset;
}

int MacroblockWalk::ReadPacket(bool* started) {
    int quantScale = 0;
    int found = 0;
    int number = 0;
    const int status = ReadVideoPacketHeader(s_.bs, s_.vol, s_.vop, s_.mb.numberBits, &quantScale, &found, &number);
    // The VOP's data ended before its macroblocks did: the packets after
    // were lost (dropped by a link), and the bits after the stuffing are the
    // next start code, no macroblock's. Unless the picture stands still:
    // its P-VOPs are mostly skipped macroblocks of a bit each, and misread
    // data reads on to the stuffing just as well, with no error; there the
    // far look back judges the packet (in moving pictures it would lose
    // intact macroblocks before the packets dropped).
    if (status == kOk && !found) {
        if (!AtDataEnd(s_.bs)) return kOk;
        LookBackAtDataEnd();
        return kStreamError;
    }
    // Packets only move forward and stay inside the VOP. A header that
    // fails is not trusted: the closed packet, decoded without an error,
    // stays, and the walk goes on at the next packet that passes.
    if (status != kOk || number <= packetStart_ || number >= s_.mb.count) {
        if (!SeekPacket(index_)) return kStreamError;
        *started = true;
        return kOk;
    }
    // A number behind the walk: the closed packet decoded more macroblocks
    // than it held, so its data was damaged. Unless the packet starts among
    // B-VOP macroblocks that have no bits (their co-located ones were
    // skipped): an encoder may put its header before those. A number ahead
    // of the walk: the packets between were lost (dropped by a link); the
    // closed one ended cleanly on a marker and stays.
    if (number < index_ && CarryNoBits(number, index_)) number = index_;
    if (number < index_) MarkOverrun(packetStart_, number, index_);
    StartPacket(number, quantScale);
    *started = true;
    return kOk;
}

bool MacroblockWalk::NextGob() {
    if (++gobMacroblocks_ != s_.shortHeader.num_macroblocks_in_gob) return false;
    gobMacroblocks_ = 0;
    if (gobNumber_ >= s_.shortHeader.num_gobs_in_vop - 1) return false;
    ++gobNumber_;
    Bitstream& bs = s_.bs;
    if (PeekBits(bs, kGobStartCodeLength) != kGobStartCode) {
        if (PeekAlignedBits(bs, kGobStartCodeLength) != kGobStartCode) return false;
        // GOB stuffing is zeros: other bits before the header mean the
        // group was read wrong somewhere, and none of it is trusted.
        if (bs.cursor[0] & (0xFFu >> bs.bitOffset)) MarkLost(packetStart_, index_);
        ByteAlign(bs);
    }
    SkipBits(bs, kGobStartCodeLength);
    const int number = static_cast<int>(GetBits16(bs, kGobNumberLength));
    if (number == 0) {
        // The next picture's start code where a group's header would be:
        // the groups after were lost (dropped by a link), and the bits
        // after are no macroblock's.
        WriteMap(index_);
        s_.mb.decodedRun = s_.mb.count;
        index_ = s_.mb.count;
        return false;
    }
    s_.shortHeader.gob_number = number;
    s_.shortHeader.gob_frame_id = static_cast<int32_t>(GetBits16(bs, 2));
    quant = static_cast<int>(GetBits16(bs, 5));
    // A group further on: the groups between were lost (dropped by a link)
    // with their header; the closed one ended cleanly on this header.
    if (number > gobNumber_ && number < s_.shortHeader.num_gobs_in_vop) {
        gobNumber_ = number;
        StartPacket(number * s_.shortHeader.num_macroblocks_in_gob, quant);
    } else {
        StartPacket(index_, quant);
    }
    gobFirstRow_ = row_;
    return true;
}

namespace {

// Macroblock mb's first luminance sample in f.
const uint8_t* LumaOf(const FrameBuffer& f, int mb, int width) {
    return f.yOrigin + static_cast<ptrdiff_t>(16 * (mb / width)) * f.yStride + 16 * (mb % width);
}

// Sum over macroblock mb's top luminance row of its steps from the row above.
int StepFromRowAbove(const FrameBuffer& f, int mb, int width) {
    return EdgeSteps(PlanesOf(f), mb / width, mb % width, Sides{{true, false, false, false}}, LumaOf(f, mb, width),
                     f.yStride);
}

}  // namespace

bool MacroblockWalk::RowAboveDecoded(int mb) const {
    const int width = s_.mb.width;
    return mb >= width && s_.mb.damage && s_.mb.damage[mb - width] == kMacroblockDecoded;
}

bool MacroblockWalk::BreaksWithRowAbove(int mb, int step) const {
    return RowAboveDecoded(mb) && StepFromRowAbove(s_.frames.current, mb, s_.mb.width) > step * 16;
}

namespace {

// The reference macroblock mb predicts from and its vector as decoded, in
// half samples: the forward one (a B macroblock's backward one where it has
// no forward one); no motion for intra, skipped and I-VOP ones.
const FrameBuffer& PredictedFrom(const DecoderState& s, int mb, MotionVector* v) {
    const int vectorShift = s.vol.quarter_sample ? 2 : 1;
    *v = MotionVector{};
    if (s.vop.vop_coding_type == kVopB) {
        if (!s.mb.bidirectionalMotion) return s.frames.forward;
        const BidirectionalMotion& motion = s.mb.bidirectionalMotion[mb];
        const bool forward = (motion.directions & kPredictForward) || !s.frames.backward.yOrigin;
        const MotionVector stream = forward ? motion.forward : motion.backward;
        *v = MotionVector{static_cast<int16_t>(stream.x >> (vectorShift - 1)),
                          static_cast<int16_t>(stream.y >> (vectorShift - 1))};
        return forward ? s.frames.forward : s.frames.backward;
    }
    const MacroblockInfo& info = s.mb.info[mb];
    if (s.vop.vop_coding_type != kVopI && !info.notCoded && info.mbType < 3) *v = RecordVector(info, vectorShift);
    return s.frames.forward;
}

}  // namespace

bool MacroblockWalk::HasReference() const {
    const bool anchorBefore = s_.vop.vop_coding_type != kVopI || s_.frames.anchorsDecoded > 0;
    return anchorBefore && s_.frames.forward.yOrigin;
}

bool MacroblockWalk::BreaksWhereReferenceHolds(int mb, bool followMotion) const {
    if (!HasReference() || !RowAboveDecoded(mb)) return false;
    const int width = s_.mb.width;
    const int step = StepFromRowAbove(s_.frames.current, mb, width);
    // An I-VOP's reference is the previous anchor at no motion wherever the
    // macroblock stands: what holds there tells as much near the error as
    // far from it.
    const bool sharp = followMotion || s_.vop.vop_coding_type == kVopI;
    if (step <= (sharp ? kFarBreakingStep : kBreakingStep) * 16) return false;
    MotionVector v{};
    FrameBuffer reference = followMotion ? PredictedFrom(s_, mb, &v) : s_.frames.forward;
    // Whole samples, at most half a macroblock past the picture: the row
    // above stays inside the reference's borders, also for a vector read
    // from damage.
    constexpr int kHalfMacroblock = 8;
    const MotionVector within = ClampInsideBorder(v, mb / width, mb % width, width, s_.mb.height, kHalfMacroblock);
    reference.yOrigin += static_cast<ptrdiff_t>(within.y >> 1) * reference.yStride + (within.x >> 1);
    return step > kReferenceBreaks * StepFromRowAbove(reference, mb, width);
}

bool MacroblockWalk::DepartsFromStillAnchors(int mb) const {
    if (s_.vop.vop_coding_type != kVopB || !s_.frames.forward.yOrigin || !s_.frames.backward.yOrigin) return false;
    auto at = [this, mb](const FrameBuffer& f, int y) {
        return LumaOf(f, mb, s_.mb.width) + static_cast<ptrdiff_t>(y) * f.yStride;
    };
    int apart = 0;
    int departure = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* here = at(s_.frames.current, y);
        const uint8_t* forward = at(s_.frames.forward, y);
        const uint8_t* backward = at(s_.frames.backward, y);
        for (int x = 0; x < 16; ++x) {
            apart += std::abs(forward[x] - backward[x]);
            departure += std::abs(here[x] - ((forward[x] + backward[x] + 1) >> 1));
        }
    }
    return apart <= kStillAnchorsApart * 256 && departure > kStillDeparture * 256 && departure > kStillRatio * apart;
}

namespace {

// Sum of the steps between neighbouring luminance samples inside macroblock
// mb, across and down.
int Detail(const FrameBuffer& f, int mb, int width) {
    const uint8_t* origin = LumaOf(f, mb, width);
    int detail = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* line = origin + static_cast<ptrdiff_t>(y) * f.yStride;
        for (int x = 0; x < 16; ++x) {
            if (x < 15) detail += std::abs(line[x + 1] - line[x]);
            if (y < 15) detail += std::abs(line[x + f.yStride] - line[x]);
        }
    }
    return detail;
}

}  // namespace

bool MacroblockWalk::DepartsFromReference(int mb) const {
    const int width = s_.mb.width;
    const ReferencePlanes reference = ReferenceOf(s_.frames.forward, width, s_.mb.height);
    return InteriorCost(PlanesOf(s_.frames.current), reference, mb / width, mb % width, MotionVector{}) >
           kStillMisreadDeparture;
}

bool MacroblockWalk::AddsDetail(int mb) const {
    const int width = s_.mb.width;
    return Detail(s_.frames.current, mb, width) > 2 * Detail(s_.frames.forward, mb, width) + kAddedDetail;
}

bool MacroblockWalk::DecodedStandStill() const {
    const ReferencePlanes reference = ReferenceOf(s_.frames.forward, s_.mb.width, s_.mb.height);
    return StandsStill(
        DecodedDeparture(PlanesOf(s_.frames.current), reference, s_.mb.width, s_.mb.height, s_.mb.damage));
}

void MacroblockWalk::LoseStillMisreadsBefore(int lostFrom) {
    const int type = s_.vop.vop_coding_type;
    if ((type != kVopI && type != kVopP) || !s_.mb.damage || !HasReference() || !DecodedStandStill()) return;
    int first = lostFrom;
    bool gap = false;
    for (int k = lostFrom - 1; k >= packetStart_ && s_.mb.damage[k] == kMacroblockDecoded; --k) {
        const bool departs = DepartsFromReference(k);
        if (departs && AddsDetail(k)) {
            first = k;
            gap = false;
            continue;
        }
        if (departs || gap) break;
        gap = true;
    }
    MarkLost(first, lostFrom);
}

int MacroblockWalk::FirstBreakingMacroblock(int from, int to) {
    WriteMap(index_);
    for (int k = from; k < to; ++k)
        if (BreaksWhereReferenceHolds(k, true)) return k;
    return to;
}

void MacroblockWalk::LookBackAtDataEnd() {
    // Not in the partitioned layouts: their motion marker stops a misread
    // first partition short of the stuffing, and over a small object moving
    // in a still picture the look back lost intact macroblocks before
    // packets that were dropped (4 dB on such a stream).
    if (s_.vol.data_partitioned) return;
    if (!s_.mb.damage || !HasReference()) return;
    WriteMap(index_);
    // The map holds the macroblocks decoded so far, the rest missing.
    if (DecodedStandStill()) MarkLost(FirstBreakingMacroblock(packetStart_, index_), index_);
}

bool MacroblockWalk::Resync() {
    const Bitstream at = MacroblockStart();
    const bool packetsMayFollow = s_.vol.short_video_header || !s_.vol.resync_marker_disable;
    const bool atDataEnd = s_.vol.short_video_header ? AtShortHeaderDataEnd(at) : AtDataEnd(at);
    if (packetsMayFollow && atDataEnd) {
        LookBackAtDataEnd();
        return false;
    }
    const int damagedStart = packetStart_;
    const int reached = index_;
    const bool firstIntra = s_.vop.vop_coding_type == kVopI && s_.frames.anchorsDecoded == 0;
    int suspect = firstIntra ? kFirstIntraSuspects : kSuspectMacroblocks;
    const int breakingStep = firstIntra ? kFirstIntraBreakingStep : kBreakingStep;
    WriteMap(index_);
    while (index_ - suspect > packetStart_ && BreaksWithRowAbove(index_ - suspect - 1, breakingStep)) ++suspect;
    const bool anywhere = done() || atDataEnd;
    // In an I-VOP the look back reaches as far before the macroblocks lost
    // so far: a run that breaks with the row above, as misread intra
    // macroblocks do one after another, does not shorten it.
    const int lookFrom = index_ - kLookBack - (s_.vop.vop_coding_type == kVopI ? suspect : 0);
    for (int k = anywhere ? packetStart_ : std::max(packetStart_, lookFrom); k < index_ - suspect; ++k) {
        if (BreaksWhereReferenceHolds(k, index_ - k > kLookBack)) {
            suspect = index_ - k;
            break;
        }
    }
    const int lostFrom = std::max(packetStart_, index_ - suspect);
    MarkLost(lostFrom, index_);
    LoseStillMisreadsBefore(lostFrom);
    for (int k = packetStart_; k < index_ - suspect; ++k)
        if (s_.mb.damage && s_.mb.damage[k] == kMacroblockDecoded && DepartsFromStillAnchors(k)) MarkLost(k, k + 1);
    if (!packetsMayFollow) return false;
    s_.bs.cursor = packetData_;
    s_.bs.bitOffset = packetDataBit_;
    const bool found = s_.vol.short_video_header
                           ? SeekGob(damagedStart / s_.shortHeader.num_macroblocks_in_gob + 1)
                           : SeekPacket(damagedStart + 1);
    // A packet (group) found behind where the error showed: the damaged one
    // was decoded past its end, so the error lies somewhere in it and none
    // of it is trusted (in a B-VOP, its end).
    if (found && index_ < reached) MarkOverrun(damagedStart, index_, reached);
    if (found && index_ > reached && !anywhere) LoseHardBreaks(damagedStart, lostFrom);
    return found;
}

void MacroblockWalk::LoseHardBreaks(int first, int end) {
    for (int k = first; k < end; ++k) {
        // The hard step first: it passes few macroblocks, each of which the
        // reference then judges.
        if (BreaksWithRowAbove(k, kHardBreakingStep) && BreaksWhereReferenceHolds(k, false)) {
            MarkLost(k, end);
            return;
        }
    }
}

bool MacroblockWalk::SkipToNextPacket() {
    if (s_.vol.resync_marker_disable) return false;
    const int damagedStart = packetStart_;
    const int reached = index_;
    const bool found = SeekPacket(packetStart_ + 1);
    // A header behind where the packet's first partition reached: that
    // partition held more macroblocks than the packet, so it was damaged too
    // and nothing of the packet is trusted. A header further on: it held
    // fewer, read from damaged data however well it parsed (had only the
    // packets between been dropped, the texture would have ended on the
    // header), and nothing of it is trusted either.
    if (found && index_ != reached) MarkLost(damagedStart, std::min(index_, reached));
    return found;
}

// The next resync marker of the VOP's length whose header passes the checks
// and places the packet at `lowest` or later.
bool MacroblockWalk::SeekPacket(int lowest) {
    Bitstream& bs = s_.bs;
    const int expected = ResyncMarkerLength(s_.vop);
    for (;;) {
        const int length = SeekResyncMarker(bs);
        if (length == 0) return false;
        const uint8_t* const marker = bs.cursor;
        // B-VOP markers may be sized for a larger fcode (see the packet header).
        if (length == expected || (s_.vop.vop_coding_type == kVopB && length > expected)) {
            SkipBits(bs, length);
            int number = 0;
            int quantScale = 0;
            if (ReadVideoPacketFields(s_.bs, s_.vol, s_.vop, s_.mb.numberBits, &number, &quantScale) == kOk &&
                number >= lowest && number < s_.mb.count) {
                StartPacket(number, quantScale);
                return true;
            }
        }
        bs.cursor = marker + 1;
        bs.bitOffset = 0;
    }
}

// The next GOB header with a group number of `lowest` or more.
bool MacroblockWalk::SeekGob(int lowest) {
    Bitstream& bs = s_.bs;
    for (;;) {
        if (!SeekGobStartCode(bs)) return false;
        const uint8_t* const code = bs.cursor;
        const int codeBit = bs.bitOffset;
        SkipBits(bs, kGobStartCodeLength);
        const int number = static_cast<int>(GetBits16(bs, kGobNumberLength));
        const int frameId = static_cast<int>(GetBits16(bs, 2));
        const int gobQuant = static_cast<int>(GetBits16(bs, 5));
        if (number >= lowest && number < s_.shortHeader.num_gobs_in_vop && gobQuant != 0) {
            s_.shortHeader.gob_number = number;
            s_.shortHeader.gob_frame_id = frameId;
            gobNumber_ = number;
            gobMacroblocks_ = 0;
            StartPacket(number * s_.shortHeader.num_macroblocks_in_gob, gobQuant);
            gobFirstRow_ = row_;
            return true;
        }
        bs.cursor = code;
        bs.bitOffset = codeBit;
        SkipBits(bs, 1);
    }
}

}  // namespace m4v
