/*
 * scrub.cpp - masks the call's own secrets (the settings' password, API key
 * and device id, and the session's token) in a message before it leaves the
 * library. Stateless; works in place on the caller's text.
 */
#include <string.h>

#include "lcjelly_request.h"

namespace {

constexpr const char kMask[] = "***";

/* True when something was masked. */
bool mask(char *s, const char *sec)
{
    if (!s || !sec)
        return false;
    size_t sl = strlen(sec);
    if (sl < 4)
        return false;
    /* Always from the start: a replacement can create a new occurrence out
     * of the mask and its neighbours. */
    bool hit_any = false;
    for (char *hit; (hit = strstr(s, sec)) != nullptr;) {
        memcpy(hit, kMask, 3);
        memmove(hit + 3, hit + sl, strlen(hit + sl) + 1);
        hit_any = true;
    }
    return hit_any;
}

} // namespace

void lcjelly_scrub(char *s, const lcjelly_cfg *c, const char *token)
{
    /* Masking one secret can form another out of the mask and its
     * neighbours, so the passes repeat until one masks nothing; each
     * replacement shortens the message, so this ends. */
    for (bool again = true; again;) {
        again = false;
        if (c) {
            again |= mask(s, c->password);
            again |= mask(s, c->apikey);
            again |= mask(s, c->device);
        }
        again |= mask(s, token);
    }
}
