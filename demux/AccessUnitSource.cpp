#include "demux/AccessUnitSource.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "demux/FrameRates.h"
#include "demux/HeaderCopies.h"

namespace m4v::demux {
namespace {

// Offset of the first start code 00 00 01 `value` (or of a value in
// [value, last]) in the buffer, or `size` when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, uint8_t value, uint8_t last) {
    // Written as p + 3 < size because size - 3 would wrap around for buffers shorter than three
    // bytes.
    for (size_t p = 0; p + 3 < size; ++p)
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && data[p + 3] >= value && data[p + 3] <= last)
            return p;
    return size;
}

// Whether a VOL start code comes before the first VOP start code: the unit
// then carries the headers the decoder needs to start there.
bool HasVolBeforeVop(const uint8_t* data, size_t size) {
    for (size_t p = 0; p + 3 < size; ++p) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
        if (data[p + 3] >= 0x20 && data[p + 3] <= 0x2F) return true;
        if (data[p + 3] == 0xB6) return false;
    }
    return false;
}

// The coding type of the picture of the unit [start, end) of `data` whose
// header is unreadable: for a VOP, as its header's first two bits give it,
// a B-VOP or else a P-VOP; a short-header picture counts as a P-picture.
// -1 for no picture, and where the start code ends a zeroed stretch (three
// zero bytes before it): damage likely made it.
int DamagedPictureType(const uint8_t* data, size_t start, size_t end, StreamKind kind) {
    const size_t code = kind == StreamKind::kShortHeader ? start
                                                        : start + FindStartCode(data + start, end - start, 0xB6, 0xB6);
    if (code + 4 >= end) return -1;
    if (code >= 3 && !data[code - 1] && !data[code - 2] && !data[code - 3]) return -1;
    return kind == StreamKind::kMpeg4 && (data[code + 4] >> 6) == 2 ? 2 : 1;
}

bool StartsWith(const uint8_t* data, size_t size, const std::vector<uint8_t>& prefix) {
    return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

}  // namespace

bool AccessUnitSource::Open(const uint8_t* data, size_t size, std::string& error) {
    data_ = data;
    size_ = size;
    if (!ReadContainer(data, size, track_, error)) return false;
    // Copied before SplitFrames, which appends its own warnings; assigning afterwards would wipe
    // them.
    warnings_ = track_.warnings;
    if (!SplitFrames(error)) return false;
    AssignDisplayOrder();
    AssignTimes();
    if (track_.cutShort) warnings_.push_back("the file is cut short; every complete access unit is decoded");
    return true;
}

const uint8_t* AccessUnitSource::FrameBytes(const Frame& frame, std::vector<uint8_t>& scratch, size_t& size) const {
    // With no stripped bytes the result points straight into the file and scratch stays untouched.
    // Otherwise it points into scratch and holds only until the next call that uses the same
    // vector.
    if (track_.framePrefix.empty()) {
        size = size_t(frame.size);
        return data_ + frame.offset;
    }
    scratch = track_.framePrefix;
    scratch.insert(scratch.end(), data_ + frame.offset, data_ + frame.offset + frame.size);
    size = scratch.size();
    return scratch.data();
}

bool AccessUnitSource::SplitFrames(std::string& error) {
    // Times beyond 2^52 ticks come from a damaged index: the frames' order
    // stands for their times then, so no later sum or product overflows.
    constexpr int64_t kTimeLimit = int64_t(1) << 52;
    for (const Frame& frame : track_.frames) {
        if (frame.time > -kTimeLimit && frame.time < kTimeLimit) continue;
        for (size_t i = 0; i < track_.frames.size(); ++i) track_.frames[i].time = int64_t(i);
        warnings_.push_back("the container's times are out of range; the frames' order is used instead");
        break;
    }
    StreamKind kind = StreamKind::kUnknown;
    if (track_.unframed && track_.codec == Codec::kNone) {
        const Frame& all = track_.frames.front();
        kind = DetectStreamKind(data_ + all.offset, size_t(all.size));
    } else {
        kind = track_.codec == Codec::kH263 ? StreamKind::kShortHeader : StreamKind::kMpeg4;
    }
    if (kind == StreamKind::kUnknown) {
        error = "no MPEG-4 start code or H.263 picture start code found";
        return false;
    }

    // The headers: the container's, else whatever precedes the first VOP of
    // the first frame that carries a VOL.
    headers_ = track_.codecHeaders;
    std::vector<uint8_t> scratch;
    if (headers_.empty() && kind == StreamKind::kMpeg4) {
        for (const Frame& frame : track_.frames) {
            size_t n = 0;
            const uint8_t* p = FrameBytes(frame, scratch, n);
            const size_t vol = FindStartCode(p, n, 0x20, 0x2F);
            if (vol == n) continue;
            const size_t vop = FindStartCode(p, n, 0xB6, 0xB6);
            if (vop > vol) headers_.assign(p, p + vop);
            break;
        }
    }
    if (kind == StreamKind::kMpeg4) ChooseHeaderCopy(scratch);
    // The probe reads the headers with the first frame behind them, where
    // encoders put the user data naming them.
    std::vector<uint8_t> first = headers_;
    if (!track_.frames.empty()) {
        size_t n = 0;
        const uint8_t* p = FrameBytes(track_.frames.front(), scratch, n);
        first.insert(first.end(), p, p + std::min<size_t>(n, 1 << 20));
    }
    if (!probe_.ReadHeaders(first.data(), first.size(), kind)) {
        error = probe_.Reason();
        return false;
    }
    const StreamDescription& d = probe_.Description();

    // Elementary-stream times from the VOP headers (ISO/IEC 14496-2 6.3.5:
    // anchors count seconds from the previous anchor or GOV, B-VOPs from the
    // anchor before it in display order).
    int64_t lastAnchorSeconds = 0;
    int64_t prevAnchorSeconds = 0;
    int64_t govSeconds = -1;
    int64_t shortHeaderTime = 0;
    int lastTemporalReference = -1;
    bool topFieldKnown = false;

    long packedDebt = 0;  // placeholder frames still owed by packed ones
    const size_t stripped = track_.framePrefix.size();
    for (const Frame& frame : track_.frames) {
        size_t n = 0;
        const uint8_t* base = FrameBytes(frame, scratch, n);
        size_t pos = 0;
        int codedInFrame = 0;
        const size_t firstUnit = units_.size();
        while (pos < n) {
            bool hasPicture = false;
            const size_t end = NextUnitEnd(base, n, pos, kind, &hasPicture);
            if (end <= pos) break;
            if (!hasPicture) {
                if (units_.size() > firstUnit) units_.back().size += end - pos;
                pos = end;
                continue;
            }
            // Units point into the file; the first of a frame whose front the
            // container stripped begins with those bytes, given back by Read().
            const bool prefixed = pos < stripped;
            const uint64_t offset = frame.offset + (prefixed ? 0 : pos - stripped);
            const uint64_t size = end - (prefixed ? std::min(stripped, end) : pos);
            AccessUnit unit{offset, size, 1, true, true, -1, 0, prefixed};
            PictureHeader header;
            const bool readable = probe_.ReadPicture(base + pos, end - pos, header);
            // A unit whose only VOP start codes damage made holds no picture.
            const int damagedType =
                readable || header.codingType < 0 ? -1 : DamagedPictureType(base, pos, end, kind);
            if (readable) {
                unit.codingType = header.codingType;
                unit.coded = header.coded != 0;
            } else if (damagedType >= 0) {
                // A picture whose header damage made unreadable keeps its
                // place: the decoder shows the picture before it again there.
                // Only a B-VOP's place differs; none starts a stretch as an
                // I-VOP.
                unit.codingType = damagedType;
            } else {
                unit.coded = false;
            }
            if (kind == StreamKind::kMpeg4)
                unit.ownHeaders = HasVolBeforeVop(base + pos, end - pos) &&
                                  (!headersReplaced_ || StartsWith(base + pos, end - pos, headers_));
            if (readable && unit.coded && d.interlaced && !topFieldKnown) {
                topFieldFirst_ = header.topFieldFirst != 0;
                topFieldKnown = true;
            }
            int64_t time = 0;
            if (kind == StreamKind::kShortHeader) {
                // An unreadable header has no temporal reference to count from.
                if (readable) {
                    if (lastTemporalReference >= 0)
                        shortHeaderTime += (header.timeIncrement - lastTemporalReference + 256) % 256;
                    lastTemporalReference = header.timeIncrement;
                }
                time = shortHeaderTime;
            } else {
                if (header.govSeconds >= 0) govSeconds = header.govSeconds;
                if (unit.codingType == 2) {
                    time = std::min<int64_t>(prevAnchorSeconds + header.moduloTimeBase, int64_t(1) << 32) *
                               d.vop_time_increment_resolution +
                           header.timeIncrement;
                } else {
                    const int64_t reference = govSeconds >= 0 ? govSeconds : lastAnchorSeconds;
                    govSeconds = -1;
                    prevAnchorSeconds = lastAnchorSeconds;
                    // Bounded so that seconds times the resolution stays far from overflow.
                    lastAnchorSeconds = std::min<int64_t>(reference + header.moduloTimeBase, int64_t(1) << 32);
                    time = lastAnchorSeconds * d.vop_time_increment_resolution + header.timeIncrement;
                }
            }
            if (damagedType >= 0) time = vopTimes_.empty() ? 0 : vopTimes_.back();
            vopTimes_.push_back(time);
            if (unit.coded) ++codedInFrame;
            units_.push_back(unit);
            pos = end;
        }
        if (units_.size() == firstUnit && headers_.empty() && kind == StreamKind::kMpeg4 &&
            FindStartCode(base, n, 0x20, 0x2F) < n)
            headers_.assign(base, base + n);
        if (codedInFrame > 1 && !track_.unframed) {
            packed_ = true;
            packedDebt += codedInFrame - 1;
        }
        if (codedInFrame > 0) {
            showTimes_.push_back(frame.time);
        } else if (packedDebt > 0) {
            --packedDebt;
            showTimes_.push_back(frame.time);
        }
    }
    if (units_.empty()) {
        error = "the stream holds no picture";
        return false;
    }
    if (track_.unframed) {
        showTimes_.clear();
        for (size_t i = 0; i < units_.size(); ++i)
            if (units_[i].coded) showTimes_.push_back(vopTimes_[i]);
        tick_ = kind == StreamKind::kShortHeader ? Rational{1001, 30000}
                                                 : Rational{1, std::max(1, d.vop_time_increment_resolution)};
    } else {
        tick_ = track_.tick;
    }
    std::sort(showTimes_.begin(), showTimes_.end());
    return true;
}

void AccessUnitSource::AssignDisplayOrder() {
    long next = 0;
    long held = -1;
    for (size_t i = 0; i < units_.size(); ++i) {
        AccessUnit& unit = units_[i];
        if (!unit.coded) continue;
        if (unit.codingType == 2) {
            unit.displayIndex = next++;
            continue;
        }
        // An anchor gets its number only when the next anchor arrives, after the B-VOPs decoded in
        // between. Units I P B B are thus numbered 0, 3, 1, 2.
        if (held >= 0) units_[size_t(held)].displayIndex = next++;
        held = long(i);
    }
    if (held >= 0) units_[size_t(held)].displayIndex = next++;
    pictures_ = next;
}

void AccessUnitSource::AssignTimes() {
    const StreamDescription& d = probe_.Description();
    // The commonest step between pictures.
    std::map<int64_t, long> steps;
    for (size_t i = 1; i < showTimes_.size(); ++i) ++steps[showTimes_[i] - showTimes_[i - 1]];
    int64_t step = 0;
    long most = 0;
    // The map runs in ascending order, so of two equally common steps the smaller wins. Zero
    // steps, from equal times, are never chosen.
    for (const auto& [value, count] : steps)
        if (count > most && value > 0) {
            step = value;
            most = count;
        }
    // Times rounded by the container (Matroska's timestamp scale): steps
    // that differ by one rounding are even.
    const int64_t slack = track_.timeRounding;
    evenlySpaced_ = true;
    for (const auto& entry : steps)
        if (std::llabs(entry.first - step) > slack) evenlySpaced_ = false;

    if (track_.frameRate.Known()) {
        frameRate_ = Reduced(track_.frameRate.num, track_.frameRate.den);
        frameRateFromContainer_ = true;
    } else if (track_.unframed && d.fixed_vop_rate && d.fixed_vop_time_increment > 0) {
        // A step rounded by the container would give a false rate (33 ms gives 1000/33 instead of
        // 30), so this needs a slack of 0. The comparison in double keeps tick_.num * step within
        // 64 bits.
        frameRate_ = Reduced(d.vop_time_increment_resolution, d.fixed_vop_time_increment);
    } else if (step > 0 && evenlySpaced_ && slack == 0 && double(tick_.num) * double(step) < 9e18) {
        frameRate_ = Reduced(tick_.den, tick_.num * step);
        frameRateFromContainer_ = !track_.unframed;
    } else if (showTimes_.size() > 1 && showTimes_.back() > showTimes_.front()) {
        // The average over the whole track: 101 pictures whose first and last times lie 4 seconds
        // apart have 100 steps, so 25 per second.
        const double seconds = double(showTimes_.back() - showTimes_.front()) * double(tick_.num) / double(tick_.den);
        const double rate = double(showTimes_.size() - 1) / seconds;
        frameRate_ = SnapToCommonRate(rate);
        if (!frameRate_.Known()) frameRate_ = Reduced(int64_t(std::llround(rate * 1000)), 1000);
        frameRateFromContainer_ = !track_.unframed;
    }
    if (!frameRate_.Known()) frameRate_ = d.short_video_header ? Rational{30000, 1001} : Rational{25, 1};

    if (track_.pixelAspect.Known())
        pixelAspect_ = Reduced(track_.pixelAspect.num, track_.pixelAspect.den);
    else if (d.pixelAspectWidth > 0 && d.pixelAspectHeight > 0)
        pixelAspect_ = Reduced(d.pixelAspectWidth, d.pixelAspectHeight);
    else
        pixelAspect_ = {1, 1};

    // One picture's length in ticks, for the end of the last picture and
    // for pictures the container gives no time for.
    int64_t length = step;
    if (length <= 0 && frameRate_.Known() && tick_.Known())
        length = std::llround(double(tick_.den) * double(frameRate_.den) /
                              (double(tick_.num) * double(frameRate_.num)));
    // At least one tick, so that times counted past the last known one keep rising; the upper
    // bound keeps the products below small.
    length = std::clamp<int64_t>(length, 1, int64_t(1) << 30);
    for (AccessUnit& unit : units_) {
        if (unit.displayIndex < 0) continue;
        const size_t k = size_t(unit.displayIndex);
        // Pictures beyond the known times follow the last one at even steps: with 10 times,
        // picture 10 comes one length after the last and picture 11 two.
        if (k < showTimes_.size())
            unit.time = showTimes_[k];
        else
            unit.time = (showTimes_.empty() ? 0 : showTimes_.back()) +
                        int64_t(k + 1 - showTimes_.size()) * length;
    }
    if (!showTimes_.empty()) duration_ = showTimes_.back() - showTimes_.front() + length;
    if (pictures_ > long(showTimes_.size())) duration_ += (pictures_ - long(showTimes_.size())) * length;
}

void AccessUnitSource::ChooseHeaderCopy(std::vector<uint8_t>& scratch) {
    // Five copies outvote damage to two of them. The search stops after
    // kSearchBytes, so that a large file with one copy is not read through
    // twice (the unit split reads it once).
    constexpr size_t kCopies = 5;
    constexpr size_t kSearchBytes = size_t(32) << 20;
    const StreamKind kind = StreamKind::kMpeg4;
    auto readable = [kind](const HeaderCopy& copy) {
        StreamProbe probe;
        return probe.ReadHeaders(copy.data(), copy.size(), kind);
    };
    // The container's headers serve unless the probe refuses them.
    if (!track_.codecHeaders.empty() && readable(track_.codecHeaders)) return;
    std::vector<HeaderCopy> copies;
    size_t searched = 0;
    for (const Frame& frame : track_.frames) {
        size_t n = 0;
        const uint8_t* p = FrameBytes(frame, scratch, n);
        n = std::min(n, kSearchBytes - searched);
        FindHeaderCopies(p, n, kCopies, copies);
        searched += n;
        if (copies.size() == kCopies || searched == kSearchBytes) break;
    }
    if (copies.empty()) return;
    // A copy other than the first is one the probe reads; the first replaces
    // the container's headers where it reads.
    HeaderCopy chosen = demux::ChooseHeaderCopy(copies, readable);
    if (chosen == copies[0] && (track_.codecHeaders.empty() || !readable(chosen))) return;
    headers_ = std::move(chosen);
    headersReplaced_ = true;
}

void AccessUnitSource::Read(size_t index, bool withHeaders, std::vector<uint8_t>& out) const {
    out.clear();
    if (index >= units_.size()) return;
    const AccessUnit& unit = units_[index];
    // The order matters: stream headers, then the bytes the container stripped, then the unit's
    // own bytes. An index out of range leaves out empty.
    if (withHeaders && !unit.ownHeaders) out.insert(out.end(), headers_.begin(), headers_.end());
    if (unit.prefixed) out.insert(out.end(), track_.framePrefix.begin(), track_.framePrefix.end());
    out.insert(out.end(), data_ + unit.offset, data_ + unit.offset + unit.size);
}

size_t AccessUnitSource::StartUnitFor(long displayIndex) const {
    size_t start = 0;
    for (size_t i = 0; i < units_.size(); ++i) {
        const AccessUnit& unit = units_[i];
        // An I-VOP shown after the wanted picture won't do, because B-VOPs shown before it also
        // predict from the earlier anchor. For units numbered I0 P3 B1 B2 I6 B4 B5, picture 5
        // starts at unit 0 and picture 6 at unit 4.
        if (unit.StartsAtIntra() && unit.displayIndex <= displayIndex) start = i;
    }
    return start;
}

long AccessUnitSource::PictureAtTime(double seconds) const {
    if (showTimes_.empty() || !tick_.Known()) return 0;
    const double target = seconds * double(tick_.den) / double(tick_.num);
    // The small tolerance, in ticks, absorbs rounding in the conversion from seconds, so a time
    // that falls exactly on a picture finds it. Past the last picture the result is pictures_, one
    // beyond the last index.
    for (size_t k = 0; k < showTimes_.size(); ++k)
        if (double(showTimes_[k] - showTimes_.front()) >= target - 1e-6) return long(k);
    return pictures_;
}

}  // namespace m4v::demux
