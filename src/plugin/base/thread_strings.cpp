// SPDX-License-Identifier: MIT
/*
 * thread_strings.cpp - the per-thread result, error and scratch strings of
 * the flat door, and the scripted transport's inspection text (t_ret). Each
 * thread reads and writes only its own slots, so no lock is taken; a
 * process-wide key (created once) releases a thread's texts when the thread
 * ends. A result that holds a token is wiped whenever it is released.
 */
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "lcjelly_base.h"

namespace {

struct slots {
    char *result;
    char *error;
    char *scratch;
    char *inspect; /* the scripted transport's last inspection text */
    bool result_secret; /* the result holds a token: wiped before release */
};

thread_local slots t_slots;

pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
bool g_key_ok;

/* Releases the result, wiping it first when it holds a secret. */
void drop_result(slots *s)
{
    if (s->result && s->result_secret)
        explicit_bzero(s->result, malloc_usable_size(s->result));
    free(s->result);
    s->result = nullptr;
    s->result_secret = false;
}

void release(void *p)
{
    slots *s = static_cast<slots *>(p);
    drop_result(s);
    free(s->error);
    free(s->scratch);
    free(s->inspect);
    s->result = s->error = s->scratch = s->inspect = nullptr;
}

void make_key() { g_key_ok = pthread_key_create(&g_key, release) == 0; }

/* An unloaded library must not leave its release routine behind as a key
 * destructor: other threads' texts are given up, the unloading thread's are
 * freed. */
__attribute__((destructor)) void unload()
{
    if (!g_key_ok)
        return;
    g_key_ok = false;
    pthread_key_delete(g_key);
    release(&t_slots);
}

/* Registers this thread's slots for release at thread exit the first time
 * it stores anything. */
slots *mine()
{
    slots *s = &t_slots;
    pthread_once(&g_key_once, make_key);
    if (g_key_ok && !pthread_getspecific(g_key))
        pthread_setspecific(g_key, s);
    return s;
}

/* Copy first, then release the old text, then store; a failed copy leaves
 * the slot NULL, which readers show as "". */
void set(char **slot, const char *s)
{
    char *copy = lcjelly_strdup(s ? s : "");
    free(*slot);
    *slot = copy;
}

void take(char **slot, char *s)
{
    free(*slot);
    *slot = s;
}

/* The result slot's own form of set and take: the text it replaces goes
 * through drop_result. */
void set_result(slots *s, const char *json)
{
    char *copy = lcjelly_strdup(json ? json : "");
    drop_result(s);
    s->result = copy;
}

void take_result(slots *s, char *json, bool secret)
{
    drop_result(s);
    s->result = json;
    s->result_secret = secret && json;
}

void publish(int rc, const char *err, char *json, bool secret)
{
    slots *s = mine();
    set(&s->error, rc != 0 && err ? err : "");
    if (json)
        take_result(s, json, secret);
    else
        set_result(s, "");
}

} // namespace

void lcjelly_set_error(const char *s) { set(&mine()->error, s); }

const char *lcjelly_set_scratch(char *p)
{
    take(&mine()->scratch, p);
    return p;
}

const char *lcjelly_set_inspect(char *p)
{
    take(&mine()->inspect, p);
    return p;
}

void lcjelly_publish(int rc, const char *err, const char *json)
{
    slots *s = mine();
    set(&s->error, rc != 0 && err ? err : "");
    set_result(s, json);
}

void lcjelly_publish_take(int rc, const char *err, char *json) { publish(rc, err, json, false); }

void lcjelly_publish_secret(int rc, const char *err, char *json) { publish(rc, err, json, true); }

char *lcjelly_reuse_result(size_t *usable)
{
    /* Below this, a fresh block costs less than it saves. */
    constexpr size_t kWorthIt = 64 * 1024;
    char *p = t_slots.result;
    if (!p)
        return nullptr;
    size_t u = malloc_usable_size(p);
    if (u < kWorthIt)
        return nullptr;
    /* Handed on only without what it held, when that was a secret. */
    if (t_slots.result_secret)
        explicit_bzero(p, u);
    t_slots.result = nullptr;
    t_slots.result_secret = false;
    *usable = u;
    return p;
}

const char *lcjelly_tls_result(void)
{
    const char *r = t_slots.result;
    return r ? r : "";
}

const char *lcjelly_tls_error(void)
{
    const char *e = t_slots.error;
    return e ? e : "";
}
