// SPDX-License-Identifier: MIT
/*
 * token_cache.cpp - the process-wide token cache: 16 slots (g_cache under
 * g_cache_lock, which is held only for work on the slots, never during a
 * request), least recently used first to go. Texts leaving a slot are
 * released after the lock is gone.
 *
 * The cache keeps no password: a slot holds a keyed digest of it (the key is
 * drawn once per process), so a memory dump shows no credential but tokens.
 */
#include <stdlib.h>
#include <string.h>

#include "client_steps.h"

namespace {

constexpr size_t kSlots = 16;

struct cache_entry {
    char *base;
    char *user;
    unsigned char password[16]; /* keyed digest, see lcjelly_secret_digest */
    char *device;
    char *token;
    char *user_id;
    uint64_t used;
};

cache_entry g_cache[kSlots];
lcjelly_lock_t g_cache_lock = LCJELLY_LOCK_INIT;
uint64_t g_cache_tick;

bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

bool entry_is(const cache_entry &e, const lcjelly_cache_key &k)
{
    return e.base && same(e.base, k.c->base) && same(e.user, k.c->user) &&
           same(e.device, k.c->device) && memcmp(e.password, k.pw, sizeof k.pw) == 0;
}

/* Moves a slot's texts into `old` (released by the caller after the lock is
 * gone) and zeroes the slot. */
void entry_take(cache_entry &e, cache_entry &old)
{
    old = e;
    e = cache_entry{};
}

void entry_free(cache_entry &e)
{
    free(e.base);
    free(e.user);
    lcjelly_free_secret(e.device);
    lcjelly_free_secret(e.token);
    free(e.user_id);
    e = cache_entry{};
}

} // namespace

void lcjelly_cache_drop(const lcjelly_cache_key &k)
{
    cache_entry old[kSlots] = {};
    {
        lcjelly_guard g(&g_cache_lock);
        for (size_t i = 0; i < kSlots; i++)
            if (entry_is(g_cache[i], k))
                entry_take(g_cache[i], old[i]);
    }
    for (auto &e : old)
        entry_free(e);
}

int lcjelly_cache_get(const lcjelly_cache_key &k, char **token, char **uid)
{
    lcjelly_guard g(&g_cache_lock);
    for (auto &e : g_cache) {
        if (!entry_is(e, k))
            continue;
        char *t = lcjelly_strdup(e.token);
        char *u = lcjelly_strdup(e.user_id);
        e.used = ++g_cache_tick;
        if (t && u) {
            *token = t;
            *uid = u;
            return 1;
        }
        free(t);
        free(u);
        return 0;
    }
    return 0;
}

void lcjelly_cache_store(const lcjelly_cache_key &k, const char *token, const char *uid)
{
    cache_entry fresh{};
    fresh.base = lcjelly_strdup(k.c->base);
    fresh.user = lcjelly_strdup(k.c->user);
    memcpy(fresh.password, k.pw, sizeof k.pw);
    fresh.device = lcjelly_strdup(k.c->device);
    fresh.token = lcjelly_strdup(token);
    fresh.user_id = lcjelly_strdup(uid);
    if (!fresh.base || !fresh.user || !fresh.device || !fresh.token || !fresh.user_id) {
        entry_free(fresh);
        return;
    }
    cache_entry old{};
    {
        lcjelly_guard g(&g_cache_lock);
        size_t pick = kSlots;
        for (size_t i = 0; i < kSlots && pick == kSlots; i++)
            if (!g_cache[i].base || entry_is(g_cache[i], k))
                pick = i;
        if (pick == kSlots) {
            pick = 0;
            for (size_t i = 1; i < kSlots; i++)
                if (g_cache[i].used < g_cache[pick].used)
                    pick = i;
        }
        entry_take(g_cache[pick], old);
        fresh.used = ++g_cache_tick;
        g_cache[pick] = fresh;
    }
    entry_free(old);
}

void lcjelly_cache_put(const lcjelly_cfg *c, const char *token, const char *uid)
{
    lcjelly_cache_store(lcjelly_cache_key(c), token, uid);
}

void lcjelly_cache_clear(void)
{
    cache_entry old[kSlots] = {};
    {
        lcjelly_guard g(&g_cache_lock);
        for (size_t i = 0; i < kSlots; i++)
            entry_take(g_cache[i], old[i]);
    }
    for (auto &e : old)
        entry_free(e);
}

namespace {

/* A player may load and unload its handlers many times: the tokens go with
 * the library instead of piling up. The lock makes this safe against a
 * thread still running an operation while the process exits. */
__attribute__((destructor)) void unload_cache() { lcjelly_cache_clear(); }

} // namespace

