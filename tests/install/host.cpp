// A minimal host of the installed library: sizes its buffer with GetRes,
// feeds the stream one access unit per call and counts the pictures.
//   host STREAM WIDTH HEIGHT
#include "CMPEG4Ipp5Dec.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Offsets where access units begin: MPEG-4 VOP start codes after the first
// one (the first unit also holds the headers), or short-header pictures.
std::vector<size_t> UnitStarts(const std::vector<unsigned char>& d) {
    std::vector<size_t> starts{0};
    bool shortHeader = false;
    bool firstVop = true;
    for (size_t p = 0; p + 3 < d.size(); ++p) {
        if (d[p] != 0 || d[p + 1] != 0) continue;
        if (d[p + 2] == 1 && d[p + 3] == 0xB6 && !shortHeader) {
            if (!firstVop) starts.push_back(p);
            firstVop = false;
        } else if ((d[p + 2] & 0xFC) == 0x80) {
            if (shortHeader) starts.push_back(p);
            shortHeader = true;
        }
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STREAM WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty()) {
        std::fprintf(stderr, "%s: cannot read or empty\n", argv[1]);
        return 2;
    }
    void* slot = nullptr;
    if (!CMPEG4Ipp5Dec::Create(&slot) || !slot) {
        std::fprintf(stderr, "Create failed\n");
        return 1;
    }
    CMPEG4Ipp5Dec* decoder = static_cast<CMPEG4Ipp5Dec*>(slot);
    unsigned short width = 0;
    unsigned short height = 0;
    if (!decoder->GetRes(data.data(), data.size(), &width, &height)) {
        std::fprintf(stderr, "GetRes refused the stream\n");
        return 1;
    }
    std::printf("size %ux%u\n", width, height);
    if (width != std::atoi(argv[2]) || height != std::atoi(argv[3])) {
        std::fprintf(stderr, "GetRes gave %ux%u, expected %sx%s\n", width, height, argv[2], argv[3]);
        return 1;
    }
    std::vector<unsigned char> picture(size_t(width) * height + 2 * size_t(width / 2) * (height / 2));
    const std::vector<size_t> starts = UnitStarts(data);
    size_t pictures = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        unsigned short w = 0;
        unsigned short h = 0;
        if (decoder->QEL_Decoder(COLOR_YUV420, data.data() + starts[i], end - starts[i], picture.data(), &w, &h, 0) == 1 &&
            w == width && h == height)
            ++pictures;
    }
    std::printf("access units %zu\npictures %zu\n", starts.size(), pictures);
    CMPEG4Ipp5Dec::Delete(&slot);
    return pictures == starts.size() ? 0 : 1;
}
