/* SPDX-License-Identifier: MIT */
/*
 * lcjelly.h - the Jellyfin content handler's flat C interface.
 *
 * The library lets a media player use a Jellyfin server (or an Emby-family
 * server speaking the same HTTP JSON API) as a media source: it validates an
 * account, lists library views and folders, and turns an entry into a stream
 * address with the header the player must send. It refuses downloads and
 * writes.
 *
 * Two doors lead to the same operations:
 *   - lcrch_get() returns the plug-in table of lcrch.h; the host passes its own
 *     I/O table on every call.
 *   - the lcjelly_* functions below run against a transport installed once for
 *     the process (lcjelly_set_io or lcjelly_use_fake).
 *
 * Versions. Each exported symbol carries the version node it came in: the
 * functions of the first release are LCJELLY_1.0 (package 1.0.0), every
 * function added since is LCJELLY_1.1 (package 1.1.0), which inherits
 * LCJELLY_1.0. Every LCJELLY_1.1 operation takes the host's transport table
 * as its first argument, const korvane_io *io: NULL runs it on the table
 * installed with lcjelly_set_io or lcjelly_use_fake (the flat functions'
 * rule), any other table is used for that call alone and leaves the
 * installation as it is (the handler table's rule), so a host on lcrch_get
 * needs no second set-up. Otherwise they are flat functions: the output
 * buffer rule below, "no buffer" included, holds for them.
 *
 * Call model. Every operation takes the source's settings as one JSON object
 * (keys "FullUrl" or "ServerUrl"/"HostName" with "ServerPort"/"UseHttps",
 * "UserName", "Password", "APIKey", "ID", "DeviceId", "RuntimeType") and
 * answers exactly one JSON document: its success JSON, or {"error":"..."}
 * whose message never holds the password, API key, device id or token.
 *
 * Output buffers. out/cap is the caller's buffer, cap counting the
 * terminating NUL. A NULL out or a cap <= 0 means "no buffer": nothing is
 * written. A success that does not fit writes "" and returns LCRCH_E_BUFFER
 * (-9) through the handler table; the flat functions then return 0 instead
 * when no buffer was given. Either way the whole answer is available from
 * lcjelly_result_json().
 *
 * Per-thread strings. Each thread has its own result JSON and error text,
 * set by the calls documented below and read with lcjelly_result_json() and
 * lcjelly_last_error(). A pointer obtained from them (or from
 * lcjelly_full_url, lcjelly_redact, lcjelly_fake_last_*) stays valid on that
 * thread until its next call that replaces the same string; other threads
 * never disturb it. The library releases a thread's strings when it ends.
 *
 * Threads. Every function may be called from any thread at any time. The
 * library creates no thread; transports run on the calling thread.
 *
 * Result codes are those of lcrch.h.
 */
#ifndef LCJELLY_H
#define LCJELLY_H

#include "korvane-io.h"
#include "lcrch.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LCJELLY_BUILDING) && defined(__GNUC__)
#define LCJELLY_API __attribute__((visibility("default")))
#else
#define LCJELLY_API
#endif

/* ---- plug-in door ------------------------------------------------------- */

/* The constant handler table: runtime_type "JELLYFIN", caps 51, and the
 * validate, list, stream_url and download operations (each behaves as the
 * flat function of the same name, with the host's io in place of the
 * installed transport). Never NULL; the same table on every call. */
LCJELLY_API const lcrch_handler *lcrch_get(void);

/* ---- transport selection ------------------------------------------------ */

/* Installs io for the flat operations (a copy of its four members; the
 * context it points to must outlive the installation). io must be
 * HTTP-backed (see korvane_io_over_http in korvane-http-exports.h): returns
 * LCRCH_E_NOTSUPPORTED and keeps the previous installation otherwise. NULL
 * uninstalls and returns 0. Operations already running keep the table they
 * started with. Publishes nothing. */
LCJELLY_API int lcjelly_set_io(const korvane_io *io);

/* Asks for the built-in network transport. There is none: always
 * LCRCH_E_NOTSUPPORTED, nothing changes. */
LCJELLY_API int lcjelly_use_curl(void);

/* Installs the built-in scripted transport (see lcjelly_fake_*). Returns 0. */
LCJELLY_API int lcjelly_use_fake(void);

/* ---- per-thread strings and constants ----------------------------------- */

/* This thread's result JSON of its last publishing call; "" when none.
 * Never NULL. */
LCJELLY_API const char *lcjelly_result_json(void);
/* This thread's error text of its last publishing call; "" after a
 * success. Never NULL. */
LCJELLY_API const char *lcjelly_last_error(void);
/* "1.0.0", the first release's answer, kept for hosts that compare it: it
 * does not follow the package. The package version (pkg-config's, CMake's,
 * the Debian package's: 1.1.0 and later) is what tells a library with
 * LCJELLY_1.1 apart from 1.0. Static text. */
LCJELLY_API const char *lcjelly_version(void);
/* "JELLYFIN". Static text. */
LCJELLY_API const char *lcjelly_runtime_type(void);
/* The capability mask, 51. */
LCJELLY_API int lcjelly_caps(void);

/* ---- operations ---------------------------------------------------------- */

/* Validates the server and the account: the address must answer
 * /System/Info/Public like a server of this family; an APIKey is checked
 * against /System/Info, else UserName/Password by signing in (which also
 * caches the token for later calls). Answers
 *   {"FullUrl":"...","ID":"...","ServerName":"...","ServerVersion":"..."}
 * where "ID" appears only when the settings carry no "ID" and "ServerName"
 * only when the server gave one. Codes: 0; -8 bad settings; -4 no transport
 * or network trouble; -6 a transport that cannot carry headers; -1 refused
 * credentials; -3 rate limited; -5 not a server of this family or out of
 * memory; -9 (handler door) answer too large for the buffer. Publishes the
 * answer or the message. */
LCJELLY_API int lcjelly_validate(const char *settings_json, char *out_json, int cap);

/* Lists one folder (NULL or "" lists the top level: the library views) as
 *   {"items":[{"name","path","folder","kind","size","mtime_ms","id",
 *              "parent_id","title","year","type","media_type","container",
 *              "imdb","tmdb","available"}, ...]}
 * in the server's name order, at most 100000 entries and at most 256 MiB
 * (268435456 bytes) of this JSON; a larger folder fails with -5 and
 * "listing is larger than 256 MiB". "size" is the first
 * media source's; "container" the server's format list as it stands ("mov,
 * mp4,m4a,3gp,3g2,mj2" for every MP4); "available" is true for an entry with
 * a title and a year, not a playability flag. "path" and "id" are
 * the item id to pass back as folder_id or (the whole entry) to
 * lcjelly_stream_url. Codes: 0; -2 the folder does not exist or is a file;
 * -1, -3, -4, -5, -6, -8, -9 as for lcjelly_validate. Publishes the listing
 * or the message. */
LCJELLY_API int lcjelly_list(const char *settings_json, const char *folder_id,
                             char *out_json, int cap);

/* Resolves a playable entry (an entry object of a listing, or its id as a
 * JSON string) into
 *   {"url":"...","headers":{"Authorization":"..."},"size":N,
 *    "container":"..."|null,"id":"...","name":"...","year":N|null}
 * A player that can should send the "Authorization" header with every
 * request for "url". The address carries the token too, twice, for a player
 * that cannot send a header: as "ApiKey", which Jellyfin reads on every
 * release from 10.8 (12.0 ignores api_key by default), and as "api_key", the
 * form Emby-family servers read (Emby 3.x has no ApiKey). A player that sends the header may
 * drop both from the address it logs. "name" is the item's title, or its id
 * when it has none; "size" is -1 when unknown or for an endless source. The
 * answer carries the access token: treat it as a secret. Codes: 0; -2 no
 * usable entry, no such item, or the item is a folder; -6 the item has no
 * media source, or is a live channel the server must open first; others as
 * for lcjelly_validate. Publishes the answer or the message. */
LCJELLY_API int lcjelly_stream_url(const char *settings_json, const char *entry_json,
                                   char *out_json, int cap);

/* Always refused: writes {"error":"JELLYFIN does not download"} when cap is
 * at least 39 ("" when it is 1 to 38) and returns LCRCH_E_NOTSUPPORTED. */
LCJELLY_API int lcjelly_download(const char *settings_json, const char *config_json,
                                 char *out_json, int cap);

/* This server kind has no write operations: a non-zero enable returns
 * LCRCH_E_NOTSUPPORTED with the error text "JELLYFIN has no write ops"; zero
 * returns 0. Both clear the result JSON. */
LCJELLY_API int lcjelly_allow_writes(int enable);

/* ---- settings-only utilities --------------------------------------------- */

/* The normalised server address of the settings (credentials not needed),
 * e.g. "http://192.168.1.20:8096"; also published as the result JSON. NULL
 * when the settings are rejected or memory runs out (the message is the
 * error text). The text
 * stays valid until this thread's next lcjelly_full_url or lcjelly_redact. */
LCJELLY_API const char *lcjelly_full_url(const char *settings_json);

/* A new copy of the effective device id: the settings' "DeviceId", or the
 * process default "lcjelly-" + 8 hex digits. The caller releases it with
 * free(). NULL when the settings are rejected (message in the error text;
 * the result JSON is cleared). Leaves the strings alone on success. */
LCJELLY_API char *lcjelly_device_id(const char *settings_json);

/* Renders one page of a server /Items answer as the listing JSON of
 * lcjelly_list, without any request. Codes: 0 (also without a buffer); -5
 * unreadable page ("body is NULL" for NULL); -9 when out_json is too small.
 * Publishes the listing (also when it did not fit) or the message. */
LCJELLY_API int lcjelly_parse_items(const char *body, char *out_json, int cap);

/* A copy of url with the userinfo removed and the values of the api_key,
 * x-emby-token, apikey, accesstoken, pw and password parameters replaced by
 * "***". Never NULL ("" for NULL). Valid until this thread's next
 * lcjelly_redact or lcjelly_full_url. */
LCJELLY_API const char *lcjelly_redact(const char *url);

/* Empties the token cache: the next operation of every account signs in
 * again. */
LCJELLY_API void lcjelly_forget_tokens(void);

/* ---- the scripted transport (installed with lcjelly_use_fake) ---------- */

/* Forgets every route, the counters and the last request. */
LCJELLY_API void lcjelly_fake_reset(void);
/* Answers method url (compared exactly, query included) with http_code
 * (100..599) and body (NULL: ""). Returns 0, LCRCH_E_CONFIG for bad
 * arguments, LCRCH_E_PROTOCOL when memory runs out. */
LCJELLY_API int lcjelly_fake_set(const char *method, const char *url, int http_code,
                                 const char *body);
/* Makes method url fail below HTTP with transport_error. Results as for
 * lcjelly_fake_set. */
LCJELLY_API int lcjelly_fake_fail(const char *method, const char *url,
                                  const char *transport_error);
/* Requests matched to method url since it was scripted; with either NULL,
 * every request since the last reset (unmatched ones included). */
LCJELLY_API int lcjelly_fake_calls(const char *method, const char *url);
/* The body of the last POST to url (or the body scripted for it before any);
 * "" when there is none. */
LCJELLY_API const char *lcjelly_fake_last_body(const char *url);
/* The URL of the last request; "" before any. */
LCJELLY_API const char *lcjelly_fake_last_url(void);
/* The header lines of the last request, each followed by "\n". */
LCJELLY_API const char *lcjelly_fake_last_headers(void);
/* The three texts above stay valid until this thread calls one of the three
 * again (a reset does not invalidate them); NULL when memory ran out. */

#ifdef __cplusplus
}
#endif

#endif /* LCJELLY_H */
