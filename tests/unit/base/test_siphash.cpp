// The keyed digest behind the token cache.
#include <gtest/gtest.h>

#include <string.h>

#include "lcjelly_base.h"

namespace {

TEST(SipHash128, ReferenceVectors)
{
    // Key 00..0f; messages 00..(n-1); from the SipHash reference vectors.
    unsigned char key[16];
    for (int i = 0; i < 16; i++)
        key[i] = static_cast<unsigned char>(i);
    unsigned char msg[64];
    for (int i = 0; i < 64; i++)
        msg[i] = static_cast<unsigned char>(i);
    struct {
        size_t len;
        unsigned char out[16];
    } const cases[] = {
        {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
        {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        unsigned char out[16];
        lcjelly_siphash128(key, msg, c.len, out);
        EXPECT_EQ(memcmp(out, c.out, 16), 0);
    }
}

TEST(SecretDigest, StableWithinTheProcessAndDistinct)
{
    unsigned char a[16], b[16], c[16];
    lcjelly_secret_digest("hunter2", a);
    lcjelly_secret_digest("hunter2", b);
    lcjelly_secret_digest("hunter3", c);
    EXPECT_EQ(memcmp(a, b, 16), 0);
    EXPECT_NE(memcmp(a, c, 16), 0);
}

} // namespace
