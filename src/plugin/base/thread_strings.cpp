// SPDX-License-Identifier: MIT
/*
 * thread_strings.cpp - the per-thread result, error and scratch strings of
 * the flat door, and the scripted transport's inspection text (t_ret). Each
 * thread reads and writes only its own slots, so no lock is taken; a
 * process-wide key (created once) releases a thread's texts when the thread
 * ends.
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
};

thread_local slots t_slots;

pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
bool g_key_ok;

void release(void *p)
{
    slots *s = static_cast<slots *>(p);
    free(s->result);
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
    set(&s->result, json ? json : "");
}

void lcjelly_publish_take(int rc, const char *err, char *json)
{
    slots *s = mine();
    set(&s->error, rc != 0 && err ? err : "");
    if (json)
        take(&s->result, json);
    else
        set(&s->result, "");
}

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
    t_slots.result = nullptr;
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
