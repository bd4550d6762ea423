/*
 * Reads a Matroska or WebM file that is wholly in memory and lists the frames of its first
 * decodable video track as byte ranges with times in nanoseconds. ReadMatroska checks the EBML
 * header and the segment, collects the time scale and track entries up to the first cluster, and
 * chooses a track. ReadClusters then walks the clusters and passes their blocks to ReadBlock,
 * which splits laced blocks and appends the frames. ReadElement underlies each of these walks and
 * keeps an element within the range of its parent. Damaged stretches between clusters are skipped
 * by searching for the next cluster id, and truncation is recorded on the track.
 */
#include "demux/MatroskaReader.h"

#include <algorithm>

#include "demux/Bytes.h"
#include "demux/CodecNames.h"
#include "demux/FrameRates.h"

namespace m4v::demux {
namespace {

// Element ids are written with their length marker still in place, which is the form ReadVint
// returns when keepMarker is set.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kDisplayWidth = 0x54B0;
constexpr uint32_t kDisplayHeight = 0x54BA;
constexpr uint32_t kDisplayUnit = 0x54B2;
constexpr uint32_t kContentEncodings = 0x6D80;
constexpr uint32_t kContentEncoding = 0x6240;
constexpr uint32_t kContentEncodingScope = 0x5032;
constexpr uint32_t kContentEncodingType = 0x5033;
constexpr uint32_t kContentCompression = 0x5034;
constexpr uint32_t kContentCompAlgo = 0x4254;
constexpr uint32_t kContentCompSettings = 0x4255;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kClusterTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kDocType = 0x4282;

// Level-1 elements: one of them ends a cluster of unknown size.
bool IsTopLevel(uint32_t id) {
    // The segment's own id is included, so another segment also ends a cluster of unknown size.
    return id == kCluster || id == kInfo || id == kTracks || id == 0x1C53BB6B || id == 0x1254C367 ||
           id == 0x1043A770 || id == 0x1941A469 || id == 0x114D9B74 || id == kSegment;
}

// Elements that may stand between clusters: the level-1 ones, Void and CRC-32.
bool MayStandBetweenClusters(uint32_t id) { return IsTopLevel(id) || id == 0xEC || id == 0xBF; }

// Positions are absolute offsets into the file buffer. An element with complete false has its end
// cut back to that of its parent, so its payload is shorter than stated.
struct Element {
    uint32_t id;
    size_t start;
    size_t data;
    size_t end;        // clamped to the enclosing range
    bool unknownSize;  // all size bits set: runs to the parent's end
    bool complete;
};

// A variable-length integer: the length marker in the first byte. `keepMarker`
// for IDs. False when it does not fit or is longer than `maxBytes`.
bool ReadVint(ByteCursor& c, int maxBytes, bool keepMarker, uint64_t& value, int& length) {
    if (c.Left() < 1) return false;
    const uint8_t first = c.Here()[0];
    // The count of leading zero bits gives the length: 0x42 has one, so two bytes. A first byte of
    // 0 runs the count to 9, which the test below refuses for any maxBytes up to 8.
    length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    if (length > maxBytes || size_t(length) > c.Left()) return false;
    // The bytes 0x40 0x02 give 0x4002 with the marker kept and 2 without it.
    value = keepMarker ? first : (first & (0xFF >> length));
    c.Skip(1);
    for (int i = 1; i < length; ++i) value = (value << 8) | c.U8();
    return true;
}

bool ReadElement(const uint8_t* data, size_t limit, size_t pos, Element& e) {
    ByteCursor c(data, limit);
    c.Seek(pos);
    uint64_t id = 0;
    uint64_t size = 0;
    int idLength = 0;
    int sizeLength = 0;
    // Ids may take up to four bytes and sizes up to eight.
    if (!ReadVint(c, 4, true, id, idLength) || !ReadVint(c, 8, false, size, sizeLength)) return false;
    e.id = uint32_t(id);
    e.start = pos;
    e.data = c.Position();
    // A size field of n bytes has 7*n value bits. The single byte 0xFF therefore means unknown,
    // not 127.
    e.unknownSize = size == (uint64_t(1) << (7 * sizeLength)) - 1;
    if (e.unknownSize) {
        e.end = limit;
        // An element of unknown size states no length to fall short of, so it never counts as cut
        // short by itself.
        e.complete = true;
    } else {
        // Compared with the bytes left rather than added to the position, so a huge size cannot
        // overflow.
        e.complete = size <= limit - e.data;
        e.end = e.complete ? e.data + size_t(size) : limit;
    }
    return true;
}

// Big-endian, from at most the first eight bytes: 0x01 0x2C gives 300. An empty element gives 0.
uint64_t Unsigned(const uint8_t* data, const Element& e) {
    uint64_t v = 0;
    for (size_t p = e.data; p < e.end && p < e.data + 8; ++p) v = (v << 8) | data[p];
    return v;
}

std::string Text(const uint8_t* data, const Element& e) {
    // Strings may be padded with zero bytes; left in, they would make comparisons with codec ids
    // and document types fail.
    std::string s(reinterpret_cast<const char*>(data + e.data), e.end - e.data);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Fields keep these defaults when their element is absent. The private and stripped data are held
// as offset ranges into the file, and equal ends mean there is none.
struct TrackEntry {
    uint64_t number = 0;
    uint64_t type = 0;
    std::string codecId;
    size_t privateData = 0;
    size_t privateEnd = 0;
    uint64_t defaultDuration = 0;  // ns
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t displayWidth = 0;
    uint64_t displayHeight = 0;
    uint64_t displayUnit = 0;
    // Header removal (ContentCompAlgo 3): bytes stripped from every frame,
    // and from CodecPrivate when the scope says so. Any other encoding
    // (zlib, encryption) is refused.
    bool otherEncoding = false;
    size_t stripped = 0;
    size_t strippedEnd = 0;
    bool privateStripped = false;
};

// Takes the effect of each encoding once all its children are read, since they may come in any
// order.
void ReadContentEncodings(const uint8_t* data, const Element& encodings, TrackEntry& t) {
    Element encoding;
    for (size_t p = encodings.data; ReadElement(data, encodings.end, p, encoding) && encoding.end > p;
         p = encoding.end) {
        if (encoding.id != kContentEncoding) continue;
        // Scope and type may be left out; these defaults then mean compression applied to the
        // frames.
        uint64_t scope = 1;
        uint64_t type = 0;
        uint64_t algorithm = 0;  // the default is zlib
        bool compression = false;
        size_t settings = 0;
        size_t settingsEnd = 0;
        Element e;
        for (size_t q = encoding.data; ReadElement(data, encoding.end, q, e) && e.end > q; q = e.end) {
            if (e.id == kContentEncodingScope) scope = Unsigned(data, e);
            if (e.id == kContentEncodingType) type = Unsigned(data, e);
            if (e.id != kContentCompression) continue;
            compression = true;
            Element c;
            for (size_t r = e.data; ReadElement(data, e.end, r, c) && c.end > r; r = c.end) {
                if (c.id == kContentCompAlgo) algorithm = Unsigned(data, c);
                if (c.id == kContentCompSettings) {
                    settings = c.data;
                    settingsEnd = c.end;
                }
            }
        }
        // Only header removal can be reversed by putting bytes in front. An encoding of another
        // type, or one without compression settings, marks the track as unreadable for
        // ReadMatroska.
        if (type != 0 || !compression || algorithm != 3) {
            t.otherEncoding = true;
            continue;
        }
        // The scope is a set of bits: 1 stands for the frames and 2 for CodecPrivate, so 3 covers
        // both.
        if (scope & 1) {
            t.stripped = settings;
            t.strippedEnd = settingsEnd;
        }
        t.privateStripped = (scope & 2) != 0;
    }
}

// Children are only recorded here. The codec is decided afterwards by TrackCodec, because
// CodecPrivate may come before or after CodecID. If an element is repeated, the last value stands.
void ReadTrackEntry(const uint8_t* data, const Element& entry, TrackEntry& t) {
    Element e;
    for (size_t pos = entry.data; ReadElement(data, entry.end, pos, e) && e.end > pos; pos = e.end) {
        switch (e.id) {
            case kTrackNumber: t.number = Unsigned(data, e); break;
            case kTrackType: t.type = Unsigned(data, e); break;
            case kCodecId: t.codecId = Text(data, e); break;
            case kCodecPrivate:
                // Keeps the range instead of a copy; its meaning depends on the codec id.
                t.privateData = e.data;
                t.privateEnd = e.end;
                break;
            case kDefaultDuration: t.defaultDuration = Unsigned(data, e); break;
            case kContentEncodings: ReadContentEncodings(data, e, t); break;
            case kVideo: {
                Element v;
                for (size_t p = e.data; ReadElement(data, e.end, p, v) && v.end > p; p = v.end) {
                    if (v.id == kPixelWidth) t.width = Unsigned(data, v);
                    if (v.id == kPixelHeight) t.height = Unsigned(data, v);
                    if (v.id == kDisplayWidth) t.displayWidth = Unsigned(data, v);
                    if (v.id == kDisplayHeight) t.displayHeight = Unsigned(data, v);
                    if (v.id == kDisplayUnit) t.displayUnit = Unsigned(data, v);
                }
                break;
            }
            default: break;
        }
    }
}

// The codec of a track, and for V_MS/VFW/FOURCC its FourCC and the headers
// after the BITMAPINFOHEADER.
Codec TrackCodec(const uint8_t* data, const TrackEntry& t, std::string& name, std::vector<uint8_t>& headers) {
    name = t.codecId;
    if (t.codecId == "V_MS/VFW/FOURCC") {
        // Without a whole BITMAPINFOHEADER there is no FourCC to go by, and the track is treated
        // as not decodable.
        if (t.privateEnd - t.privateData < 40) return Codec::kNone;
        // The compression FourCC lies 16 bytes into the BITMAPINFOHEADER.
        name = std::string(reinterpret_cast<const char*>(data + t.privateData + 16), 4);
        const Codec codec = CodecFromFourCc(name);
        if (codec != Codec::kNone) headers.assign(data + t.privateData + 40, data + t.privateEnd);
        return codec;
    }
    const Codec codec = CodecFromMatroskaId(t.codecId);
    if (codec != Codec::kNone) headers.assign(data + t.privateData, data + t.privateEnd);
    return codec;
}

// What a block needs from outside itself. Only clusterTime changes during the walk; the rest is
// fixed for the track.
struct BlockContext {
    uint64_t track;
    int64_t clusterTime;   // in timestamp-scale units
    uint64_t scale;        // ns per unit
    uint64_t frameLength;  // DefaultDuration in ns, 0 when unknown
};

// The frames of one Block or SimpleBlock payload in [begin, end).
void ReadBlock(const uint8_t* data, size_t begin, size_t end, const BlockContext& context, VideoTrack& track) {
    ByteCursor c(data, end);
    c.Seek(begin);
    uint64_t number = 0;
    int length = 0;
    if (!ReadVint(c, 8, false, number, length) || number != context.track) return;
    // The block's time is a signed 16-bit offset from its cluster, so a block may lie before the
    // cluster's time.
    const int16_t relative = int16_t(c.Be(2));
    const uint8_t flags = c.U8();
    if (!c.Ok()) return;
    // Bits 1 and 2 of the flags: 0 is no lacing, 1 Xiph, 2 fixed size and 3 EBML. Flags of 0x06
    // give 3.
    const int lacing = (flags >> 1) & 3;
    std::vector<uint64_t> sizes;
    if (lacing == 0) {
        sizes.push_back(c.Left());
    } else {
        // The count is stored less one, so a byte of 0 means a single frame.
        const unsigned count = unsigned(c.U8()) + 1;
        if (!c.Ok()) return;
        if (lacing == 1) {  // Xiph: runs of 255 add up
            // The last frame's size is not stored; it takes what is left once the other sizes are
            // subtracted. The bytes 255, 255, 10 give one size of 520.
            for (unsigned i = 0; i + 1 < count; ++i) {
                uint64_t size = 0;
                uint8_t b;
                do {
                    b = c.U8();
                    size += b;
                } while (b == 255 && c.Ok());
                sizes.push_back(size);
            }
        } else if (lacing == 3) {  // EBML: the first size, then signed differences
            uint64_t first = 0;
            if (!ReadVint(c, 8, false, first, length)) return;
            sizes.push_back(first);
            int64_t previous = int64_t(first);
            for (unsigned i = 1; i + 1 < count; ++i) {
                uint64_t raw = 0;
                if (!ReadVint(c, 8, false, raw, length)) return;
                // Differences are stored with a bias of half their range to allow negative ones.
                // In one byte the bias is 63, so 0xBF means 0 and 0xC0 means +1.
                const int64_t difference = int64_t(raw) - ((int64_t(1) << (7 * length - 1)) - 1);
                previous += difference;
                // A negative running size would become a huge unsigned one.
                if (previous < 0) return;
                sizes.push_back(uint64_t(previous));
            }
        } else {  // fixed
            const uint64_t each = c.Left() / count;
            // One entry fewer than the count, because the last frame is added below for each kind
            // of lacing.
            sizes.assign(count - 1, each);
        }
        if (!c.Ok()) return;
        uint64_t used = 0;
        for (uint64_t s : sizes) used += s;
        // Without this test the subtraction below would wrap and the last frame would reach far
        // past the block.
        if (used > c.Left()) return;
        sizes.push_back(c.Left() - used);
    }
    // Converts to nanoseconds: cluster time 5000, offset -40 and scale 1000000 give 4960000000.
    const int64_t time = WrapMul(WrapAdd(context.clusterTime, relative), int64_t(context.scale));
    // The cursor runs over the whole file buffer, so this is already a file offset, as VideoTrack
    // frames need.
    uint64_t offset = c.Position();
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Only the block has a stored time, so laced frames are spaced by the track's default
        // duration. If that is unknown, they all share the block's time.
        track.frames.push_back({offset, sizes[i], WrapAdd(time, WrapMul(int64_t(i), int64_t(context.frameLength)))});
        offset += sizes[i];
    }
}

// Finds the next cluster ID at or after `pos`.
size_t NextCluster(const uint8_t* data, size_t begin, size_t end) {
    // Looks for the four bytes of kCluster at any alignment. Returning end when there are none
    // finishes the caller's loop.
    for (size_t p = begin; p + 4 <= end; ++p)
        if (data[p] == 0x1F && data[p + 1] == 0x43 && data[p + 2] == 0xB6 && data[p + 3] == 0x75) return p;
    return end;
}

// The context is taken by value, so the cluster time set here does not reach the caller's copy.
void ReadClusters(const uint8_t* data, size_t begin, size_t end, BlockContext context, VideoTrack& track,
                  bool& damaged) {
    size_t pos = begin;
    Element cluster;
    while (pos < end) {
        if (!ReadElement(data, end, pos, cluster) || cluster.id != kCluster) {
            // Read again because the test above fails both for an unreadable element and for one
            // that is no cluster; only the second can be stepped over by its size.
            if (ReadElement(data, end, pos, cluster) && MayStandBetweenClusters(cluster.id) && !cluster.unknownSize &&
                cluster.end > pos) {
                pos = cluster.end;  // cues, tags and the like
                continue;
            }
            // Fewer than four bytes left over cannot hold a cluster id and raise no warning.
            damaged = damaged || pos + 4 <= end;
            // Searching from pos + 1 ensures the walk moves on even when the same bytes failed to
            // parse.
            pos = NextCluster(data, pos + 1, end);
            continue;
        }
        if (!cluster.complete) track.cutShort = true;
        Element e;
        size_t p = cluster.data;
        // Reset so that a cluster without a timestamp does not take over the previous one's.
        context.clusterTime = 0;
        while (p < cluster.end && ReadElement(data, cluster.end, p, e) && e.end > p) {
            // Leaves p at the start of the element that ended the cluster, which the outer loop
            // then reads.
            if (cluster.unknownSize && IsTopLevel(e.id)) break;
            // A block that is only partly there is dropped and not passed on as a short frame.
            if (!e.complete) {
                track.cutShort = true;
                break;
            }
            // Applies to the blocks read after it, so the timestamp has to come before the
            // cluster's blocks.
            if (e.id == kClusterTimestamp) context.clusterTime = int64_t(Unsigned(data, e));
            if (e.id == kSimpleBlock) ReadBlock(data, e.data, e.end, context, track);
            if (e.id == kBlockGroup) {
                Element b;
                for (size_t q = e.data; ReadElement(data, e.end, q, b) && b.end > q; q = b.end)
                    if (b.id == kBlock) ReadBlock(data, b.data, b.end, context, track);
            }
            p = e.end;
        }
        if (p <= pos) break;
        // A stated size lets the walk go to the next cluster even when something inside this one
        // could not be read. Without one, it goes on from where reading stopped, and the outer
        // loop searches for the next cluster if no element fits there.
        pos = cluster.unknownSize ? p : cluster.end;
    }
}

// Used only to say in an error what the file holds instead. Video for Windows tracks are named by
// their FourCC, as the codec id is the same for all of them.
std::string TrackName(const uint8_t* data, const TrackEntry& t) {
    if (t.type == 2) return t.codecId.empty() ? "audio" : "audio (" + t.codecId + ")";
    if (t.type == 0x11) return "subtitles";
    if (t.codecId == "V_MS/VFW/FOURCC" && t.privateEnd - t.privateData >= 40)
        return NameOfOtherCodec(std::string(reinterpret_cast<const char*>(data + t.privateData + 16), 4));
    return NameOfOtherCodec(t.codecId);
}

}  // namespace

bool LooksLikeMatroska(const uint8_t* data, size_t size) {
    // The signature is that of any EBML document; whether a Matroska segment follows is checked in
    // ReadMatroska.
    return size >= 4 && data[0] == 0x1A && data[1] == 0x45 && data[2] == 0xDF && data[3] == 0xA3;
}

bool ReadMatroska(const uint8_t* data, size_t size, VideoTrack& track, std::string& error) {
    track = VideoTrack{};
    track.container = Container::kMatroska;
    track.format = "Matroska";
    Element header;
    if (!ReadElement(data, size, 0, header)) {
        error = "the EBML header is cut short";
        return false;
    }
    Element e;
    for (size_t p = header.data; ReadElement(data, header.end, p, e) && e.end > p; p = e.end)
        if (e.id == kDocType && Text(data, e) == "webm") track.format = "WebM";
    Element segment;
    if (!ReadElement(data, size, header.end, segment) || segment.id != kSegment) {
        error = "no Matroska segment after the EBML header";
        return false;
    }
    if (!segment.complete) track.cutShort = true;

    // The default when Info gives none: one million nanoseconds, so block times count
    // milliseconds.
    uint64_t scale = 1000000;
    std::vector<TrackEntry> entries;
    size_t clustersBegin = 0;
    // Stops at the first cluster, so Info and Tracks are taken only from in front of it. An
    // element of unknown size other than a cluster also ends the walk, since nothing tells where
    // the next one starts.
    for (size_t p = segment.data; p < segment.end && ReadElement(data, segment.end, p, e) && e.end > p;
         p = e.unknownSize ? segment.end : e.end) {
        if (e.id == kInfo) {
            Element i;
            for (size_t q = e.data; ReadElement(data, e.end, q, i) && i.end > q; q = i.end)
                if (i.id == kTimestampScale && Unsigned(data, i) > 0) scale = Unsigned(data, i);
        } else if (e.id == kTracks) {
            Element t;
            for (size_t q = e.data; ReadElement(data, e.end, q, t) && t.end > q; q = t.end) {
                if (t.id != kTrackEntry) continue;
                entries.emplace_back();
                ReadTrackEntry(data, t, entries.back());
            }
        } else if (e.id == kCluster) {
            // Cannot be 0 for a real cluster, as the EBML header comes first, so 0 serves as the
            // sign for none found.
            clustersBegin = p;
            break;
        }
    }
    const TrackEntry* video = nullptr;
    std::string found;
    for (const TrackEntry& t : entries) {
        std::string name;
        std::vector<uint8_t> headers;
        // Tried with local variables first, so that the name of a refused track does not end up in
        // the result.
        if (t.type == 1 && TrackCodec(data, t, name, headers) != Codec::kNone) {
            // Points into entries, which must not grow from here on.
            video = &t;
            track.codec = TrackCodec(data, t, track.codecName, track.codecHeaders);
            break;
        }
        found += (found.empty() ? "" : ", ") + TrackName(data, t);
    }
    if (!video) {
        error = "no MPEG-4 Part 2 or H.263 video track in this " + track.format + " file" +
                (found.empty() ? std::string(" (no tracks found)") : " (found: " + found + ")");
        return false;
    }
    // Decided for the chosen track only; a later video track is not tried in its place.
    if (video->otherEncoding) {
        error = "the video track's frames are compressed or encrypted (ContentEncoding), "
                "which this reader does not undo";
        return false;
    }
    // The listed frames are ranges of the file and lack the stripped bytes, so those are handed on
    // separately. The range is empty when nothing was stripped.
    track.framePrefix.assign(data + video->stripped, data + video->strippedEnd);
    if (video->privateStripped)
        track.codecHeaders.insert(track.codecHeaders.begin(), data + video->stripped, data + video->strippedEnd);
    // Limited before narrowing, since the element may hold any 64-bit value.
    track.width = int(std::min<uint64_t>(video->width, 1 << 16));
    track.height = int(std::min<uint64_t>(video->height, 1 << 16));
    // Display sizes are usable as a ratio only in unit 0, pixels. A 720x576 picture shown at
    // 1024x576 gives (1024*576):(576*720), reduced to 64:45.
    if (video->displayUnit == 0 && video->displayWidth > 0 && video->displayHeight > 0 && video->width > 0 &&
        video->height > 0 && video->displayWidth < (1u << 20) && video->displayHeight < (1u << 20))
        track.pixelAspect = Reduced(int64_t(video->displayWidth * video->height),
                                    int64_t(video->displayHeight * video->width));
    // ReadBlock has already applied the scale, so a tick is one nanosecond. The scale is passed on
    // as the step to which the stored times were rounded.
    track.tick = {1, 1000000000};
    track.timeRounding = int64_t(scale);
    if (video->defaultDuration > 0) {
        // A duration of 40000000 ns gives 25/1. One near no common rate is kept as an exact
        // fraction: 80000000 ns gives 25/2.
        track.frameRate = SnapToCommonRate(1e9 / double(video->defaultDuration));
        if (!track.frameRate.Known()) track.frameRate = Reduced(1000000000, int64_t(video->defaultDuration));
    }
    if (clustersBegin == 0) {
        error = track.cutShort ? "the file is cut short before its first cluster" : "the file holds no cluster";
        return false;
    }
    // The cluster time of 0 is a placeholder that ReadClusters sets anew for each cluster.
    const BlockContext context{video->number, 0, scale, video->defaultDuration};
    bool damaged = false;
    ReadClusters(data, clustersBegin, segment.end, context, track, damaged);
    if (damaged) track.warnings.push_back("stretches of the file are no Matroska elements; they were skipped");
    // Reached when the clusters hold only other tracks' blocks or none that could be read whole.
    if (track.frames.empty()) {
        error = "the " + track.codecName + " track holds no frame";
        return false;
    }
    return true;
}

}  // namespace m4v::demux
