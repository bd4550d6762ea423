// Decoding a picture must not allocate: set-up allocates everything once per
// VOL. This program replaces the C allocator and operator new for the whole
// process, counts the calls made while GetFrame (or m4vdec_decode and
// m4vdec_flush) runs, and fails on any.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "CMPEG4Ipp5Dec.h"
#include "m4vdec.h"
#include "tools/AccessUnits.h"

// Interposes the process's allocation functions and then drives both decoder interfaces over the
// files named on the command line. Each replacement calls Note and forwards to glibc's internal
// entry points, which keeps it from calling itself. The shared flag and counter are switched on
// only around a measured call, so the harness's own buffers and printing stay out of the count.
// main first proves with a probe that the replacements are in effect, then runs every readable
// file through CMPEG4Ipp5Dec and the C interface.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

namespace {
// Volatile so that the stores around a measured call are really made and the count is read back
// from memory.
volatile bool counting = false;
volatile long allocations = 0;

// Runs before the request is forwarded, so a request that fails counts too.
void Note() {
    if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
    Note();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    Note();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    Note();
    return __libc_realloc(p, n);
}
// Releases are not counted: only acquiring memory fails the test.
void free(void* p) { __libc_free(p); }
void* memalign(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    Note();
    *out = __libc_memalign(a, n);
    return *out ? 0 : ENOMEM;
}
void* aligned_alloc(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
}

// Goes to __libc_malloc rather than malloc, so one new counts once, not twice. A size of 0 becomes
// 1 because operator new must not return null.
void* operator new(size_t n) {
    Note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }

int main(int argc, char** argv) {
    // The count must see both allocators, or the check below proves nothing.
    allocations = 0;
    counting = true;
    // The volatile pointers keep the compiler from removing an allocation whose result is
    // otherwise unused.
    void* volatile probe = std::malloc(16);
    int* volatile object = new int(1);
    counting = false;
    std::free(probe);
    delete object;
    // Exactly one malloc and one new: fewer means a call went round the replacements, more means
    // one was counted twice.
    if (allocations != 2) {
        std::printf("FAIL: the replaced allocator does not see every allocation\n");
        return 1;
    }
    int failures = 0;
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) {
            std::printf("FAIL %s: cannot read\n", argv[a]);
            ++failures;
            continue;
        }
        const m4v::StreamKind kind = m4v::DetectStreamKind(data.data(), data.size());
        const std::vector<m4v::AccessUnit> units = m4v::SplitAccessUnits(data.data(), data.size(), kind);
        CMPEG4Ipp5Dec decoder;
        decoder.SetIntraReferenceMode(0);
        // Allocated before counting starts; 4096 * 4096 * 4 is 67,108,864 bytes.
        std::vector<unsigned char> out(4096 * 4096 * 4);
        long during = 0;
        int pictures = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            unsigned char* unit = data.data() + units[i].offset;
            const unsigned long size = static_cast<unsigned long>(units[i].size);
            unsigned short w = 0, h = 0;
            // The first call sets the decoder up (and may allocate); every
            // later one decodes with what set-up made.
            if (i > 0) {
                allocations = 0;
                counting = true;
            }
            // The two arguments cycle with periods 3 and 4, so all 12 pairs come up in 12 units;
            // unit 5 gets 2 and 1.
            const int ok = decoder.QEL_Decoder(static_cast<_COLOR_SPACE>(i % 3), unit, size, out.data(), &w, &h,
                                               static_cast<unsigned char>(i & 3));
            counting = false;
            // For unit 0 the counter still holds an older value, such as the probe's 2, so it is
            // left out.
            if (i > 0) during += allocations;
            pictures += ok;
        }
        std::printf("%s %s: %d pictures, %ld allocations while decoding\n", during ? "FAIL" : "ok", argv[a],
                    pictures, during);
        // Without a picture the zero count would mean nothing, as a decoder that rejects all input
        // allocates nothing.
        if (during || pictures == 0) ++failures;

        // The C interface in display order, with both filters: its pictures
        // point into the frame store, so it allocates nothing either.
        M4vdecSettings settings;
        m4vdec_default_settings(&settings);
        settings.filters = M4VDEC_FILTER_DEBLOCK | M4VDEC_FILTER_DEINTERLACE;
        M4vdecContext* ctx = nullptr;
        if (m4vdec_open(&ctx, &settings) != 0) {
            std::printf("FAIL %s: m4vdec_open\n", argv[a]);
            ++failures;
            continue;
        }
        M4vdecPicture pic;
        during = 0;
        pictures = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i > 0) {
                allocations = 0;
                counting = true;
            }
            pictures += m4vdec_decode(ctx, data.data() + units[i].offset, units[i].size, &pic) == 1;
            counting = false;
            if (i > 0) during += allocations;
        }
        // Reset once for the whole drain, so the first flush call is measured as well.
        allocations = 0;
        counting = true;
        while (m4vdec_flush(ctx, &pic) == 1) ++pictures;
        counting = false;
        during += allocations;
        m4vdec_close(&ctx);
        std::printf("%s %s: %d pictures from the C interface, %ld allocations while decoding\n",
                    during ? "FAIL" : "ok", argv[a], pictures, during);
        if (during || pictures == 0) ++failures;
    }
    return failures ? 1 : 0;
}
