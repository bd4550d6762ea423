// Decoding a written stream with the peer decoder (the ffmpeg binary, used as
// a black box) into a temporary directory, for tests that compare pictures.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "end2end/EndToEnd.h"

namespace m4v {
namespace test {

// Returns false with a message in `error` when the peer is missing or fails;
// otherwise fills `frames` with its pictures in display order. options go
// to the peer's decoder (e.g. "-idct simple").
inline bool PeerDecode(const std::vector<uint8_t>& stream, int width, int height, std::vector<Picture>& frames,
                       std::string& error, const std::string& options = std::string()) {
    char dir[] = "/tmp/m4vdec-peer-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        error = "cannot make a temporary directory";
        return false;
    }
    const std::string input = std::string(dir) + "/in.m4v";
    const std::string output = std::string(dir) + "/out.yuv";
    {
        std::ofstream f(input, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    // Every decoded picture once, in display order.
    const std::string command = "ffmpeg -nostdin -v error -y " + options + " -f m4v -i " + input +
                                " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + output + " > " + dir +
                                "/log.txt 2>&1";
    const int status = std::system(command.c_str());
    std::vector<uint8_t> yuv;
    {
        std::ifstream f(output, std::ios::binary);
        yuv.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string log;
    {
        std::ifstream f(std::string(dir) + "/log.txt");
        log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove(input.c_str());
    std::remove(output.c_str());
    std::remove((std::string(dir) + "/log.txt").c_str());
    rmdir(dir);
    if (status != 0) {
        error = "ffmpeg failed (status " + std::to_string(status) + "): " + log;
        return false;
    }
    const size_t ySize = static_cast<size_t>(width) * height;
    const size_t cSize = static_cast<size_t>(width / 2) * (height / 2);
    const size_t frameSize = ySize + 2 * cSize;
    frames.clear();
    for (size_t at = 0; at + frameSize <= yuv.size(); at += frameSize) {
        Picture p;
        p.width = width;
        p.height = height;
        p.y.assign(yuv.begin() + at, yuv.begin() + at + ySize);
        p.u.assign(yuv.begin() + at + ySize, yuv.begin() + at + ySize + cSize);
        p.v.assign(yuv.begin() + at + ySize + cSize, yuv.begin() + at + frameSize);
        frames.push_back(p);
    }
    return true;
}

// First differing sample of two pictures as "plane p at x,y: a vs b", or an
// empty string when they are equal.
inline std::string FirstDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? a.width / 2 : a.width;
        const int h = plane ? a.height / 2 : a.height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (a.At(plane, x, y) != b.At(plane, x, y))
                    return "plane " + std::to_string(plane) + " at " + std::to_string(x) + "," + std::to_string(y) +
                           ": " + std::to_string(a.At(plane, x, y)) + " vs " + std::to_string(b.At(plane, x, y));
    }
    return std::string();
}

// Lowest PSNR of the three planes (dB; 99 for identical planes).
inline double MinPlanePsnr(const Picture& a, const Picture& b) {
    double lowest = 99.0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? a.width / 2 : a.width;
        const int h = plane ? a.height / 2 : a.height;
        double sse = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = a.At(plane, x, y) - b.At(plane, x, y);
                sse += d * d;
            }
        if (sse > 0) lowest = std::min(lowest, 10.0 * std::log10(255.0 * 255.0 * w * h / sse));
    }
    return lowest;
}

}  // namespace test
}  // namespace m4v
