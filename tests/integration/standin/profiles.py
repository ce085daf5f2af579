# SPDX-License-Identifier: MIT
"""Server profiles: one per release the stand-in can behave like.

A profile is data: the version it reports, the forms of authorisation it
reads, the settings a real server of that release has (legacy authorisation
on 10.11 and 12.0), whether its routes may answer 503 while unavailable, how
it writes ids, and its route table. Each release's table is the one before
with its changes applied, so reading the tables top to bottom is reading the
releases' differences. The default profile is the stand-in as it always
was: 10.9 reading the header token only, with no stream route.

To serve a new route: add its entry to the table of the first release that
has it (the later ones inherit it, and EMBY names the operations it has);
where a later release moves or changes it, give that release's table the
changed entry with with_(), and drop the old one with without(). Table order
does not matter (routes.py). The self-test checks every entry that is not
hidden against the release's own API description.
"""

import re

from . import handlers as h
from .library import SERVER_ID
from .routes import ANONYMOUS, Route, RouteTable

AUTH_RE = re.compile(r'(\w+)="([^"]*)"')


# ---- route tables, release by release ------------------------------------------------

def stream_routes(handler):
    return [Route("GET", "/Videos/{itemId}/stream", "stream", handler),
            Route("HEAD", "/Videos/{itemId}/stream", "stream", handler)]


# Quick Connect as every release serves it, but for Initiate's method.
QUICK_CONNECT = (
    Route("GET", "/QuickConnect/Enabled", "quick_enabled", h.quick_enabled, auth=ANONYMOUS),
    Route("GET", "/QuickConnect/Connect", "quick_connect", h.quick_connect, auth=ANONYMOUS),
    Route("POST", "/QuickConnect/Authorize", "quick_authorize", h.quick_authorize),
    Route("POST", "/Users/AuthenticateWithQuickConnect", "quick_login", h.quick_login,
          auth=ANONYMOUS),
)


# Jellyfin 10.8.13: the user's views and items under /Users/{userId}/; the
# user of a listing or a playback answer comes from userId alone.
JELLYFIN_10_8 = RouteTable([
    Route("GET", "/System/Info/Public", "info_public", h.info_public, auth=ANONYMOUS),
    Route("POST", "/Users/AuthenticateByName", "login", h.login, auth=ANONYMOUS),
    Route("GET", "/System/Info", "info", h.info),
    Route("GET", "/Users/{userId}/Views", "views", h.views),
    Route("GET", "/Library/MediaFolders", "views", h.views),
    Route("GET", "/Users/{userId}/Items/{itemId}", "lookup", h.user_item),
    Route("GET", "/Items", "ids", h.items_by_id, when="ids"),
    Route("GET", "/Items", "page", h.items_page, checks=[h.user_id_for_user_tokens]),
    Route("GET", "/Items/{itemId}/PlaybackInfo", "playback", h.playback,
          checks=[h.user_id_required]),
    Route("POST", "/Items/{itemId}/PlaybackInfo", "playback", h.playback),
    *stream_routes(h.stream),
    # A user's token: whose it is, and its revocation.
    Route("GET", "/Users/Me", "me", h.me),
    Route("POST", "/Sessions/Logout", "logout", h.logout),
    # Search and shelves. A user token's search needs userId as its listing
    # does, and next up names its user by userId alone (inferred from the
    # 10.8 source, as the listing's need is).
    Route("GET", "/Items", "search", h.search, when="searchterm",
          checks=[h.user_id_for_user_tokens]),
    Route("GET", "/Users/{userId}/Items/Resume", "resume", h.resume, checks=[h.own_shelf]),
    Route("GET", "/Users/{userId}/Items/Latest", "latest", h.latest, checks=[h.own_shelf]),
    Route("GET", "/Shows/NextUp", "next_up", h.next_up, checks=[h.user_id_required, h.own_shelf]),
    # Quick Connect; 10.8 starts a request with GET.
    *QUICK_CONNECT,
    Route("GET", "/QuickConnect/Initiate", "quick_initiate", h.quick_initiate, auth=ANONYMOUS),
])

# 10.9.11: /UserViews; the /Users/{userId}/ routes stay, undeclared; the
# user comes from the token.
JELLYFIN_10_9 = JELLYFIN_10_8.with_(
    JELLYFIN_10_8.get("GET /Users/{userId}/Views").but(hidden=True),
    JELLYFIN_10_8.get("GET /Users/{userId}/Items/{itemId}").but(hidden=True),
    JELLYFIN_10_8.get("GET /Items").but(checks=()),
    JELLYFIN_10_8.get("GET /Items/{itemId}/PlaybackInfo").but(checks=()),
    Route("GET", "/UserViews", "views", h.views),
    # The shelves move: resume and latest leave /Users/{userId}/ (and are
    # not served there any more), next up takes its user from the token.
    JELLYFIN_10_8.get("GET /Items", when="searchterm").but(checks=()),
    JELLYFIN_10_8.get("GET /Shows/NextUp").but(checks=[h.own_shelf]),
    Route("GET", "/UserItems/Resume", "resume", h.resume, checks=[h.own_shelf]),
    Route("GET", "/Items/Latest", "latest", h.latest, checks=[h.own_shelf]),
    # From 10.9 Initiate is a POST.
    Route("POST", "/QuickConnect/Initiate", "quick_initiate", h.quick_initiate, auth=ANONYMOUS),
).without("GET /Users/{userId}/Items/Resume", "GET /Users/{userId}/Items/Latest",
          "GET /QuickConnect/Initiate")

# 10.10.7: an API key asking /UserViews must say whose.
JELLYFIN_10_10 = JELLYFIN_10_9.with_(
    JELLYFIN_10_9.get("GET /UserViews").but(checks=[h.user_id_for_api_keys]),
)

# 10.11.11 and 12.0.0 serve what 10.10 serves (their descriptions add 503
# to every route, which Profile.may_be_unavailable covers).
JELLYFIN_10_11 = JELLYFIN_10_10
JELLYFIN_12_0 = JELLYFIN_10_11

# The stand-in as it always was: 10.9 without the stream route.
DEFAULT = JELLYFIN_10_9.without("GET /Videos/{itemId}/stream", "HEAD /Videos/{itemId}/stream")

# An Emby-family server (3.x): the user's views at /Users/{userId}/Views only.
# Named rather than derived, so that a Jellyfin route reaches it only when
# listed here (it has no Quick Connect, for one). It has no /Users/Me: a
# user is read by id, and "Me" is none (404).
EMBY = JELLYFIN_10_9.only(
    "GET /System/Info/Public", "POST /Users/AuthenticateByName", "GET /System/Info",
    "GET /Users/{userId}/Views", "GET /Library/MediaFolders", "GET /Users/{userId}/Items/{itemId}",
    "GET /Items", "GET /Items/{itemId}/PlaybackInfo", "POST /Items/{itemId}/PlaybackInfo",
    "GET /Videos/{itemId}/stream", "HEAD /Videos/{itemId}/stream", "GET /Shows/NextUp",
    "POST /Sessions/Logout",
).with_(
    JELLYFIN_10_9.get("GET /Users/{userId}/Views").but(hidden=False),
    JELLYFIN_10_9.get("GET /Users/{userId}/Items/{itemId}").but(hidden=False),
    Route("GET", "/Users/{userId}", "user", h.user_by_id),
    # The shelves at the routes Jellyfin 10.8 kept from it (inferred from the
    # older public source: there is no Emby description here).
    JELLYFIN_10_8.get("GET /Users/{userId}/Items/Resume"),
    JELLYFIN_10_8.get("GET /Users/{userId}/Items/Latest"),
)


# ---- authorisation forms ----------------------------------------------------------------

class AuthForms:
    """Where a release looks for a token, in the order it looks."""

    def __init__(self, header_names, header_schemes, token_headers, token_queries):
        self.header_names = header_names      # headers of the MediaBrowser form
        self.header_schemes = header_schemes  # their schemes
        self.token_headers = token_headers    # X-Emby-Token and the like
        self.token_queries = token_queries    # lower-cased query names that carry a token


HEADER_ONLY = AuthForms(("Authorization",), ("MediaBrowser",), (), ())
# Jellyfin's current forms: the header and the ApiKey query.
CURRENT = AuthForms(("Authorization",), ("MediaBrowser",), (), ("apikey",))
# With legacy authorisation (always on before 10.11): api_key, the X-Emby-*
# headers and the Emby scheme as well.
LEGACY = AuthForms(("Authorization", "X-Emby-Authorization"), ("MediaBrowser", "Emby"),
                   ("X-Emby-Token", "X-MediaBrowser-Token"), ("apikey", "api_key"))
# Emby 3.x: X-Emby-Authorization first, api_key and never ApiKey.
EMBY_FORMS = AuthForms(("X-Emby-Authorization", "Authorization"), ("MediaBrowser", "Emby"),
                       ("X-Emby-Token", "X-MediaBrowser-Token"), ("api_key",))


# ---- the profiles ---------------------------------------------------------------------

class Profile:
    name = "default"
    summary = ("Jellyfin 10.9.11 as the stand-in always was: the Authorization header's "
               "token only, /UserViews, no stream route")
    version = "10.9.11"
    product = "Jellyfin Server"
    description = "10.9.11"  # the API description (tests/data/jellyfin-api/) it follows
    routes = DEFAULT
    forms = HEADER_ONLY
    checks = ()              # refusals on every authenticated route, after the route's own
    # The EnableLegacyAuthorization setting: None where the release has no
    # such setting, else its default.
    legacy_default = None
    # Whether routes its description declares 503 on may answer it (--unavailable).
    declares_503 = False

    def __init__(self, legacy=None):
        """legacy: "on", "off" or None (the release's default)."""
        if legacy is not None and self.legacy_default is None:
            raise ValueError(f"profile {self.name} has no legacy authorisation setting")
        self.legacy = self.legacy_default if legacy is None else legacy == "on"
        if self.legacy is not None:
            self.forms = LEGACY if self.legacy else CURRENT
        self.uid = None  # the user's id, set by the state

    def header_token(self, conn):
        """The token of the first authorisation header the release reads, or
        None; "" when the header is there without one."""
        for name in self.forms.header_names:
            value = conn.headers.get(name)
            if not value:
                continue
            scheme, _, rest = value.partition(" ")
            if scheme not in self.forms.header_schemes:
                continue
            parts = dict(AUTH_RE.findall(rest))
            if not conn.client_ok(parts):
                return None
            return parts.get("Token", "")
        return None

    def token(self, conn, qi):
        tok = self.header_token(conn)
        if tok:
            return tok
        for name in self.forms.token_headers:
            if conn.headers.get(name):
                return conn.headers[name]
        for name in self.forms.token_queries:
            if qi.get(name):
                return qi[name]
        return tok

    def may_be_unavailable(self, route):
        """Whether the release's description declares 503 on route (and 10.10's
        does not: 10.11 and 12.0 declare it on every route they describe)."""
        return self.declares_503 and not route.hidden

    # Ids as the wire carries them; the library itself keeps hex ids.
    def outward(self, iid):
        return iid

    def inward(self, ext):
        return ext

    def outward_ids(self, value):
        """A JSON answer with every item id as the profile writes it."""
        if isinstance(value, dict):
            return {k: self.outward(v) if k in ID_KEYS else self.outward_ids(v)
                    for k, v in value.items()}
        if isinstance(value, list):
            return [self.outward_ids(v) for v in value]
        return value

    def inward_request(self, path, q):
        """The path and query with the profile's ids made the library's own."""
        segs = [self.inward(seg) for seg in path.split("/")]
        q = {k: ",".join(self.inward(v) for v in val.split(","))
             if k.lower() in ("parentid", "ids", "mediasourceid", "userid") else val
             for k, val in q.items()}
        return "/".join(segs), q


ID_KEYS = ("Id", "ParentId")


class Jellyfin108(Profile):
    name = "10.8"
    summary = ("Jellyfin 10.8.13: no /UserViews (the views at /Users/{id}/Views); a user "
               "token's listing and GET PlaybackInfo need userId (500 or 400 without), a userId "
               "of another user gets 400; legacy token forms read")
    version = "10.8.13"
    description = "10.8.13"
    routes = JELLYFIN_10_8
    forms = LEGACY
    checks = (h.user_id_is_callers,)


class Jellyfin1010(Profile):
    name = "10.10"
    summary = ("Jellyfin 10.10.7: an API key asking /UserViews without userId gets 400; "
               "legacy token forms read")
    version = "10.10.7"
    description = "10.10.7"
    routes = JELLYFIN_10_10
    forms = LEGACY


class Jellyfin1011(Jellyfin1010):
    name = "10.11"
    summary = ("Jellyfin 10.11.11: as 10.10; legacy token forms read only while legacy "
               "authorisation is on (--legacy-authorization, default on); the routes its "
               "description declares 503 on can answer it (--unavailable)")
    version = "10.11.11"
    description = "10.11.11"
    routes = JELLYFIN_10_11
    legacy_default = True
    declares_503 = True


class Jellyfin120(Jellyfin1011):
    name = "12.0"
    summary = ("Jellyfin 12.0.0: as 10.11 with legacy authorisation off by default: api_key, "
               "the X-Emby-* headers and the Emby scheme are ignored")
    version = "12.0.0"
    description = "12.0.0"
    routes = JELLYFIN_12_0
    legacy_default = False


class EmbyLike(Profile):
    name = "emby"
    summary = ("an Emby-family server (3.5.2.0): decimal item ids, an integer user id, the "
               "user's views at /Users/{id}/Views only, no /Users/Me (a user is read at "
               "/Users/{id}), X-Emby-Authorization read first, api_key (never ApiKey)")
    version = "3.5.2.0"
    product = "Emby Server"
    description = None
    routes = EMBY
    forms = EMBY_FORMS

    def __init__(self, legacy=None):
        super().__init__(legacy)
        self.back = {}

    def outward(self, iid):
        if not isinstance(iid, str) or not re.fullmatch(r"[0-9a-f]{32}", iid) or iid == SERVER_ID:
            return iid
        # The ends of the hex id: an id made from an index (the big
        # folder's) keeps it, so its items stay apart.
        ext = str(int(iid[:5] + iid[-8:], 16))
        self.back[ext] = iid
        return int(ext) if iid == self.uid else ext

    def inward(self, ext):
        return self.back.get(ext, ext)


PROFILES = {p.name: p for p in (Profile, Jellyfin108, Jellyfin1010, Jellyfin1011, Jellyfin120,
                                EmbyLike)}
