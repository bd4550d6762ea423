/*
 * Turns an ISO base media or QuickTime file held in memory into a VideoTrack, whose frames carry
 * offset, size and time. ReadIsoMedia walks the top-level boxes, lets ReadTrack fill a TrackInfo
 * from each trak, and picks the first video track with a supported codec. TableFrames expands that
 * track's sample table, FragmentFrames appends the runs of the moof boxes in file order, and the
 * frames are then tested against the bytes they point to. If too few fit, the first mdat is passed
 * on as one unframed stream. Box and frame offsets are positions in the whole file buffer.
 */
#include "demux/IsoReader.h"

#include <algorithm>
#include <map>

#include "demux/Bytes.h"
#include "demux/CodecNames.h"

namespace m4v::demux {
namespace {

// Holds positions only, no bytes, so the file buffer must be at hand wherever a Box is used.
struct Box {
    std::string type;
    size_t start;
    size_t data;  // after the header
    size_t end;   // clamped to the enclosing range
    bool complete;
};

// The box at `pos` within [pos, limit): 32-bit size, 64-bit largesize (1) or
// to the end (0).
bool ReadBox(const uint8_t* data, size_t limit, size_t pos, Box& box) {
    // The first test keeps the unsigned subtraction from wrapping. Eight bytes are the smallest
    // header, a size and a type.
    if (pos > limit || limit - pos < 8) return false;
    ByteCursor c(data, limit);
    c.Seek(pos);
    // The size counts from the start of the header: a box at 100 with size 24 has its data at 108
    // and ends at 124.
    uint64_t size = c.Be(4);
    box.type = c.FourCc();
    box.start = pos;
    if (size == 1) {
        size = c.Be(8);
        // With a largesize the header alone takes 16 bytes, so a smaller value cannot be a box.
        if (!c.Ok() || size < 16) return false;
        box.data = pos + 16;
    } else if (size == 0) {
        size = limit - pos;
        box.data = pos + 8;
    } else {
        if (size < 8) return false;
        box.data = pos + 8;
    }
    // Comparing with the room left, rather than adding size to pos, keeps a huge 64-bit size from
    // overflowing. A box that runs over is still returned, cut at the limit and marked incomplete.
    box.complete = size <= limit - pos;
    box.end = box.complete ? pos + size_t(size) : limit;
    return true;
}

// The boxes directly inside [begin, end).
std::vector<Box> Children(const uint8_t* data, size_t begin, size_t end) {
    std::vector<Box> boxes;
    Box box;
    size_t pos = begin;
    while (ReadBox(data, end, pos, box)) {
        boxes.push_back(box);
        // The walk must move forward with each box, or it would not end. It also stops at a tail
        // shorter than a header or at a malformed size, keeping the boxes read so far.
        if (box.end <= pos) break;
        pos = box.end;
    }
    return boxes;
}

// Gives the first box of that type, or null. The pointer leads into the caller's vector and is
// valid only while that vector lives unchanged.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// MPEG-4 descriptor length: up to four bytes of seven bits each.
uint64_t DescriptorLength(ByteCursor& c) {
    uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = c.U8();
        // The top bit says that another byte follows. The bytes 0x81 0x00 give (1 << 7) | 0 = 128,
        // and 0x80 0x80 0x80 0x22 give 34.
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return length;
}

// esds: ES_Descriptor > DecoderConfigDescriptor (objectTypeIndication) >
// DecoderSpecificInfo (the VOL headers).
void ReadEsds(const uint8_t* data, const Box& esds, int& objectType, std::vector<uint8_t>& headers) {
    ByteCursor c(data, esds.end);
    // Four bytes of version and flags come before the first descriptor.
    c.Seek(esds.data + 4);
    // The end of a descriptor of `length` bytes from here, within `limit`.
    auto end = [&c](uint64_t length, size_t limit) {
        // The result is never before the current position, so a later Seek cannot go backwards and
        // the header copy below has a valid range. The length has at most 28 bits, so the sum does
        // not overflow a 64-bit position.
        return size_t(std::max<uint64_t>(c.Position(), std::min<uint64_t>(c.Position() + length, limit)));
    };
    if (c.U8() != 0x03) return;
    // The argument is evaluated before the body of end runs, so the position used there is already
    // past the length bytes.
    const size_t esEnd = end(DescriptorLength(c), esds.end);
    c.Skip(2);
    const uint8_t flags = c.U8();
    // After the two-byte ES_ID, three flag bits announce optional fields: a two-byte stream
    // dependency, a URL with its own length byte, and a two-byte clock reference. They must be
    // skipped in this order to reach the nested descriptors.
    if (flags & 0x80) c.Skip(2);
    if (flags & 0x40) c.Skip(c.U8());
    if (flags & 0x20) c.Skip(2);
    while (c.Ok() && c.Position() < esEnd) {
        const uint8_t tag = c.U8();
        const size_t next = end(DescriptorLength(c), esEnd);
        if (!c.Ok()) return;
        if (tag == 0x04) {
            objectType = c.U8();
            // Skips stream type (1 byte), buffer size (3), and maximum and average bitrate (4
            // each), which makes 12 bytes before the nested descriptors.
            c.Skip(12);
            while (c.Ok() && c.Position() < next) {
                const uint8_t inner = c.U8();
                const size_t innerEnd = end(DescriptorLength(c), next);
                if (!c.Ok()) return;
                if (inner == 0x05) {
                    // Copies the bytes, so the headers do not depend on the file buffer. A
                    // zero-length descriptor leaves them empty.
                    headers.assign(data + c.Position(), data + innerEnd);
                    return;
                }
                c.Seek(innerEnd);
            }
            // The first decoder configuration decides. The object type stays set even when no
            // header bytes were found.
            return;
        }
        c.Seek(next);
    }
}

// The raw tables of one track, still run-length coded; TableFrames expands them. Sizes come either
// from fixedSize with fixedCount or from the list, and Count and Size hide which. Size needs an
// index below Count().
struct SampleTable {
    std::vector<uint64_t> chunkOffsets;
    std::vector<std::pair<uint32_t, uint32_t>> samplesPerChunk;  // first chunk (1-based), samples
    std::vector<uint32_t> sizes;
    uint32_t fixedSize = 0;  // stsz with one size for all samples
    uint64_t fixedCount = 0;
    uint64_t Count() const { return fixedSize ? fixedCount : sizes.size(); }
    uint32_t Size(size_t i) const { return fixedSize ? fixedSize : sizes[i]; }
    std::vector<std::pair<uint32_t, int64_t>> durations;        // count, delta
    std::vector<std::pair<uint32_t, int64_t>> compositionOffsets;
};

void ReadSampleTable(const uint8_t* data, const Box& stbl, SampleTable& t) {
    for (const Box& b : Children(data, stbl.data, stbl.end)) {
        ByteCursor c(data, b.end);
        // In a box too short for this, the cursor stops at the end and the counts below read as
        // zero, so nothing is added.
        c.Seek(b.data + 4);  // version and flags
        if (b.type == "stco" || b.type == "co64") {
            const uint64_t n = c.Be(4);
            const int bytes = b.type == "co64" ? 8 : 4;
            // The count comes from the file and may be far too large, so the bytes left in the box
            // bound the loop. The other tables are bounded by their box in the same way.
            for (uint64_t i = 0; i < n && c.Left() >= size_t(bytes); ++i) t.chunkOffsets.push_back(c.Be(bytes));
        } else if (b.type == "stsc") {
            const uint64_t n = c.Be(4);
            for (uint64_t i = 0; i < n && c.Left() >= 12; ++i) {
                const uint32_t first = uint32_t(c.Be(4));
                const uint32_t count = uint32_t(c.Be(4));
                // The sample description index is passed over, since ReadSampleEntry reads just
                // the first description.
                c.Skip(4);
                t.samplesPerChunk.push_back({first, count});
            }
        } else if (b.type == "stsz") {
            const uint32_t fixed = uint32_t(c.Be(4));
            const uint64_t n = c.Be(4);
            if (fixed != 0) {
                t.fixedSize = fixed;
                // This count has no list behind it to bound it; TableFrames limits it through the
                // chunk tables and Room.
                t.fixedCount = n;
            } else {
                for (uint64_t i = 0; i < n && c.Left() >= 4; ++i) t.sizes.push_back(uint32_t(c.Be(4)));
            }
        } else if (b.type == "stz2") {
            c.Skip(3);
            // The width of one size entry in bits. With a width other than 4, 8 or 16 the box is
            // ignored.
            const unsigned field = c.U8();
            const uint64_t n = c.Be(4);
            if (field != 4 && field != 8 && field != 16) continue;
            for (uint64_t i = 0; i < n && c.Ok(); ++i) {
                if (field == 16) {
                    t.sizes.push_back(uint32_t(c.Be(2)));
                } else if (field == 8) {
                    t.sizes.push_back(c.U8());
                } else if (field == 4) {
                    const uint8_t pair = c.U8();
                    // Two sizes share a byte, high half first: 0x5A gives 5 and then 10. With an
                    // odd count the last low half is padding, which the test on ++i leaves out.
                    t.sizes.push_back(pair >> 4);
                    if (++i < n) t.sizes.push_back(pair & 15);
                }
                if (!c.Ok()) t.sizes.pop_back();
            }
        } else if (b.type == "stts" || b.type == "ctts") {
            const uint64_t n = c.Be(4);
            auto& list = b.type == "stts" ? t.durations : t.compositionOffsets;
            for (uint64_t i = 0; i < n && c.Left() >= 8; ++i) {
                const uint32_t count = uint32_t(c.Be(4));
                const uint32_t value = uint32_t(c.Be(4));
                // ctts version 1 holds signed offsets; many version 0 writers
                // write them too, so both are read as signed.
                const int64_t delta = b.type == "ctts" ? int64_t(int32_t(value)) : int64_t(value);
                // A ctts value of 0xFFFFFC18 is stored as -1000, while the same value in stts
                // stays a large positive duration.
                list.push_back({count, delta});
            }
        }
    }
}

// What ReadTrack learned about one trak. Fields whose box is absent keep their defaults, and a
// codec of kNone keeps the track from being chosen.
struct TrackInfo {
    uint32_t id = 0;
    std::string handler;
    std::string entry;  // sample entry type
    Codec codec = Codec::kNone;
    // Stays -1 until an esds gives a value, so that an mp4v entry without esds is still taken as
    // MPEG-4.
    int objectType = -1;
    std::vector<uint8_t> headers;
    int width = 0;
    int height = 0;
    uint32_t timescale = 0;
    Rational pixelAspect;
    SampleTable table;
    const uint8_t* data = nullptr;
};

void ReadSampleEntry(const uint8_t* data, const Box& stsd, TrackInfo& t) {
    ByteCursor c(data, stsd.end);
    c.Seek(stsd.data + 8);  // version, flags, entry count
    Box entry;
    if (!ReadBox(data, stsd.end, c.Position(), entry)) return;
    t.entry = entry.type;
    // Type and codec are set before the handler test, because TrackName needs the entry type of
    // audio tracks too.
    t.codec = CodecFromSampleEntry(entry.type);
    if (t.handler != "vide") return;
    ByteCursor e(data, entry.end);
    // Skips 6 reserved bytes, the 2-byte data reference index and 16 bytes of predefined or
    // reserved fields, which puts the cursor on the width.
    e.Seek(entry.data + 6 + 2 + 16);
    t.width = int(e.Be(2));
    t.height = int(e.Be(2));
    // The fixed part of a visual sample entry is 78 bytes long; the child boxes such as esds and
    // pasp follow it.
    const size_t children = entry.data + 78;
    if (children >= entry.end) return;
    for (const Box& b : Children(data, children, entry.end)) {
        if (b.type == "esds") ReadEsds(data, b, t.objectType, t.headers);
        if (b.type == "pasp") {
            ByteCursor p(data, b.end);
            p.Seek(b.data);
            const uint64_t h = p.Be(4);
            const uint64_t v = p.Be(4);
            // A zero on either side would make no ratio, so the default aspect stays in that case.
            if (p.Ok() && h > 0 && v > 0) t.pixelAspect = {int64_t(h), int64_t(v)};
        }
    }
    // An mp4v entry whose decoder configuration names another visual
    // object type (0x20 is MPEG-4 Visual) holds some other codec.
    if (t.codec == Codec::kMpeg4 && t.objectType >= 0 && t.objectType != 0x20) t.codec = Codec::kNone;
}

// Missing boxes end the reading early with the codec still kNone, so the track can be named in an
// error but not selected. The handler has to be read before the sample entry, which depends on it.
void ReadTrack(const uint8_t* data, const Box& trak, TrackInfo& t) {
    const std::vector<Box> boxes = Children(data, trak.data, trak.end);
    if (const Box* tkhd = Find(boxes, "tkhd")) {
        ByteCursor c(data, tkhd->end);
        c.Seek(tkhd->data);
        const unsigned version = c.U8();
        // Passes the flags and the creation and modification times, which are 8 bytes each in
        // version 1 and 4 bytes each in version 0. The mdhd box below begins the same way, with
        // the timescale where tkhd has the track ID.
        c.Skip(3 + (version == 1 ? 16 : 8));
        t.id = uint32_t(c.Be(4));
    }
    const Box* mdia = Find(boxes, "mdia");
    if (!mdia) return;
    const std::vector<Box> media = Children(data, mdia->data, mdia->end);
    if (const Box* mdhd = Find(media, "mdhd")) {
        ByteCursor c(data, mdhd->end);
        c.Seek(mdhd->data);
        const unsigned version = c.U8();
        c.Skip(3 + (version == 1 ? 16 : 8));
        t.timescale = uint32_t(c.Be(4));
    }
    if (const Box* hdlr = Find(media, "hdlr")) {
        ByteCursor c(data, hdlr->end);
        // Skips version, flags and a predefined field to reach the handler type.
        c.Seek(hdlr->data + 8);
        t.handler = c.FourCc();
    }
    const Box* minf = Find(media, "minf");
    if (!minf) return;
    const std::vector<Box> info = Children(data, minf->data, minf->end);
    const Box* stbl = Find(info, "stbl");
    if (!stbl) return;
    const std::vector<Box> table = Children(data, stbl->data, stbl->end);
    if (const Box* stsd = Find(table, "stsd")) ReadSampleEntry(data, *stsd, t);
    // Sample tables can be large, and those of a track that cannot be chosen are not needed.
    if (t.codec != Codec::kNone) ReadSampleTable(data, *stbl, t.table);
}

// No picture fits in fewer than four bytes: a table that claims more samples
// than that is damaged, and is not followed further.
bool Room(const std::vector<Frame>& frames, size_t fileSize) { return frames.size() <= fileSize / 4 + 16; }

// The samples of a sample table as frames: offsets from the chunks, times
// from the durations and composition offsets.
void TableFrames(const SampleTable& t, size_t fileSize, std::vector<Frame>& frames) {
    size_t sample = 0;
    const uint64_t count = t.Count();
    // A sample that begins past the end of the file ends the table: the
    // file is cut short there, or the table is damaged.
    bool past = false;
    for (size_t run = 0; run < t.samplesPerChunk.size() && sample < count && !past; ++run) {
        // Chunk numbers start at 1; a stored 0 would otherwise index before the first chunk
        // offset.
        const uint64_t first = std::max<uint32_t>(t.samplesPerChunk[run].first, 1);
        // A run lasts until the chunk before the next run's first, and the last run covers the
        // remaining chunks. With runs (1, 3) and (5, 2) and six chunks, chunks 1 to 4 hold 3
        // samples each and chunks 5 and 6 hold 2, 16 in all. A next run that does not start later
        // makes this one empty.
        const uint64_t last = run + 1 < t.samplesPerChunk.size()
                                  ? std::max<uint64_t>(t.samplesPerChunk[run + 1].first, first) - 1
                                  : t.chunkOffsets.size();
        for (uint64_t chunk = first; chunk <= last && chunk <= t.chunkOffsets.size() && !past; ++chunk) {
            // Samples lie back to back in a chunk: from offset 1000, sizes 200 and 300 give frames
            // at 1000 and 1200.
            uint64_t offset = t.chunkOffsets[size_t(chunk - 1)];
            for (uint32_t k = 0; k < t.samplesPerChunk[run].second && sample < count && Room(frames, fileSize); ++k) {
                const uint32_t size = t.Size(sample);
                frames.push_back({offset, size, 0});
                ++sample;
                // The frame is already in the list at this point. ReadIsoMedia relies on finding
                // it there to see that the table ran past the file.
                if (offset > fileSize) {
                    past = true;
                    break;
                }
                offset += size;
            }
        }
    }
    int64_t time = 0;
    size_t i = 0;
    for (const auto& [count, delta] : t.durations)
        for (uint32_t k = 0; k < count && i < frames.size(); ++k) {
            // Durations (2, 100) and (1, 50) give the decode times 0, 100 and 200, and leave 250
            // for a frame without an entry.
            frames[i++].time = time;
            time = WrapAdd(time, delta);
        }
    for (; i < frames.size(); ++i) frames[i].time = time;  // no durations left: hold the last time
    i = 0;
    // Turns decode times into presentation times, so they may stop ascending: 0, 100, 200 with
    // offsets 100, 200, 0 become 100, 300, 200. Frames beyond the last entry keep their decode
    // time.
    for (const auto& [count, offset] : t.compositionOffsets)
        for (uint32_t k = 0; k < count && i < frames.size(); ++k, ++i) frames[i].time = WrapAdd(frames[i].time, offset);
}

// Values from a track's trex box, used where neither the fragment header nor the run states its
// own. A track without trex has zeros here.
struct TrackDefaults {
    uint32_t duration = 0;
    uint32_t size = 0;
};

// One movie fragment's runs of the chosen track.
void FragmentFrames(const uint8_t* data, size_t fileSize, const Box& moof, uint32_t trackId,
                    const TrackDefaults& defaults, int64_t& nextTime, std::vector<Frame>& frames) {
    for (const Box& traf : Children(data, moof.data, moof.end)) {
        if (traf.type != "traf") continue;
        const std::vector<Box> boxes = Children(data, traf.data, traf.end);
        const Box* tfhd = Find(boxes, "tfhd");
        if (!tfhd) continue;
        ByteCursor h(data, tfhd->end);
        h.Seek(tfhd->data);
        // The mask drops the version byte and keeps the 24 flag bits. The optional fields must
        // then be read in the order of the file, each one just when its flag is set.
        const uint32_t flags = uint32_t(h.Be(4)) & 0xFFFFFF;
        if (uint32_t(h.Be(4)) != trackId) continue;
        // Run offsets count from the start of the moof box unless the header gives an explicit
        // base.
        uint64_t base = moof.start;
        if (flags & 0x1) base = h.Be(8);
        if (flags & 0x2) h.Skip(4);
        const uint32_t defaultDuration = (flags & 0x8) ? uint32_t(h.Be(4)) : defaults.duration;
        const uint32_t defaultSize = (flags & 0x10) ? uint32_t(h.Be(4)) : defaults.size;
        if (const Box* tfdt = Find(boxes, "tfdt")) {
            ByteCursor t(data, tfdt->end);
            t.Seek(tfdt->data);
            const unsigned version = t.U8();
            t.Skip(3);
            const uint64_t decodeTime = t.Be(version == 1 ? 8 : 4);
            // A stated decode time replaces the running one. Without it, the fragment continues
            // where the previous samples of the track ended.
            if (t.Ok()) nextTime = int64_t(decodeTime);
        }
        // Set once for the whole traf, so that a run without its own offset continues where the
        // run before it stopped.
        uint64_t position = base;
        for (const Box& trun : boxes) {
            if (trun.type != "trun") continue;
            ByteCursor r(data, trun.end);
            r.Seek(trun.data);
            const uint32_t runFlags = uint32_t(r.Be(4)) & 0xFFFFFF;
            const uint64_t count = r.Be(4);
            // The offset is signed and counts from the base, not from the previous run: base 5000
            // with offset 120 starts at 5120.
            if (runFlags & 0x1) position = uint64_t(int64_t(base) + int64_t(int32_t(r.Be(4))));
            if (runFlags & 0x4) r.Skip(4);
            for (uint64_t i = 0; i < count && r.Ok(); ++i) {
                const uint32_t duration = (runFlags & 0x100) ? uint32_t(r.Be(4)) : defaultDuration;
                const uint32_t size = (runFlags & 0x200) ? uint32_t(r.Be(4)) : defaultSize;
                if (runFlags & 0x400) r.Skip(4);
                const int64_t offset = (runFlags & 0x800) ? int64_t(int32_t(r.Be(4))) : 0;
                // A run that claims more samples than the file holds ends where the file does.
                if (!r.Ok() || size == 0 || position > fileSize || size > fileSize - position ||
                    !Room(frames, fileSize))
                    break;
                // The composition offset shifts this frame's time but not the running decode time.
                // With nextTime 3000, offset 1000 and duration 500, the frame gets 4000 and the
                // next one starts from 3500.
                frames.push_back({position, size, WrapAdd(nextTime, offset)});
                position += size;
                nextTime = WrapAdd(nextTime, duration);
            }
        }
    }
}

// A sample begins as the codec's stream does: an MPEG-4 start code or an
// H.263 picture start code.
bool StartsLikeTheCodec(const uint8_t* p, uint64_t size, Codec codec) {
    // Guarantees the three bytes read below. The caller must already have checked that the range
    // lies inside the file.
    if (size < 4) return false;
    // The H.263 picture start code is 22 bits long, so the low two bits of the third byte belong
    // to the next field. A third byte of 0x82 passes and 0x84 does not.
    if (codec == Codec::kH263) return p[0] == 0 && p[1] == 0 && (p[2] & 0xFC) == 0x80;
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// Words for the error message about a track that was passed over. For mp4v the object type tells
// more than the entry name; an unlisted one is printed in decimal, so 0x6D reads as 109.
std::string TrackName(const TrackInfo& t) {
    if (t.handler == "soun") return t.entry == "mp4a" ? "aac audio" : "audio (" + NameOfOtherCodec(t.entry) + ")";
    if (t.handler == "vide") {
        if (t.entry == "mp4v" && t.objectType >= 0) {
            if (t.objectType == 0x21) return "h264";
            if (t.objectType >= 0x60 && t.objectType <= 0x65) return "mpeg-2 video";
            if (t.objectType == 0x6A) return "mpeg-1 video";
            if (t.objectType == 0x6C) return "mjpeg";
            return "mp4v with object type " + std::to_string(t.objectType);
        }
        return NameOfOtherCodec(t.entry);
    }
    if (t.handler == "text" || t.handler == "sbtl" || t.handler == "subt") return "subtitles";
    return t.handler.empty() ? "a track without handler" : t.handler + " track";
}

std::string FormatName(const uint8_t* data, const std::vector<Box>& top) {
    const Box* ftyp = Find(top, "ftyp");
    // Files without an ftyp box, or with one too short for a brand, are reported as QuickTime.
    if (!ftyp || ftyp->end - ftyp->data < 4) return "QuickTime";
    const std::string brand(reinterpret_cast<const char*>(data + ftyp->data), 4);
    if (brand == "qt  ") return "QuickTime";
    // Three characters are compared because the fourth varies with the release, as in 3gp4 and
    // 3gp5.
    if (brand.compare(0, 3, "3gp") == 0 || brand.compare(0, 3, "3ge") == 0 || brand.compare(0, 3, "3gg") == 0)
        return "3GP";
    if (brand.compare(0, 3, "3g2") == 0) return "3G2";
    return "MP4";
}

}  // namespace

// Looks just at the type of the first box, which follows its four-byte size. The size itself is
// not checked here.
bool LooksLikeIsoMedia(const uint8_t* data, size_t size) {
    if (size < 8) return false;
    static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp", "moof"};
    for (const char* type : kTypes)
        if (SameFourCc(data + 4, type)) return true;
    return false;
}

bool ReadIsoMedia(const uint8_t* data, size_t size, VideoTrack& track, std::string& error) {
    // Clears whatever the caller's track held, so no frames or warnings from an earlier read
    // remain.
    track = VideoTrack{};
    track.container = Container::kIsoMedia;
    const std::vector<Box> top = Children(data, 0, size);
    track.format = FormatName(data, top);
    std::vector<TrackInfo> tracks;
    // Collected by track ID and looked up after the walk, because mvex may stand before or after
    // the trak it belongs to.
    std::map<uint32_t, TrackDefaults> defaults;
    std::vector<std::pair<size_t, size_t>> mdats;
    bool moovFound = false;
    for (const Box& box : top) {
        // A top-level box reaching past the buffer is the sign of a truncated file, and it later
        // decides how frames outside the file are judged.
        if (!box.complete) track.cutShort = true;
        if (box.type == "mdat") mdats.push_back({box.data, box.end});
        if (box.type != "moov") continue;
        moovFound = true;
        for (const Box& b : Children(data, box.data, box.end)) {
            if (b.type == "trak") {
                tracks.emplace_back();
                ReadTrack(data, b, tracks.back());
            } else if (b.type == "mvex") {
                for (const Box& trex : Children(data, b.data, b.end)) {
                    if (trex.type != "trex") continue;
                    ByteCursor c(data, trex.end);
                    c.Seek(trex.data + 4);
                    const uint32_t id = uint32_t(c.Be(4));
                    c.Skip(4);
                    TrackDefaults d;
                    d.duration = uint32_t(c.Be(4));
                    d.size = uint32_t(c.Be(4));
                    // A trex that ends early is dropped whole rather than stored with zeros for
                    // its missing fields.
                    if (c.Ok()) defaults[id] = d;
                }
            }
        }
    }
    const TrackInfo* video = nullptr;
    std::string found;
    for (const TrackInfo& t : tracks) {
        if (t.handler == "vide" && t.codec != Codec::kNone) {
            // The pointer leads into tracks, which must not grow from here on.
            video = &t;
            break;
        }
        found += (found.empty() ? "" : ", ") + TrackName(t);
    }
    if (!video) {
        if (!moovFound)
            error = track.cutShort ? "the file is cut short before its sample tables (no moov box)"
                                   : "no moov box: the file holds no track description";
        else
            error = "no MPEG-4 Part 2 or H.263 video track in this " + track.format + " file" +
                    (found.empty() ? std::string(" (no tracks found)") : " (found: " + found + ")");
        return false;
    }
    track.codec = video->codec;
    track.codecName = video->entry;
    track.codecHeaders = video->headers;
    track.width = video->width;
    track.height = video->height;
    track.pixelAspect = video->pixelAspect;
    // One tick is a timescale-th of a second. A missing or zero timescale becomes 1, which avoids
    // a zero denominator.
    track.tick = {1, video->timescale > 0 ? int64_t(video->timescale) : 1};

    TableFrames(video->table, size, track.frames);
    // Fragments continue after the last sample of the table.
    int64_t nextTime = 0;
    // Sums count times duration over the runs, so a single run (300, 1001) gives 300300. In a file
    // whose samples are all in fragments the table is usually empty and the sum is 0.
    for (const auto& [count, delta] : video->table.durations) nextTime = WrapAdd(nextTime, WrapMul(count, delta));
    const auto d = defaults.find(video->id);
    const TrackDefaults trackDefaults = d != defaults.end() ? d->second : TrackDefaults{};
    // File order matters, because nextTime carries over from one fragment to the next.
    for (const Box& box : top)
        if (box.type == "moof") FragmentFrames(data, size, box, video->id, trackDefaults, nextTime, track.frames);

    // Samples past the end of a file cut short are left out; samples that
    // lie elsewhere, or do not begin as the codec's stream does, mean the
    // tables are damaged: the media data is then read as one stream.
    size_t whole = 0;
    size_t plausible = 0;
    for (const Frame& f : track.frames) {
        // Counting stops at the first frame that is not wholly inside the file. The offset is
        // tested first so that the subtraction cannot wrap.
        if (f.offset > size || f.size > size - f.offset) break;
        ++whole;
        if (StartsLikeTheCodec(data + f.offset, f.size, track.codec)) ++plausible;
    }
    if (whole < track.frames.size()) {
        const bool beyondFile = track.cutShort;
        track.frames.resize(whole);
        // In a file that is not cut short, a frame outside it discredits the whole table. Zero
        // here forces the scan below, however many frames looked right.
        if (!beyondFile) plausible = 0;
    }
    // At least half of the frames must begin as expected. Of 10 frames, 5 are enough (10 < 10
    // fails), while 4 are not (8 < 10) and lead to the scan.
    if (track.frames.empty() || plausible * 2 < whole) {
        if (mdats.empty()) {
            error = "the sample table of the " + video->entry + " track points at no media data";
            return false;
        }
        track.warnings.push_back("the sample table does not match the media data; the media data was scanned instead");
        track.frames.clear();
        const auto& [begin, end] = mdats.front();
        // One entry spans the contents of the first mdat, with time 0. It is not a picture, and
        // unframed tells the consumer so, as ReadContainer does for an elementary stream.
        track.frames.push_back({begin, end - begin, 0});
        track.unframed = true;
    }
    return true;
}

}  // namespace m4v::demux
