/*
 * Reads an AVI file that is wholly in memory and describes its first decodable video stream as a
 * list of byte ranges, without copying any frame data. ReadAvi walks the top-level RIFF parts
 * first and gathers stream headers, movi ranges and index positions into one Layout, then picks a
 * stream. Frame positions come from the OpenDML index if it checks out, then from idx1, and last
 * from a scan of the movi ranges. Index entries are tested against the chunk headers they point to
 * before their frames are accepted. The cut-short flag found in the first walk decides whether an
 * index entry past the end of the data means truncation or damage.
 */
#include "demux/AviReader.h"

#include <algorithm>
#include <cctype>

#include "demux/Bytes.h"
#include "demux/CodecNames.h"

namespace m4v::demux {
namespace {

// The positions are absolute offsets into the file buffer, so a nested walk can pass data and end
// on without rebasing them.
struct Chunk {
    std::string id;
    size_t header;   // where the chunk header starts
    size_t data;     // where its data starts
    uint64_t size;   // as the header states it
    size_t end;      // data + size, padded to even, clamped to the enclosing range
    bool complete;   // the stated size fits in the enclosing range
};

// The chunk at `pos` within [pos, limit). False when no header fits.
bool ReadChunk(const uint8_t* data, size_t limit, size_t pos, Chunk& chunk) {
    // Comparing limit - pos after the pos > limit test keeps the unsigned subtraction from
    // wrapping.
    if (pos > limit || limit - pos < 8) return false;
    ByteCursor c(data, limit);
    c.Seek(pos);
    chunk.header = pos;
    chunk.id = c.FourCc();
    chunk.size = c.Le(4);
    chunk.data = pos + 8;
    // A RIFF or LIST of size 0 was never finished by its writer (a
    // recording cut off): it runs to the end of what encloses it.
    if ((chunk.id == "RIFF" || chunk.id == "LIST") && chunk.size == 0) chunk.size = uint64_t(limit - chunk.data) + 1;
    // Chunks are padded to an even length, and the pad byte is not counted in the stated size: a
    // size of 5 moves the walk on by 6.
    const uint64_t padded = chunk.size + (chunk.size & 1);
    // Judged on the unpadded size, so a last chunk that lacks only its pad byte is still complete.
    // An unfinished RIFF or LIST was given one byte more than remains, which makes it incomplete
    // here and leads the walks to report the file as cut short.
    chunk.complete = chunk.size <= limit - chunk.data;
    chunk.end = padded <= limit - chunk.data ? chunk.data + size_t(padded) : limit;
    return true;
}

// One strl list. Its place in Layout::streams is the stream number that the chunk ids in the movi
// lists carry.
struct StreamHeaders {
    std::string type;     // vids, auds, ...
    std::string handler;  // fccHandler
    std::string compression;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> extra;
    size_t indx = 0;  // data offset of the OpenDML super index, 0 when none
    size_t indxEnd = 0;
    Rational frameAspect;
};

// Filled over all RIFF parts before any frame is looked up. An idx1 of 0 means none was seen; a
// real one cannot start there, since RIFF headers come before it.
struct Layout {
    std::vector<StreamHeaders> streams;
    std::vector<std::pair<size_t, size_t>> movi;  // data ranges of every movi list
    size_t moviFourCc = 0;                        // position of the first list's 'movi' type
    size_t idx1 = 0;
    size_t idx1End = 0;
    bool cutShort = false;
};

// Relies on strh coming before strf, because strf is read as a bitmap header only once the type is
// known to be vids.
void ReadStreamList(const uint8_t* data, const Chunk& list, StreamHeaders& stream) {
    // The first four bytes of a list's data are its type, and its child chunks follow.
    size_t pos = list.data + 4;
    Chunk chunk;
    while (ReadChunk(data, list.end, pos, chunk)) {
        // The cursor ends at the stated size, without the pad byte, and never beyond the enclosing
        // list. c.Size() is therefore the end of the chunk's real data, which the strf and indx
        // branches use.
        ByteCursor c(data, chunk.data + std::min<uint64_t>(chunk.size, chunk.end - chunk.data));
        c.Seek(chunk.data);
        if (chunk.id == "strh") {
            stream.type = c.FourCc();
            stream.handler = c.FourCc();
            // Flags, priority, language and initial frames lie between the handler and the time
            // scale.
            c.Skip(4 + 2 + 2 + 4);
            stream.scale = uint32_t(c.Le(4));
            stream.rate = uint32_t(c.Le(4));
            stream.start = uint32_t(c.Le(4));
        } else if (chunk.id == "strf" && stream.type == "vids") {
            c.Skip(4);
            // Sizes as the header gives them, bounded (a negative height
            // marks rows stored top-down).
            const int64_t width = int32_t(c.Le(4));
            // Widened to 64 bits so that negating the lowest 32-bit value cannot overflow.
            const int64_t height = int32_t(c.Le(4));
            stream.width = int(std::clamp<int64_t>(width, 0, 1 << 16));
            stream.height = int(std::min<int64_t>(height < 0 ? -height : height, 1 << 16));
            // Skips the planes and bit count, two bytes each.
            c.Skip(4);
            stream.compression = c.FourCc();
            // A BITMAPINFOHEADER takes 40 bytes; what follows it is the codec's own header data.
            // With exactly 40 bytes, extra stays empty.
            if (c.Ok() && c.Size() > chunk.data + 40) stream.extra.assign(data + chunk.data + 40, data + c.Size());
        } else if (chunk.id == "indx") {
            // Only the position is kept, because checking the index needs the whole file and the
            // cut-short flag, which is not settled until all parts are walked.
            stream.indx = chunk.data;
            stream.indxEnd = c.Size();
        } else if (chunk.id == "vprp") {
            c.Skip(5 * 4);
            // The upper 16 bits are the horizontal part and the lower 16 the vertical one:
            // 0x00100009 gives 16:9.
            const uint32_t aspect = uint32_t(c.Le(4));
            if (c.Ok()) stream.frameAspect = {aspect >> 16, aspect & 0xFFFF};
        }
        pos = chunk.end;
    }
}

void ReadHeaderList(const uint8_t* data, const Chunk& list, Layout& layout) {
    size_t pos = list.data + 4;
    Chunk chunk;
    while (ReadChunk(data, list.end, pos, chunk)) {
        if (chunk.id == "LIST" && chunk.end - chunk.data >= 4 && SameFourCc(data + chunk.data, "strl")) {
            // Added for every strl list, even one with nothing readable inside; leaving one out
            // would shift the numbers of the streams after it.
            layout.streams.emplace_back();
            ReadStreamList(data, chunk, layout.streams.back());
        }
        pos = chunk.end;
    }
}

// One RIFF part: its header list, movi lists and idx1.
void ReadRiffPart(const uint8_t* data, const Chunk& riff, Layout& layout) {
    size_t pos = riff.data + 4;
    Chunk chunk;
    while (ReadChunk(data, riff.end, pos, chunk)) {
        if (chunk.id == "LIST" && chunk.end - chunk.data >= 4) {
            if (SameFourCc(data + chunk.data, "hdrl")) ReadHeaderList(data, chunk, layout);
            if (SameFourCc(data + chunk.data, "movi")) {
                // Keeps the position of the type itself, four bytes before the first chunk,
                // because idx1 offsets are usually counted from there.
                if (layout.movi.empty()) layout.moviFourCc = chunk.data;
                layout.movi.push_back({chunk.data + 4, chunk.end});
                if (!chunk.complete) layout.cutShort = true;
            }
        } else if (chunk.id == "idx1") {
            // If several idx1 chunks exist, the last one walked is used.
            layout.idx1 = chunk.data;
            layout.idx1End = chunk.end;
        }
        if (!chunk.complete) layout.cutShort = true;
        pos = chunk.end;
    }
}

// The chunk IDs of stream n's video: "00dc" (compressed) and "00db".
bool IsVideoChunkOf(const uint8_t* id, int stream) {
    // The stream number is two decimal digits, so stream 12 matches 12dc and 12db. The caller must
    // make sure four bytes are readable and the number is below 100.
    return id[0] == '0' + stream / 10 && id[1] == '0' + stream % 10 && id[2] == 'd' &&
           (id[3] == 'c' || id[3] == 'b');
}

// Tells real chunk headers from stray data by their characters alone; a plausible id need not be a
// known one.
bool PlausibleChunkId(const std::string& id) {
    if (id.size() != 4) return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '_')) return false;
    return true;
}

// Walks a movi range, descending into rec lists. A stretch that is no chunk
// is skipped up to the next header of this stream's video. A last chunk cut
// short is left out.
void ScanMovi(const uint8_t* data, size_t begin, size_t end, int stream, std::vector<Frame>& frames,
              bool& cutShort, bool& damaged) {
    size_t pos = begin;
    Chunk chunk;
    while (ReadChunk(data, end, pos, chunk)) {
        if (!PlausibleChunkId(chunk.id)) {
            damaged = true;
            // Starting one byte on guarantees progress. If no header is found, next stops with
            // fewer than eight bytes left, so the following ReadChunk fails and ends the walk.
            size_t next = pos + 1;
            while (next + 8 <= end && !IsVideoChunkOf(data + next, stream)) ++next;
            pos = next;
            continue;
        }
        if (chunk.id == "LIST" && chunk.end - chunk.data >= 4) {
            // The nested walk appends to the same frames and flags, which keeps frames in file
            // order across rec lists.
            ScanMovi(data, chunk.data + 4, chunk.end, stream, frames, cutShort, damaged);
        } else if (IsVideoChunkOf(data + chunk.header, stream)) {
            if (!chunk.complete) {
                cutShort = true;
                return;
            }
            frames.push_back({chunk.data, chunk.size, 0});
        }
        if (!chunk.complete) cutShort = true;
        pos = chunk.end;
    }
}

// The frame a chunk header at `header` describes, when it is this stream's
// and its stated size matches `size`.
bool ChunkAt(const uint8_t* data, size_t size, uint64_t header, uint64_t expectedSize, int stream) {
    // Written as a subtraction so that a huge offset from a damaged index cannot wrap past the
    // test. Only the chunk's header has to fit here; callers deal with its data.
    if (header > size || size - header < 8) return false;
    if (!IsVideoChunkOf(data + header, stream)) return false;
    ByteCursor c(data, size);
    c.Seek(size_t(header) + 4);
    return c.Le(4) == expectedSize;
}

enum class IndexResult { kAbsent, kGood, kDamaged };

// idx1: offsets from the 'movi' type (or, in some writers, from the file start).
IndexResult ReadIdx1(const uint8_t* data, size_t size, const Layout& layout, int stream, std::vector<Frame>& frames,
                     bool cutShort) {
    if (layout.idx1 == 0) return IndexResult::kAbsent;
    ByteCursor c(data, layout.idx1End);
    c.Seek(layout.idx1);
    uint64_t base = layout.moviFourCc;
    bool baseChosen = false;
    std::vector<Frame> found;
    // Each entry takes 16 bytes: id, flags, offset and length. A partial entry at the end is
    // ignored.
    while (c.Left() >= 16) {
        const uint8_t* id = c.Here();
        c.Skip(8);
        const uint64_t offset = c.Le(4);
        const uint64_t length = c.Le(4);
        // An entry whose id damage changed still points at this stream's
        // chunk, and that chunk is a frame (other streams' chunks are not).
        if (!IsVideoChunkOf(id, stream) && (!baseChosen || !ChunkAt(data, size, base + offset, length, stream)))
            continue;
        // The first entry with this stream's id settles the base for all later ones. With the movi
        // type at 2044, an offset of 4 means the header at 2048. The file start is chosen only if
        // the chunk matches there and not at the movi base.
        if (!baseChosen) {
            if (!ChunkAt(data, size, base + offset, length, stream) && ChunkAt(data, size, offset, length, stream))
                base = 0;
            baseChosen = true;
        }
        const uint64_t header = base + offset;
        // Has to come before the header check: in a cut file an entry past the end is expected, so
        // the frames found up to it are kept instead of the index being rejected.
        if (header + 8 + length > size && cutShort) break;
        if (!ChunkAt(data, size, header, length, stream)) return IndexResult::kDamaged;
        found.push_back({header + 8, length, 0});
    }
    // No entry for this stream counts as no index, so the scan that follows brings no warning
    // about a mismatch.
    if (found.empty()) return IndexResult::kAbsent;
    frames = std::move(found);
    return IndexResult::kGood;
}

// Appends frames as it goes, so on false some may already be in the list and the caller must not
// use them. stop is set when the data ends before an entry's frame does.
bool ReadStandardIndex(const uint8_t* data, size_t size, size_t begin, size_t end, int stream,
                       std::vector<Frame>& frames, bool cutShort, bool& stop) {
    ByteCursor c(data, end);
    c.Seek(begin);
    const unsigned longsPerEntry = unsigned(c.Le(2));
    const unsigned subType = c.U8();
    const unsigned type = c.U8();
    const uint64_t entries = c.Le(4);
    c.Skip(4);
    const uint64_t baseOffset = c.Le(8);
    c.Skip(4);
    // Only a plain index of chunks is taken, with two 32-bit words per entry: offset and length.
    if (!c.Ok() || type != 1 || subType != 0 || longsPerEntry != 2) return false;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t offset = c.Le(4);
        // The top bit marks a frame that is no keyframe and is not part of the length: 0x80000400
        // means 0x400 bytes.
        const uint64_t length = c.Le(4) & 0x7FFFFFFF;
        // Also bounds the loop, since a count larger than the chunk can hold fails at the first
        // entry past its end.
        if (!c.Ok()) return false;
        const uint64_t at = baseOffset + offset;
        if (at < 8) return false;
        if (at + length > size && cutShort) {
            stop = true;
            return true;
        }
        // These offsets point at the chunk's data, unlike those of idx1, so the header to compare
        // lies eight bytes earlier.
        if (!ChunkAt(data, size, at - 8, length, stream)) return false;
        frames.push_back({at, length, 0});
    }
    return true;
}

// OpenDML: a super index whose entries point to ix## standard indexes.
IndexResult ReadOpenDmlIndex(const uint8_t* data, size_t size, const StreamHeaders& headers, int stream,
                             std::vector<Frame>& frames, bool cutShort) {
    if (headers.indx == 0) return IndexResult::kAbsent;
    ByteCursor c(data, headers.indxEnd);
    c.Seek(headers.indx);
    const unsigned longsPerEntry = unsigned(c.Le(2));
    c.U8();
    const unsigned type = c.U8();
    const uint64_t entries = c.Le(4);
    // Skips the chunk id and twelve reserved bytes to reach the first entry.
    c.Skip(4 + 12);
    if (!c.Ok()) return IndexResult::kDamaged;
    std::vector<Frame> found;
    bool stop = false;
    if (type == 1)  // a standard index in place of the super index
        return ReadStandardIndex(data, size, headers.indx, headers.indxEnd, stream, frames, cutShort, stop)
                   ? IndexResult::kGood
                   : IndexResult::kDamaged;
    // A super index entry is four 32-bit words: a 64-bit file offset, then a size and a duration,
    // which are skipped below.
    if (type != 0 || longsPerEntry != 4) return IndexResult::kDamaged;
    for (uint64_t i = 0; i < entries && !stop; ++i) {
        const uint64_t offset = c.Le(8);
        c.Skip(8);
        if (!c.Ok()) return IndexResult::kDamaged;
        Chunk ix;
        if (offset >= size || !ReadChunk(data, size, size_t(offset), ix)) {
            if (cutShort) break;
            return IndexResult::kDamaged;
        }
        // Both orders of the id are accepted, as in ix00 and 00ix.
        if (ix.id.compare(0, 2, "ix") != 0 && ix.id.compare(2, 2, "ix") != 0) return IndexResult::kDamaged;
        if (!ReadStandardIndex(data, size, ix.data, ix.end, stream, found, cutShort, stop))
            return IndexResult::kDamaged;
    }
    // An index that leads to no frame is treated as damaged, which sends ReadAvi on to the other
    // ways of finding chunks.
    if (found.empty()) return IndexResult::kDamaged;
    frames = std::move(found);
    return IndexResult::kGood;
}

// A compression code of only spaces and zero bytes counts as missing, and the handler is named
// instead. The explicit length 2 keeps the zero byte in the search set, where a plain literal
// would end before it.
std::string StreamName(const StreamHeaders& s) {
    if (s.type == "vids")
        return NameOfOtherCodec(s.compression.find_first_not_of(std::string(" \0", 2)) == std::string::npos ? s.handler
                                                                                                       : s.compression);
    if (s.type == "auds") return "audio";
    if (s.type == "txts") return "subtitles";
    return NameOfOtherCodec(s.type);
}

}  // namespace

bool LooksLikeAvi(const uint8_t* data, size_t size) {
    return size >= 12 && SameFourCc(data, "RIFF") && (SameFourCc(data + 8, "AVI ") || SameFourCc(data + 8, "AVIX"));
}

bool ReadAvi(const uint8_t* data, size_t size, VideoTrack& track, std::string& error) {
    track = VideoTrack{};
    track.container = Container::kAvi;
    track.format = "AVI";
    Layout layout;
    size_t pos = 0;
    Chunk riff;
    while (ReadChunk(data, size, pos, riff)) {
        // The part's type must be present, because ReadRiffPart starts four bytes into the data.
        if (riff.id == "RIFF" && riff.end - riff.data >= 4) ReadRiffPart(data, riff, layout);
        if (!riff.complete) layout.cutShort = true;
        // Bytes after the last part that do not look like a chunk end the walk; there is no
        // attempt to find another part behind them.
        if (!PlausibleChunkId(riff.id)) break;
        pos = riff.end;
    }
    int stream = -1;
    std::string found;
    // Chunk ids have two digits for the stream, so later streams could not be addressed.
    for (size_t i = 0; i < layout.streams.size() && i < 100; ++i) {
        const StreamHeaders& s = layout.streams[i];
        if (s.type != "vids") {
            // Names of refused streams are gathered only for the error message.
            found += (found.empty() ? "" : ", ") + StreamName(s);
            continue;
        }
        // The compression FourCC decides (a DivX 3 file says DIVX in its
        // handler and DIV3 there); the handler only when it is missing.
        const bool compressionGiven = s.compression.find_first_not_of(std::string(" \0", 2)) != std::string::npos;
        const std::string& fourcc = compressionGiven ? s.compression : s.handler;
        const Codec codec = CodecFromFourCc(fourcc);
        if (codec == Codec::kNone) {
            found += (found.empty() ? "" : ", ") + StreamName(s);
            continue;
        }
        stream = int(i);
        track.codec = codec;
        track.codecName = fourcc;
        break;
    }
    if (stream < 0) {
        error = "no MPEG-4 Part 2 or H.263 video stream in this AVI file" +
                (found.empty() ? std::string(" (no stream headers found)") : " (found: " + found + ")");
        return false;
    }
    const StreamHeaders& video = layout.streams[size_t(stream)];
    track.codecHeaders = video.extra;
    track.width = video.width;
    track.height = video.height;
    if (video.scale > 0 && video.rate > 0) {
        // One tick is scale/rate seconds, the inverse of the frame rate: scale 1001 and rate 30000
        // give 1001/30000 s and 30000/1001 frames per second.
        track.tick = {video.scale, video.rate};
        track.frameRate = {video.rate, video.scale};
    } else {
        track.tick = {1, 25};
    }
    // Turns the shape of the whole frame into that of one pixel: 16:9 at 720x576 gives
    // (16*576):(9*720), which is 64:45.
    if (video.frameAspect.Known() && video.width > 0 && video.height > 0)
        track.pixelAspect = {video.frameAspect.num * video.height, video.frameAspect.den * video.width};
    track.cutShort = layout.cutShort;

    IndexResult result = ReadOpenDmlIndex(data, size, video, stream, track.frames, layout.cutShort);
    bool damagedIndex = result == IndexResult::kDamaged;
    // idx1 covers only the first RIFF part.
    if (result != IndexResult::kGood && layout.movi.size() <= 1) {
        const IndexResult idx1 = ReadIdx1(data, size, layout, stream, track.frames, layout.cutShort);
        result = idx1;
        // Damage in either index is remembered, but the warning is given only if the scan below is
        // needed. A good idx1 after a damaged OpenDML index raises none.
        damagedIndex = damagedIndex || idx1 == IndexResult::kDamaged;
    }
    if (result != IndexResult::kGood) {
        // A standard index that failed partway may have left frames here, and the scan would then
        // list them twice.
        track.frames.clear();
        bool damagedChunks = false;
        for (const auto& range : layout.movi)
            ScanMovi(data, range.first, range.second, stream, track.frames, track.cutShort, damagedChunks);
        if (damagedIndex)
            track.warnings.push_back("the index does not match the chunks; the chunks were scanned instead");
        if (damagedChunks) track.warnings.push_back("stretches of the movi list are no chunks; they were skipped");
    }
    // AVI stores no time per chunk: the position in the list is the time, in ticks from the
    // stream's start. Chunks of size 0 therefore stay in the list, since dropping one would move
    // all later frames forward.
    for (size_t i = 0; i < track.frames.size(); ++i) track.frames[i].time = int64_t(video.start) + int64_t(i);
    if (track.frames.empty()) {
        error = "the AVI file holds no chunk of its video stream";
        return false;
    }
    return true;
}

}  // namespace m4v::demux
