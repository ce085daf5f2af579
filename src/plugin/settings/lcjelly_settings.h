// SPDX-License-Identifier: MIT
/*
 * lcjelly_settings.h - the settings record every operation starts from: the
 * parser of the settings JSON with its checks in their fixed order
 * (settings.cpp), the server address normalisation (address.cpp) and the
 * process default device id.
 */
#ifndef LCJELLY_SETTINGS_H
#define LCJELLY_SETTINGS_H

#include <stddef.h>

#include "lcjelly_base.h"

struct lcjelly_cfg {
    char *base;     /* normalised server address; never NULL after a parse */
    char *user;     /* UserName, trimmed, or NULL */
    char *password; /* Password as given, or ""; never NULL after a parse */
    char *apikey;   /* APIKey, trimmed, or NULL */
    char *id;       /* ID, trimmed, or NULL */
    char *device;   /* DeviceId as given, or the process default */
    /* UserId, trimmed, or NULL: with it, the APIKey is that user's token (a
     * sign-in's or Quick Connect's), not an administrator's key. */
    char *user_id;
};

/* LCRCH_OK, or LCRCH_E_CONFIG with the reason in msg (c left empty). With
 * creds, settings without APIKey and UserName are refused. */
int lcjelly_cfg_parse(const char *settings_json, int creds, lcjelly_cfg *c, char *msg,
                      size_t mn);
void lcjelly_cfg_free(lcjelly_cfg *c);
/* The normalised form of an address (a new text the caller frees), or NULL
 * with the reason in msg. */
char *lcjelly_norm_base(const char *full_url, char *msg, size_t mn);
const char *lcjelly_self_device_id(void);
/* A copy of s without blanks (space, tab, CR, LF) at either end; NULL for a
 * NULL s or when memory runs out. */
char *lcjelly_trimdup(const char *s);

/* Releases a settings record at the end of a scope. */
struct lcjelly_cfg_guard {
    lcjelly_cfg *c;
    ~lcjelly_cfg_guard() { lcjelly_cfg_free(c); }
};

#endif /* LCJELLY_SETTINGS_H */
