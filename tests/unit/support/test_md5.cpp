// SPDX-License-Identifier: MIT
// The MD5 digest: the RFC 1321 test suite, the padding boundaries, and
// piecewise feeding against the one-shot form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korvane-md5.h"

namespace {

// Writes the high four bits of each byte first, in lower case: 0xd4 gives index 13, 'd', and then
// index 4, '4'. The digest becomes 32 characters that compare directly with the published strings.
std::string hex(const unsigned char d[KORVANE_MD5_LEN])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < KORVANE_MD5_LEN; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string one_shot(const std::string &m)
{
    unsigned char d[KORVANE_MD5_LEN];
    korvane_md5(m.data(), m.size(), d);
    return hex(d);
}

// Feeds the message through init, update and finish, going round `sizes` until it is used up. With
// {127, 1} the updates take 127, 1, 127, 1 bytes and so on, and the last is cut to what remains.
// `sizes` must not be empty and needs a nonzero entry, or the loop would not advance. An empty
// message makes no update call at all.
std::string pieces(const std::string &m, const std::vector<size_t> &sizes)
{
    korvane_md5_ctx c;
    korvane_md5_init(&c);
    size_t off = 0;
    for (size_t i = 0; off < m.size(); i++) {
        size_t k = std::min(sizes[i % sizes.size()], m.size() - off);
        korvane_md5_update(&c, m.data() + off, k);
        off += k;
    }
    unsigned char d[KORVANE_MD5_LEN];
    korvane_md5_finish(&c, d);
    return hex(d);
}

/* Bytes that differ from position to position, so a misplaced byte shows. */
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The values start 3, 10, 17 and wrap at i = 37, where 262 becomes 6. As 7 is odd they repeat
    // only after 256 positions, so neighbouring 64-byte blocks differ.
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

TEST(Md5, Rfc1321TestSuite)
{
    struct {
        const char *msg, *digest;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(one_shot(c.msg), c.digest);
        // One byte per update makes the context gather every block from single bytes.
        EXPECT_EQ(pieces(c.msg, {1}), c.digest);
    }
    unsigned char d[KORVANE_MD5_LEN];
    // A null pointer is accepted when the length is zero and gives the digest of the empty
    // message.
    korvane_md5(nullptr, 0, d);
    EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

// Lengths around 56 and 64 decide whether padding spills into another block.
TEST(Md5, PaddingBoundaries)
{
    // Padding adds at least one marker byte and an eight-byte length. 55 + 9 = 64 still fits one
    // block, while 56 needs a second; 119 and 120 repeat that edge one block later.
    struct {
        size_t len;
        const char *digest;
    } const cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(one_shot(pattern(c.len)), c.digest);
    }
}

TEST(Md5, AnySplitGivesTheOneShotDigest)
{
    const std::string m = pattern(1000);
    const std::string whole = one_shot(m);
    // The zeros cover updates that add nothing. In {55, 9, 64, 1} the first two fill a block
    // exactly, the third is a whole block, and the last byte shifts everything after it off the
    // block edge.
    const std::vector<std::vector<size_t>> splits = {
        {1}, {3}, {63}, {64}, {65}, {127, 1}, {0, 5, 0, 200}, {55, 9, 64, 1}, {1000}};
    for (const auto &s : splits) {
        SCOPED_TRACE(::testing::PrintToString(s));
        EXPECT_EQ(pieces(m, s), whole);
    }
}

TEST(Md5, MillionAsInPieces)
{
    const std::string m(1000000, 'a');
    EXPECT_EQ(one_shot(m), "7707d6ae4e027c70eea2a935c2296f21");
    // One round is 4154 bytes, 58 more than 64 whole blocks, so successive rounds start at
    // different places within a block.
    EXPECT_EQ(pieces(m, {4093, 1, 60}), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, ContextIsReusableAfterInit)
{
    korvane_md5_ctx c;
    korvane_md5_init(&c);
    // These bytes are dropped by the next init; if any state survived it, the digest of "abc"
    // would come out wrong.
    korvane_md5_update(&c, "something else", 14);
    korvane_md5_init(&c); // starts over
    korvane_md5_update(&c, "abc", 3);
    unsigned char d[KORVANE_MD5_LEN];
    korvane_md5_finish(&c, d);
    EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
    // The context has been finished by now, and init must make it usable again. The null update of
    // length zero must leave the message empty.
    korvane_md5_init(&c);
    korvane_md5_update(&c, nullptr, 0);
    korvane_md5_finish(&c, d);
    EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
