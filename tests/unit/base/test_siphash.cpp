// SPDX-License-Identifier: MIT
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

TEST(SipHash13, ReferenceVectors)
{
    // Key 00..0f, messages 00..(n-1): the low 32 bits of SipHash-1-3, as
    // published with the Linux kernel's SipHash self-test.
    static const uint32_t low[64] = {
        0x050fc4dc, 0x7d57ca93, 0x4dc7d44d, 0xe7ddf7fb, 0x88d38328, 0x49533b67, 0xc59f22a7, 0x9bb11140,
        0x8d299a8e, 0x6c063de4, 0x92ff097f, 0xf94dc352, 0x57b4d9a2, 0x1229ffa7, 0xc0f95d34, 0x2a519956,
        0x7d908b66, 0x63dbd80c, 0xb473e63e, 0x8d297d1c, 0xa6cce040, 0x2b45f844, 0xa320872e, 0xdae6c123,
        0x67349c8c, 0x705b0979, 0xca9913a5, 0x4ade3b35, 0xef6cd00d, 0x4ab1e1f4, 0x43c5e663, 0x8c21d1bc,
        0x16a7b60d, 0x7a8ff9bf, 0x1f2a753e, 0xbf186b91, 0xada26206, 0xa3c33057, 0xae3a36a1, 0x7b108392,
        0x99e41531, 0x3f1ad944, 0xc8138825, 0xc28949a6, 0xfaf8876b, 0x9f042196, 0x68b1d623, 0x8b5114fd,
        0xdf074c46, 0x12cc86b3, 0x0a52098f, 0x9d292f9a, 0xa2f41f12, 0x43a71ed0, 0x73f0bce6, 0x70a7e980,
        0x243c6d75, 0xfdb71513, 0xa67d8a08, 0xb7e8f148, 0xf7a644ee, 0x0f1837f2, 0x4b6694e0, 0xb7bbb3a8,
    };
    unsigned char key[16];
    for (int i = 0; i < 16; i++)
        key[i] = static_cast<unsigned char>(i);
    unsigned char msg[65];
    for (int i = 0; i < 65; i++)
        msg[i] = static_cast<unsigned char>(i);
    for (size_t n = 0; n < 64; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(static_cast<uint32_t>(lcjelly_siphash13(key, msg, n)), low[n]);
    }

    // Whole 64-bit results under the zero key (as CPython's bytes hash gives
    // them with its key zeroed), over an id's length and the lengths around a
    // block end.
    const unsigned char zero[16] = {0};
    struct {
        const char *text;
        uint64_t out;
    } const whole[] = {
        {"abc", 0xc03bc3a0042630f2ull},
        {"1234567", 0xa33d651594fdae81ull},
        {"12345678", 0x3489982430560a87ull},
        {"0123456789abcdef0123456789abcdef", 0x508d775b6fd5229bull},
    };
    for (const auto &c : whole) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lcjelly_siphash13(zero, c.text, strlen(c.text)), c.out);
    }
}

TEST(IdHash, StableWithinTheProcessAndKeyed)
{
    const char *id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(lcjelly_id_hash(id, 32), lcjelly_id_hash(id, 32));
    EXPECT_NE(lcjelly_id_hash(id, 32), lcjelly_id_hash(id, 31));
    // Not the unkeyed hash: the key is the process's own.
    const unsigned char zero[16] = {0};
    EXPECT_NE(lcjelly_id_hash(id, 32), lcjelly_siphash13(zero, id, 32));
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
