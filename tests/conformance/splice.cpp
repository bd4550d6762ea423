// Builds a stream whose P-VOPs all predict from one I-VOP. Each input is a
// two-picture MPEG-4 stream (an I-VOP and one P-VOP) from the same encoder
// settings and the same first picture; the output keeps the first input's
// headers and I-VOP and then the P-VOP of every input in turn.
//   m4vdec_splice OUTPUT PAIR...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool ReadAll(const char* name, std::vector<uint8_t>& data) {
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Offset of the n-th (from 0) vop_start_code, or the size when there is none.
size_t VopStart(const std::vector<uint8_t>& d, int n) {
    for (size_t p = 0; p + 3 < d.size(); ++p) {
        if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 && d[p + 3] == 0xB6 && n-- == 0) return p;
    }
    return d.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT PAIR...\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> first;
    for (int i = 2; i < argc; ++i) {
        std::vector<uint8_t> pair;
        if (!ReadAll(argv[i], pair)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        const size_t second = VopStart(pair, 1);
        if (second == pair.size() || VopStart(pair, 2) != pair.size()) {
            std::fprintf(stderr, "%s: not a stream of exactly two VOPs\n", argv[i]);
            return 1;
        }
        const std::vector<uint8_t> head(pair.begin(), pair.begin() + long(second));
        if (i == 2) {
            first = head;
            out = head;
        } else if (head != first) {
            std::fprintf(stderr, "%s: headers or I-VOP differ from %s's\n", argv[i], argv[2]);
            return 1;
        }
        out.insert(out.end(), pair.begin() + long(second), pair.end());
    }
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return file ? 0 : 1;
}
