#include "tools/StretchDecoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DecodedPicture.h"

namespace m4v {
namespace {

constexpr int kPredicted = 1;
// I-VOPs after a stretch's own that the check for damage looks past for the
// first P- or S-VOP.
constexpr int kMaxIntraBeforePredicted = 2;
constexpr int kBidirectional = 2;
constexpr int kSprite = 3;
// A stretch is cut only this many units after the last cut at least, so that
// intra-only streams do not decode every other picture twice. Each cut costs
// decoding the I-VOP there (and the B-VOPs after it) twice, so stretches are
// made longer where there are enough of them for every thread (each
// thread about this many), up to a length that keeps the pictures waiting
// for the output few.
constexpr size_t kMinStretchUnits = 8;
constexpr size_t kMaxMergedUnits = 24;
constexpr size_t kStretchesPerThread = 4;
// Pictures waiting for the output, over all stretches in flight.
constexpr size_t kPictureBudgetBytes = size_t(256) << 20;
constexpr size_t kMinPicturesPerStretch = 4;

// Bytes of `unit` before its first VOP start code: the stream headers (and
// user data) that travel in front of the first VOP. 0 for short-header
// pictures, which have no start codes of that kind.
size_t HeadersBeforeVop(const std::vector<uint8_t>& unit) {
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] == 0xB6) return i;
    return 0;
}

void DecodeOne(CMPEG4Ipp5Dec& decoder, const demux::AccessUnitSource& source, const DecoderSetup& setup, size_t index,
               bool first, std::vector<uint8_t>& bytes, DecodedUnit& out) {
    source.Read(index, first, bytes);
    if (first) {
        unsigned short w = 0;
        unsigned short h = 0;
        decoder.GetRes(bytes.data(), bytes.size(), &w, &h);
    }
    out.index = index;
    out.width = 0;
    out.height = 0;
    // The colour layouts are written only for pictures of at least 2x2.
    if (setup.width < 2 || setup.height < 2) std::memset(out.pixels, 0, setup.pictureSize);
    out.result = decoder.QEL_Decoder(setup.colorSpace, bytes.data(), bytes.size(), out.pixels, &out.width,
                                     &out.height, setup.filters);
    out.headersRefused = !decoder.firstCallDone;
    out.headerStatus = out.headersRefused ? decoder.GetHeaderStatus() : 0;
    out.concealed = decoder.GetConcealedMacroblocks();
    const bool whole = out.result == 1 && out.width == setup.width && out.height == setup.height;
    if (whole && setup.colorSpace == COLOR_YUV420 && ((setup.width | setup.height) & 1)) {
        uint8_t* cb = out.pixels + size_t(setup.width) * setup.height;
        CopyDecodedChroma(decoder, cb, cb + size_t((setup.width + 1) / 2) * ((setup.height + 1) / 2));
    }
}

// A picture whose headers the decoder refused before it was set up is lost
// as a damaged picture is, and the next unit sets the decoder up: each
// short-header picture carries the stream's headers, and a later stretch's
// decoder took them from the stream's first unit.
void LoseRefusedPicture(DecodedUnit& unit) {
    if (!unit.headersRefused) return;
    unit.headersRefused = false;
    unit.result = 0;
}

}  // namespace

void ConfigureDecoder(CMPEG4Ipp5Dec& decoder, const DecoderSetup& setup) {
    decoder.SetIntraReferenceMode(setup.intraReferenceMode);
    decoder.SetPaddingMode(setup.paddingMode);
    decoder.SetMaxPixels(setup.maxPixels);
    decoder.SetInverseDct(setup.inverseDct);
}

StretchDecoder::StretchDecoder(const demux::AccessUnitSource& source, size_t startUnit, const DecoderSetup& setup,
                               int threads)
    : source_(source), setup_(setup), buffers_(setup.pictureSize), serialNext_(startUnit) {
    ConfigureDecoder(serialDecoder_, setup_);
    const StreamDescription& d = source.Description();
    shortHeader_ = d.short_video_header != 0;
    // A static sprite is decoded once for the whole stream, and interlaced
    // direct mode keeps a field period from the first B-VOP of the stream:
    // neither can start afresh at a later I-VOP.
    const bool independent = d.sprite_enable != 1 && !d.interlaced;
    if (threads <= 1 || !independent) return;
    Cut(startUnit, static_cast<size_t>(threads));
    if (stretches_.size() < 2) {
        stretches_.clear();
        return;
    }
    window_ = std::min(stretches_.size(), size_t(threads) + 1);
    perStretch_ = std::max(kMinPicturesPerStretch, kPictureBudgetBytes / (window_ * std::max<size_t>(setup.pictureSize, 1)));
    const int workers = static_cast<int>(std::min(stretches_.size(), size_t(threads)));
    for (int i = 0; i < workers; ++i) workers_.emplace_back(&StretchDecoder::Work, this);
}

StretchDecoder::~StretchDecoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void StretchDecoder::Cut(size_t startUnit, size_t threads) {
    const std::vector<demux::AccessUnit>& units = source_.Units();
    const size_t n = units.size();
    if (startUnit >= n) return;
    const size_t minUnits =
        std::clamp((n - startUnit) / (threads * kStretchesPerThread), kMinStretchUnits, kMaxMergedUnits);
    auto firstAnchorAfter = [&](size_t u) {
        while (u < n && units[u].codingType == kBidirectional) ++u;
        return u;
    };
    std::vector<size_t> cuts{startUnit};
    for (size_t u = startUnit + 1; u < n; ++u)
        if (units[u].StartsAtIntra() && u - cuts.back() >= minUnits) cuts.push_back(u);
    stretches_.resize(cuts.size());
    for (size_t k = 0; k < cuts.size(); ++k) {
        Stretch& s = stretches_[k];
        s.intra = cuts[k];
        s.emitBegin = k == 0 ? cuts[0] : firstAnchorAfter(cuts[k] + 1);
        s.emitEnd = k + 1 < cuts.size() ? firstAnchorAfter(cuts[k + 1] + 1) : n;
    }
}

size_t StretchDecoder::HandOverCheckEnd(size_t next) const {
    if (next >= stretches_.size()) return 0;
    const Stretch& n = stretches_[next];
    const std::vector<demux::AccessUnit>& units = source_.Units();
    // The next stretch hands on from the first anchor after its I-VOP; more
    // I-VOPs may come before the first P- or S-VOP (a stream of I-VOPs
    // alone has none, and then what the I-VOP after is concealed from is the
    // same in both decoders).
    int intraAnchors = 0;
    for (size_t u = n.emitBegin; u < n.emitEnd && u < units.size(); ++u) {
        const int type = units[u].codingType;
        if (type == kPredicted || type == kSprite) return u + 1;
        if (type != kBidirectional && ++intraAnchors > kMaxIntraBeforePredicted) break;
    }
    return 0;
}

void StretchDecoder::DropTakenOver(Stretch& s) {
    for (DecodedUnit& unit : s.ready) buffers_.Give(unit.pixels);
    s.ready.clear();
}

bool StretchDecoder::Hand(size_t k, DecodedUnit&& unit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        return stopping_ || stretches_[k].takenOver || k == head_ || stretches_[k].ready.size() < perStretch_;
    });
    if (stopping_ || stretches_[k].takenOver) return false;
    stretches_[k].ready.push_back(std::move(unit));
    changed_.notify_all();
    return true;
}

void StretchDecoder::DecodeStretch(size_t k, CMPEG4Ipp5Dec& decoder, std::vector<uint8_t>& bytes) {
    const Stretch& s = stretches_[k];
    uint8_t* scratch = buffers_.Take();
    // A later stretch sets its decoder up from the headers the stream began
    // with (the first unit's, up to its VOP) and then takes its I-VOP as any
    // later unit, as one decoder does: headers repeated in front of the I-VOP
    // are passed over, so damage to them costs no more than with one decoder.
    bool headersFed = false;
    if (k > 0) {
        source_.Read(stretches_[0].intra, true, bytes);
        const size_t headers = HeadersBeforeVop(bytes);
        if (headers > 0) {
            bytes.resize(headers);
            unsigned short w = 0;
            unsigned short h = 0;
            decoder.GetRes(bytes.data(), bytes.size(), &w, &h);
            decoder.QEL_Decoder(setup_.colorSpace, bytes.data(), bytes.size(), scratch, &w, &h, setup_.filters);
            headersFed = decoder.firstCallDone != 0;
        }
    }
    const std::vector<demux::AccessUnit>& units = source_.Units();
    size_t end = s.emitEnd;  // units handed on: [s.emitBegin, end)
    size_t next = k + 1;     // the stretch whose I-VOP this one decodes last
    size_t checkEnd = HandOverCheckEnd(next);
    bool handOverDamaged = false;
    // Decoded past `end` to see whether the next stretch must be taken over,
    // and handed on if it is.
    std::vector<DecodedUnit> held;
    for (size_t u = s.intra; u < std::max(end, checkEnd); ++u) {
        // The B-VOPs just after this stretch's I-VOP predict from the anchor
        // before it, so their pictures come from the previous stretch; they
        // are still fed, so that the frames rotate as in one decoder.
        DecodedUnit unit;
        const bool handed = u >= s.emitBegin && u < end;
        const bool holding = u >= end;
        unit.pixels = handed || holding ? buffers_.Take() : scratch;
        DecodeOne(decoder, source_, setup_, u, !headersFed && !decoder.firstCallDone, bytes, unit);
        if (shortHeader_ || k > 0) LoseRefusedPicture(unit);
        if (next < stretches_.size() && u >= stretches_[next].intra && units[u].codingType != kBidirectional &&
            unit.concealed > 0) {
            handOverDamaged = true;
        }
        bool stop = false;
        if (holding) {
            held.push_back(std::move(unit));
        } else if (handed || unit.headersRefused) {
            if (!handed) {
                unit.index = s.emitBegin;
                unit.pixels = buffers_.Take();
            }
            const bool refused = unit.headersRefused;
            uint8_t* pixels = unit.pixels;
            if (!Hand(k, std::move(unit))) {
                buffers_.Give(pixels);
                stop = true;
            }
            stop = stop || refused;
        }
        if (stop) break;
        if (u + 1 < std::max(end, checkEnd)) continue;
        // Where the next stretch's I-VOP or the P- or S-VOP after it was
        // damaged, its decoding is not that of one decoder: this stretch
        // takes it over. So it does where the stretch this one took over
        // had taken it over; a stretch taken over itself takes none over.
        bool takeOver = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            takeOver = !stretches_[k].takenOver && next < stretches_.size() &&
                       (handOverDamaged || stretches_[next].takenOver);
            if (takeOver) {
                stretches_[next].takenOver = true;
                DropTakenOver(stretches_[next]);
                end = stretches_[next].emitEnd;
            }
        }
        if (!takeOver) break;
        changed_.notify_all();
        bool handing = true;
        for (DecodedUnit& h : held) {
            uint8_t* pixels = h.pixels;
            if (!handing || !Hand(k, std::move(h))) {
                buffers_.Give(pixels);
                handing = false;
            }
        }
        held.clear();
        if (!handing) break;
        ++next;
        checkEnd = HandOverCheckEnd(next);
        handOverDamaged = false;
    }
    for (DecodedUnit& h : held) buffers_.Give(h.pixels);
    buffers_.Give(scratch);
}

void StretchDecoder::Work() {
    std::vector<uint8_t> bytes;
    while (true) {
        size_t k;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] {
                return stopping_ || claimed_ >= stretches_.size() || claimed_ < head_ + window_;
            });
            if (stopping_ || claimed_ >= stretches_.size()) return;
            k = claimed_++;
            if (stretches_[k].takenOver) {
                stretches_[k].done = true;
                changed_.notify_all();
                continue;
            }
        }
        {
            CMPEG4Ipp5Dec decoder;
            ConfigureDecoder(decoder, setup_);
            DecodeStretch(k, decoder, bytes);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stretches_[k].done = true;
        }
        changed_.notify_all();
    }
}

bool StretchDecoder::Next(DecodedUnit& unit) {
    if (stretches_.empty()) {
        if (serialNext_ >= source_.Units().size()) return false;
        if (!unit.pixels) unit.pixels = buffers_.Take();
        DecodeOne(serialDecoder_, source_, setup_, serialNext_, !serialStarted_, serialBytes_, unit);
        if (shortHeader_) LoseRefusedPicture(unit);
        serialStarted_ = serialDecoder_.firstCallDone != 0;
        ++serialNext_;
        return true;
    }
    buffers_.Give(unit.pixels);
    unit.pixels = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    while (head_ < stretches_.size()) {
        Stretch& s = stretches_[head_];
        changed_.wait(lock, [&] { return !s.ready.empty() || s.done || s.takenOver; });
        if (s.takenOver) {
            DropTakenOver(s);
            ++head_;
            changed_.notify_all();
            continue;
        }
        if (!s.ready.empty()) {
            unit = std::move(s.ready.front());
            s.ready.pop_front();
            changed_.notify_all();
            return true;
        }
        ++head_;
        changed_.notify_all();
    }
    return false;
}

}  // namespace m4v
