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
 * "UserName", "Password", "APIKey", "ID", "DeviceId", "UserId",
 * "RuntimeType") and answers exactly one JSON document: its success JSON, or
 * {"error":"..."} whose message never holds the password, API key, device id,
 * token or Quick Connect secret.
 *
 * "UserId" (1.1) goes with "APIKey" only ("UserId needs APIKey"; an id the
 * server could have written, else "UserId is not a valid id"): it says the
 * key is that user's token, as lcjelly_sign_in answers it, never an
 * administrator's key. Such a token session asks the server exactly what a
 * session signed in by name and password asks (the user's views, items and
 * playback information), without signing in and without the token cache.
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
 * against /System/Info (with a "UserId" also against the token's user, as
 * lcjelly_sign_out checks it: another user's token is -1, "the token belongs
 * to another user"), else UserName/Password by signing in (which also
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

/* ---- stream details (LCJELLY_1.1) ---------------------------------------- */

/* Resolves a playable entry as lcjelly_stream_url does, with the same
 * requests, and answers the same members (the same bytes, in the same
 * order) followed by what a player shows beside the picture, always all
 * four and in this order:
 *   {...,"duration":S|null,"resume":S|null,"image":"..."|null,
 *    "subtitles":[{"url":"...","language":"..."|null,"title":"..."|null,
 *                  "format":"srt"|"ass"|"ssa"|"vtt","default":B,
 *                  "forced":B,"hearing_impaired":B}, ...]}
 * S is seconds as a JSON number, cut to whole milliseconds, with at most
 * three decimals and no trailing zero ("7947.52", "0.005", "12"); the
 * server counts in ticks of 100 ns.
 *   "duration"  the run time of the first media source, else the item's;
 *               null when unknown, under a millisecond, or for an endless
 *               source (a live stream).
 *   "resume"    where the session's user stopped; 0 when they have not
 *               started (or the server tells none); null for a session
 *               without a user (an API key).
 *   "image"     the primary image (the poster), or for an episode or a
 *               track without one its series' or album's, as the base
 *               address + "/Items/{id}/Images/Primary?tag={tag}". The image
 *               route is anonymous on every release: the address carries
 *               no token and needs no header. null when there is none, or
 *               when the server's tag is not 1 to 64 ASCII letters and
 *               digits.
 *   "subtitles" the external text subtitles of the first media source
 *               (files beside the media), in the server's order, at most
 *               64. Embedded tracks are not listed (they come with the
 *               stream), nor image-based files (PGS, VobSub). Each:
 *     "url"      the base address + "/Videos/{id}/{source}/Subtitles/
 *                {index}/Stream.{format}", with the token in the same two
 *                query parameters as the stream address ("api_key",
 *                "ApiKey"): send it the same "Authorization" header.
 *     "language" the server's language code ("eng"); null when none.
 *     "title"    the server's display title; null when none.
 *     "format"   what the address asks the server for: "srt" for SubRip,
 *                "ass", "ssa", "vtt" for WebVTT, and "srt" for every other
 *                text codec (the server converts).
 *     "default", "forced", "hearing_impaired"  the server's flags for the
 *                track; false when it gives none (10.8 has no
 *                hearing-impaired flag).
 * io is the transport table for this call alone; NULL runs on the one
 * installed with lcjelly_set_io. The answer carries the access token (in
 * "url" and in every subtitle's "url"): treat it as a secret. Codes, buffer
 * rules and messages: those of lcjelly_stream_url. Publishes the answer or
 * the message. */
LCJELLY_API int lcjelly_stream_details(const korvane_io *io, const char *settings_json,
                                       const char *entry_json, char *out_json, int cap);

/* Always refused: writes {"error":"JELLYFIN does not download"} when cap is
 * at least 39 ("" when it is 1 to 38) and returns LCRCH_E_NOTSUPPORTED. */
LCJELLY_API int lcjelly_download(const char *settings_json, const char *config_json,
                                 char *out_json, int cap);

/* This server kind has no write operations: a non-zero enable returns
 * LCRCH_E_NOTSUPPORTED with the error text "JELLYFIN has no write ops"; zero
 * returns 0. Both clear the result JSON. */
LCJELLY_API int lcjelly_allow_writes(int enable);

/* ---- a user's token, kept instead of a password (LCJELLY_1.1) ------------ */

/* A host that should not keep the user's password signs in once with
 * lcjelly_sign_in and stores, beside "FullUrl", the answer's "token" as
 * "APIKey", its "user_id" as "UserId" and the "DeviceId" it signed in with;
 * later calls pass those settings (a token session, see the call model).
 * The user can revoke the token from the server's dashboard; the host
 * revokes it with lcjelly_sign_out. Both take the host's table first (NULL:
 * the installed one; see Versions) and follow the output buffer rule. */

/* Signs in by the settings' "UserName" and "Password" (none: an empty
 * password), after /System/Info/Public (anonymous) has shown a server of
 * this family at the address, so the password goes to no other. Answers
 *   {"token":"...","user_id":"...","user_name":"...","server_id":"...",
 *    "server_name":"..."|null,"server_version":"..."}
 * "user_name" as the server spells it (the settings' when it gives none),
 * "server_id" from the sign-in (else /System/Info/Public), "server_name"
 * and "server_version" from /System/Info/Public. This answer is the only
 * place the token is given: keep it as a secret. The library's own copy,
 * the thread's result JSON, is wiped when a later call replaces it and when
 * the thread ends. The token is bound to the "DeviceId" of these settings:
 * sign in with a device id of this login's own and keep it with the token
 * (a server logs out the other tokens of the same user and device id at
 * every sign-in, this one included; a token the library cached for these
 * settings is dropped). Settings with an "APIKey" are refused, "sign-in
 * needs UserName and Password". Codes: 0; -8 bad (or NULL) settings or an
 * APIKey; -4 no transport or network trouble; -6 a transport that cannot
 * carry headers; -1 name or password refused; -3 rate limited; -5 not a
 * server of this family, an unreadable answer or out of memory; -9 the
 * answer did not fit the buffer given (it is in lcjelly_result_json();
 * without a buffer the call returns 0). Publishes the answer or the
 * message. */
LCJELLY_API int lcjelly_sign_in(const korvane_io *io, const char *settings_json,
                                char *out_json, int cap);

/* Revokes the token of a token session (settings with "APIKey" and
 * "UserId"): GET /Users/Me with it first, going on only when the user that
 * answers is "UserId", then POST /Sessions/Logout. Answers {}. On a server
 * without /Users/Me (the Emby family) it reads /Users/{UserId} instead,
 * which shows only that the token is accepted and may read that user.
 * Settings without "UserId" (an API key, perhaps an administrator's, or a
 * name and password) are refused before any request: "sign-out needs a
 * user's token, not an API key". Codes: 0; -8 bad settings or not a token
 * session; -1 the token refused, of another user ("the token belongs to
 * another user") or of no user; -4, -6, -3, -9 as for lcjelly_sign_in; -5 an
 * unreadable answer or out of memory. Publishes the answer or the
 * message. */
LCJELLY_API int lcjelly_sign_out(const korvane_io *io, const char *settings_json,
                                 char *out_json, int cap);

/* ---- Quick Connect: signing in without a password (LCJELLY_1.1) --------- */

/* Jellyfin from 10.8 lets a device sign in without the user's password: the
 * device shows a short code, the user approves it in any app signed in to
 * the same server (Settings > Quick Connect), and the device gets a token
 * of its own. The host calls lcjelly_quick_connect_start once, shows the
 * code, calls lcjelly_quick_connect_poll with the secret every
 * "poll_seconds" until it answers "authenticated":true, and then keeps the
 * token as it keeps a sign-in's (see lcjelly_sign_in). A request lives a few
 * minutes on the server: give up after ten at most. Emby-family servers
 * have no Quick Connect.
 *
 * Start and poll need only the settings' address and "DeviceId" (a name,
 * password or key is ignored and never sent: their requests carry the
 * library's Authorization header without a token). The device id must be
 * the same in both, and is the one to keep with the token: the server binds
 * the token to the device id that started the request. Make it a device id
 * of this login's own before starting, as for a sign-in (without one the
 * process default is used, which lives only as long as the process).
 *
 * The secret is a secret: whoever holds it until the request is traded
 * gets the token. Keep it in memory only; the library masks it, in every
 * form, in every message of the call it is passed to or answered by, and
 * wipes its own copies (the thread's result JSON included, when a later
 * call replaces it). lcjelly_redact does not know it.
 *
 * All three take the host's table first (NULL: the installed one; see
 * Versions) and follow the output buffer rule. Codes common to the three:
 * -8 bad (or NULL) settings; -4 no transport, network trouble, or "Quick
 * Connect is unavailable on this server now" (a 503, which 10.11 and 12.0
 * may answer); -6 a transport that cannot carry headers, "this server
 * offers no Quick Connect" (not Jellyfin 10.8 or later, from
 * /System/Info/Public), or "Quick Connect is turned off on this server (an
 * administrator can turn it on in the dashboard)"; -3 rate limited; -5 not
 * a server of this family, an unreadable answer or out of memory; -9 the
 * answer did not fit the buffer given (it is in lcjelly_result_json();
 * without a buffer the call returns 0). Each publishes its answer or the
 * message. */

/* Starts a Quick Connect request: GET /System/Info/Public (the release
 * chooses the form of the request; nothing is probed by failure), GET
 * /QuickConnect/Enabled, then /QuickConnect/Initiate (GET on 10.8, POST
 * from 10.9; a 401 there is the "turned off" answer). Answers
 *   {"code":"...","secret":"...","poll_seconds":5}
 * "code" is what the user types in the approving app (six digits from
 * today's servers; at most 32 letters and digits); "secret" (4 to 256
 * letters, digits, '-', '.', '_') is what lcjelly_quick_connect_poll takes;
 * "poll_seconds" the pace to poll at. Codes: 0, and those above. */
LCJELLY_API int lcjelly_quick_connect_start(const korvane_io *io, const char *settings_json,
                                            char *out_json, int cap);

/* One poll of the request secret names: GET /QuickConnect/Connect. While no
 * one has approved it, answers
 *   {"authenticated":false}
 * Once approved, reads /System/Info/Public, trades the secret for a token
 * (POST /Users/AuthenticateWithQuickConnect), and answers
 *   {"authenticated":true,"token":"...","user_id":"...","user_name":"..."|null,
 *    "server_id":"...","server_name":"..."|null,"server_version":"..."}
 * with the members of lcjelly_sign_in's answer ("user_name" null when the
 * server gives none); the request is then used up. This answer is the only
 * place the token is given: keep it as a secret (the thread's result JSON
 * is wiped when replaced, as a sign-in's is). Codes: 0; -2 "the Quick
 * Connect request expired or is unknown; start again" (the server no longer
 * knows it: stop polling at once, and start again if the user wants); -8
 * also for a NULL secret or one that is not a secret's text ("the Quick
 * Connect secret is not valid"); the others above. */
LCJELLY_API int lcjelly_quick_connect_poll(const korvane_io *io, const char *settings_json,
                                           const char *secret, char *out_json, int cap);

/* Approves the code another device shows, as the user of a signed-in
 * session (settings with "UserName" and "Password", or a token session:
 * "APIKey" with "UserId"): GET /System/Info/Public and GET
 * /QuickConnect/Enabled (anonymous, before any credential is sent), then
 * POST /QuickConnect/Authorize?code=... with the session's token. Answers
 * {}. Codes: 0; -2 "the Quick Connect code is unknown or expired"; -1 the
 * credentials or the token refused, or the user may not approve; -8 also
 * for a NULL code or one that is not 1 to 32 letters and digits ("the
 * Quick Connect code is not valid"), and for an API key without "UserId"
 * ("approving a Quick Connect code needs a user's session, not an API
 * key"), both before any request; the others above. */
LCJELLY_API int lcjelly_quick_connect_approve(const korvane_io *io, const char *settings_json,
                                              const char *code, char *out_json, int cap);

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

/* ---- search and shelves (LCJELLY_1.1) ------------------------------------ */

/* Searches the library by name. io: the transport for this call, or NULL
 * for the installed one (see "Versions" above). query_json is
 *   {"text":"...","folder":"<item id>","kinds":["Movie","Episode"],
 *    "limit":100}
 * "text" (required): 1 to 1024 bytes, matched by the server against names.
 * "folder": an item id to search under; absent, null or "" for the whole
 * library. "kinds": the server's item kinds (its BaseItemKind names, spelt
 * exactly as it spells them: "Movie", "Series", "Episode", "Audio",
 * "MusicAlbum", "MusicArtist", "Video", ...); absent, null or [] for every
 * kind. "limit": an integer from 1 to 1000, default 100. Other members are
 * ignored. Answers the listing JSON of lcjelly_list in the server's
 * relevance order, at most "limit" entries, each with one member more after
 * "available":
 *   "in": the series (episodes) or album (tracks) the entry belongs to, as
 *         the server names it, or null.
 * An entry is handed to lcjelly_stream_url like any listed one. Codes: 0;
 * -8 bad settings, or a query refused before any request: "search query is
 * NULL", "search query is larger than 64 KiB", "search query is not a JSON
 * object", "search query has no text", "search text is empty", "search
 * text is longer than 1024 bytes", "search text holds a NUL character",
 * "search folder is not an item id", "search kinds is not an array",
 * "search kinds holds a name that is not a server item kind", "search
 * limit is not 1 to 1000"; -2 the folder does not exist; -1, -3, -4, -5,
 * -6, -9 as for lcjelly_validate. The settings are checked first (NULL
 * settings: -8 "settings are NULL"), then the query, both before the
 * transport is looked at. out_json/cap follow the buffer rule above (no
 * buffer: 0, the answer in lcjelly_result_json()). Publishes the answer or
 * the message to this thread's strings, which the library owns. */
LCJELLY_API int lcjelly_search(const korvane_io *io, const char *settings_json,
                               const char *query_json, char *out_json, int cap);

/* Lists one of the signed-in user's shelves: shelf "resume" (continue
 * watching: what the user started), "next_up" (the next episode of each
 * series the user is watching) or "latest" (recently added). io as for
 * lcjelly_search. The server's release, read from /System/Info/Public on
 * every call (one request without a token), decides the route of resume
 * and latest: Jellyfin 10.9 and later their own, 10.8 the older one under
 * /Users/{user id}, and so the Emby family (inferred from its older source:
 * no Emby description was at hand); next up has one route everywhere.
 * Answers the listing JSON of lcjelly_list in the
 * server's order, at most 100 entries. Needs a session with a user: a
 * sign-in (UserName and Password) or a user's token; an API key alone has
 * none. Codes: 0; -6 "shelves belong to a user: sign in (lcjelly login)"
 * for a session without a user (no request is made); -8 bad settings, or
 * "shelf is not resume, next_up or latest" (also for NULL), checked after
 * the settings and before the transport; -1, -3, -4, -5, -9 as for
 * lcjelly_validate (-6 also for a transport that cannot carry headers).
 * out_json/cap, the thread's strings and their ownership as for
 * lcjelly_search. */
LCJELLY_API int lcjelly_shelf(const korvane_io *io, const char *settings_json,
                              const char *shelf, char *out_json, int cap);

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
