// Under AddressSanitizer the bytes around an aligned block are unaddressable,
// so overruns by less than the alignment are reported too.
#include <gtest/gtest.h>

#include <cstdint>

#include "kit/Memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define M4VDEC_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define M4VDEC_TEST_ADDRESS_SANITIZER 1
#endif

#if defined(M4VDEC_TEST_ADDRESS_SANITIZER)
extern "C" int __asan_address_is_poisoned(void const volatile* address);

namespace m4v {
namespace {

TEST(AlignedMemoryGuard, SlackAroundTheBlockIsUnaddressable) {
    for (int32_t length : {1, 7, 31, 32, 33, 100, 4096}) {
        for (int round = 0; round < 8; ++round) {
            uint8_t* block = static_cast<uint8_t*>(AllocAligned(length));
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(__asan_address_is_poisoned(block + length)) << length;
            EXPECT_FALSE(__asan_address_is_poisoned(block + length - 1)) << length;
            EXPECT_FALSE(__asan_address_is_poisoned(block)) << length;
            // The offset byte's 8-byte granule stays readable; slack below it is not.
            EXPECT_FALSE(__asan_address_is_poisoned(block - 1)) << length;
            if (block[-1] > 8) {
                EXPECT_TRUE(__asan_address_is_poisoned(block - 9)) << length;
            }
            FreeAligned(block);
        }
    }
}

}  // namespace
}  // namespace m4v
#endif
