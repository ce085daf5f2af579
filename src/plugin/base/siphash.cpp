// SPDX-License-Identifier: MIT
/*
 * siphash.cpp - SipHash-2-4 with a 128-bit result, behind the keyed digest
 * the token cache keeps in place of passwords, and SipHash-1-3 with a 64-bit
 * result, behind the hash of a listing's id set. Each use has a key of its
 * own, drawn once per process from the system's random source (under a
 * once-guard); neither key leaves this file.
 */
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "lcjelly_base.h"

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline uint64_t load64(const unsigned char *p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
#else
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
#endif
}

inline void store64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct state {
    uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
    template <int Rounds> void block(uint64_t m)
    {
        v3 ^= m;
        for (int i = 0; i < Rounds; i++)
            round();
        v0 ^= m;
    }
    uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

unsigned char g_key[16];
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
unsigned char g_id_key[16];
pthread_once_t g_id_key_once = PTHREAD_ONCE_INIT;

/* getrandom() is a system call, not a file; should the kernel lack it, the
 * fallback still differs per process and per start, which is all a key that
 * never leaves the process needs. */
void draw_key(unsigned char key[16], const char *label)
{
    size_t got = 0;
    while (got < 16) {
        ssize_t n = getrandom(key + got, 16 - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (got == 16)
        return;
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t a = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 32);
    uint64_t b = static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(key) ^
                 static_cast<uint64_t>(time(nullptr)) << 24;
    unsigned char mix[16];
    store64(mix, a);
    store64(mix + 8, b);
    lcjelly_siphash128(mix, label, strlen(label), key);
}

void make_key() { draw_key(g_key, "lcjelly cache key"); }
void make_id_key() { draw_key(g_id_key, "lcjelly id set key"); }

} // namespace

void lcjelly_siphash128(const unsigned char key[16], const void *data, size_t len,
                        unsigned char out[16])
{
    uint64_t k0 = load64(key), k1 = load64(key + 8);
    state s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
            k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t whole = len & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8)
        s.block<2>(load64(p + i));
    uint64_t last = static_cast<uint64_t>(len) << 56;
    for (size_t i = whole; i < len; i++)
        last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
    s.block<2>(last);
    s.v2 ^= 0xee;
    for (int i = 0; i < 4; i++)
        s.round();
    store64(out, s.fold());
    s.v1 ^= 0xdd;
    for (int i = 0; i < 4; i++)
        s.round();
    store64(out + 8, s.fold());
}

void lcjelly_secret_digest(const char *secret, unsigned char out[16])
{
    pthread_once(&g_key_once, make_key);
    lcjelly_siphash128(g_key, secret, strlen(secret), out);
}

uint64_t lcjelly_siphash13(const unsigned char key[16], const void *data, size_t len)
{
    uint64_t k0 = load64(key), k1 = load64(key + 8);
    state s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    const unsigned char *p = static_cast<const unsigned char *>(data);
    size_t whole = len & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8)
        s.block<1>(load64(p + i));
    uint64_t last = static_cast<uint64_t>(len) << 56;
    for (size_t i = whole; i < len; i++)
        last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
    s.block<1>(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; i++)
        s.round();
    return s.fold();
}

uint64_t lcjelly_id_hash(const char *id, size_t len)
{
    pthread_once(&g_id_key_once, make_id_key);
    return lcjelly_siphash13(g_id_key, id, len);
}
