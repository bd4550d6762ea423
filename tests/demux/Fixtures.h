// Small hand-made container files for the readers' tests: byte writers for
// RIFF chunks, ISO boxes and EBML elements, and a stand-in MPEG-4 stream
// (a VOL and VOP headers) to put in them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/StreamWriter.h"

namespace m4v::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& in) { out.insert(out.end(), in.begin(), in.end()); }
inline Bytes operator+(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}
inline void AppendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void Le(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);  // zeros past 8 bytes
}
inline void Be(Bytes& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}

// RIFF: id, little-endian size, data, a pad byte to an even length.
inline Bytes Chunk(const std::string& id, const Bytes& data) {
    Bytes out;
    AppendText(out, id);
    Le(out, data.size(), 4);
    Append(out, data);
    if (data.size() & 1) out.push_back(0);
    return out;
}
inline Bytes List(const std::string& outer, const std::string& type, const Bytes& data) {
    Bytes body;
    AppendText(body, type);
    Append(body, data);
    return Chunk(outer, body);
}

// ISO base media: big-endian size, type, data.
inline Bytes Box(const std::string& type, const Bytes& data) {
    Bytes out;
    Be(out, data.size() + 8, 4);
    AppendText(out, type);
    Append(out, data);
    return out;
}
inline Bytes FullBox(const std::string& type, int version, uint32_t flags, const Bytes& data) {
    Bytes body;
    body.push_back(uint8_t(version));
    Be(body, flags, 3);
    Append(body, data);
    return Box(type, body);
}

// EBML: an ID as written (its length marker included) and a size in 8 bytes.
inline Bytes Element(uint32_t id, const Bytes& data) {
    Bytes out;
    if (id > 0xFFFFFF) out.push_back(uint8_t(id >> 24));
    if (id > 0xFFFF) out.push_back(uint8_t(id >> 16));
    if (id > 0xFF) out.push_back(uint8_t(id >> 8));
    out.push_back(uint8_t(id));
    out.push_back(0x01);
    Be(out, data.size(), 7);
    Append(out, data);
    return out;
}
inline Bytes UintElement(uint32_t id, uint64_t v) {
    Bytes data;
    Be(data, v, 8);
    return Element(id, data);
}
inline Bytes StringElement(uint32_t id, const std::string& s) {
    Bytes data;
    AppendText(data, s);
    return Element(id, data);
}

// A stand-in MPEG-4 stream: the VOL (time resolution 25) and VOPs whose
// headers are real and whose macroblocks are a few filler bytes.
inline VolParams FixtureVol() {
    VolParams vol;
    vol.width = 64;
    vol.height = 48;
    vol.timeResolution = 25;
    return vol;
}
inline Bytes FixtureHeaders() {
    BitWriter w;
    WriteStreamHeaders(w);
    WriteVol(w, FixtureVol());
    return w.Bytes();
}
inline Bytes FixtureVop(int codingType, int increment, int coded = 1, int moduloTimeBase = 0) {
    BitWriter w;
    VopParams p;
    p.moduloTimeBase = moduloTimeBase;
    p.codingType = codingType;
    p.timeIncrement = increment;
    p.coded = coded;
    WriteVopHeader(w, FixtureVol(), p);
    w.Put(0xA5A5A5, 24);
    w.Align(0);
    return w.Bytes();
}

}  // namespace m4v::test
