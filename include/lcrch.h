/* SPDX-License-Identifier: MIT */
/*
 * lcrch.h - the plug-in interface every content handler of the player shares.
 *
 * A handler library exports lcrch_get(), which returns a constant table: the
 * kind of source it serves, its capability bits and four operations. Each
 * operation takes the host's I/O table, the source's settings as JSON and an
 * operation argument, writes exactly one JSON document into the caller's
 * buffer out (cap bytes, the terminating NUL included) and returns LCRCH_OK
 * or one of the negative LCRCH_E_* codes. A failure answers the object
 * {"error":"message"}.
 */
#ifndef LCRCH_H
#define LCRCH_H

#include <stdint.h>

#include "korvane-io.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LCRCH_OK 0
#define LCRCH_E_AUTH (-1)          /* credentials refused */
#define LCRCH_E_NOTFOUND (-2)      /* no such folder or item */
#define LCRCH_E_RATE (-3)          /* the server asks to slow down */
#define LCRCH_E_NETWORK (-4)       /* no answer, or the server is in trouble */
#define LCRCH_E_PROTOCOL (-5)      /* unexpected answer, or out of memory */
#define LCRCH_E_NOTSUPPORTED (-6)  /* the operation or transport is not supported */
#define LCRCH_E_REFUSED_WRITE (-7) /* a write was refused */
#define LCRCH_E_CONFIG (-8)        /* the settings are unusable */
#define LCRCH_E_BUFFER (-9)        /* success, but the answer did not fit */

typedef struct lcrch_handler {
    const char *runtime_type; /* kind of source served, e.g. "JELLYFIN" */
    uint32_t caps;            /* capability bits announced to the host */
    int (*validate)(const korvane_io *io, const char *settings_json, char *out,
                    int cap);
    int (*list)(const korvane_io *io, const char *settings_json,
                const char *folder_id, char *out, int cap);
    int (*stream_url)(const korvane_io *io, const char *settings_json,
                      const char *entry_json, char *out, int cap);
    int (*download)(const korvane_io *io, const char *settings_json,
                    const char *config_json, char *out, int cap);
} lcrch_handler;

/* The type of a handler library's exported lcrch_get. */
typedef const lcrch_handler *(*lcrch_get_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* LCRCH_H */
