#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Jellyfin-compatible stand-in server for the integration tests.

It serves a synthetic library over HTTP/1.1 with keep-alive (optionally TLS)
on 127.0.0.1, signs users in, hands out tokens and checks the Authorization
header on every authenticated route. Faults (stalls, dropped connections,
oversized bodies, stale tokens) are switched on from the command line, and a
few unauthenticated /_test/ routes report what the server saw. --profile
makes it behave like one server release where releases differ (see the
server profiles section).

It prints "listening PORT" on standard output once it accepts connections and
exits when its standard input closes (so it never outlives the test that
started it), on SIGTERM, or after --max-seconds.
"""

import argparse
import hashlib
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVER_ID = "5ca1ab1e0ddba11f00dfacedcafe0001"
AUTH_RE = re.compile(r'(\w+)="([^"]*)"')
OPTIONAL_FIELDS = ("ParentId", "Size", "ProviderIds", "Container", "MediaSources")


def guid(key):
    return hashlib.md5(key.encode()).hexdigest()


class Library:
    """The synthetic library: views, nested folders and one big folder whose
    items are made on demand from their index."""

    BIG_PREFIX = "b16f01de"
    ENDLESS_PREFIX = "e0d1e550"

    def __init__(self, big, endless=0):
        self.big = big
        # With endless > 0, a view whose every folder holds that many new
        # sub-folders and one file, without end, as a hostile server would.
        self.endless = endless
        self.endless_kids = {}  # folder id -> its children, made when first listed
        self.endless_lock = threading.Lock()
        self.items = {}
        self.children = {}
        self.views = []
        self.big_id = guid("view:big")

        def add(parent, name, kind, **kw):
            iid = guid(f"{parent}:{name}")
            it = {"Id": iid, "Name": name, "Type": kind, "IsFolder": kw.pop("folder", False)}
            if parent:
                it["ParentId"] = parent
            it.update(kw)
            self.items[iid] = it
            self.children.setdefault(parent, []).append(iid)
            if it["IsFolder"]:
                self.children.setdefault(iid, [])
            return iid

        movies = add("", "Movies", "CollectionFolder", folder=True, CollectionType="movies")
        shows = add("", "Shows", "CollectionFolder", folder=True, CollectionType="tvshows")
        music = add("", "Music", "CollectionFolder", folder=True, CollectionType="music")
        self.views = [movies, shows, music, self.big_id]
        self.items[self.big_id] = {"Id": self.big_id, "Name": "Big", "Type": "CollectionFolder",
                                   "IsFolder": True, "CollectionType": "homevideos"}
        self.children[""].append(self.big_id)
        if endless:
            eid = self.ENDLESS_PREFIX + "0" * 24
            self.items[eid] = {"Id": eid, "Name": "Endless", "Type": "CollectionFolder",
                               "IsFolder": True, "CollectionType": "homevideos"}
            self.views.append(eid)
            self.children[""].append(eid)

        for i in range(30):
            year = 1950 + i * 2
            add(movies, f"Feature {i:02d}", "Movie", MediaType="Video", ProductionYear=year,
                Container="mkv", Size=700_000_000 + i * 12_345_678,
                ProviderIds={"Imdb": f"tt{1000000 + i}", "Tmdb": str(5000 + i)})
        for s in range(3):
            series = add(shows, f"Series {chr(65 + s)}", "Series", folder=True,
                         ProductionYear=2000 + s)
            for n in range(1, 3):
                season = add(series, f"Season {n}", "Season", folder=True)
                for e in range(1, 6):
                    add(season, f"S{n:02d}E{e:02d}", "Episode", MediaType="Video",
                        ProductionYear=2000 + s + n, Container="mp4",
                        Size=300_000_000 + e * 1_000_000)
        for a in range(2):
            album = add(music, f"Album {a + 1}", "MusicAlbum", folder=True,
                        ProductionYear=1990 + a)
            for t in range(1, 9):
                add(album, f"{t:02d} Track", "Audio", MediaType="Audio",
                    ProductionYear=1990 + a, Container="flac", Size=30_000_000 + t * 100_000)

    def big_item(self, i):
        return {"Id": f"{self.BIG_PREFIX}{i:024x}", "Name": f"Clip {i:06d}", "Type": "Video",
                "IsFolder": False, "MediaType": "Video", "ParentId": self.big_id,
                "ProductionYear": 2000 + i % 25, "Container": "mp4", "Size": 1_000_000 + i}

    def endless_children(self, parent):
        with self.endless_lock:
            kids = self.endless_kids.get(parent)
            if kids is None:
                kids = []
                for n in range(self.endless + 1):
                    kid = self.ENDLESS_PREFIX + f"{len(self.items) + 1:024x}"
                    folder = n < self.endless
                    it = {"Id": kid, "Name": f"Sub {n + 1}" if folder else "Clip", "ParentId": parent,
                          "Type": "Folder" if folder else "Video", "IsFolder": folder}
                    if not folder:
                        it.update(MediaType="Video", Container="mp4", Size=1000)
                    self.items[kid] = it
                    kids.append(it)
                self.endless_kids[parent] = kids
            return kids

    def get(self, iid):
        if iid.startswith(self.ENDLESS_PREFIX):
            with self.endless_lock:
                return self.items.get(iid)
        if iid.startswith(self.BIG_PREFIX) and len(iid) == 32:
            try:
                i = int(iid[len(self.BIG_PREFIX):], 16)
            except ValueError:
                return None
            return self.big_item(i) if i < self.big else None
        return self.items.get(iid)

    def page(self, parent, start, limit, descending):
        """Children of parent in name order, sliced; with the total."""
        if parent == self.big_id:
            total = self.big
            idx = range(total)
            if descending:
                idx = range(total - 1, -1, -1)
            sel = idx[start:start + limit] if limit is not None else idx[start:]
            return [self.big_item(i) for i in sel], total
        if self.endless and parent.startswith(self.ENDLESS_PREFIX):
            kids = list(self.endless_children(parent))
        else:
            kids = [self.items[k] for k in self.children.get(parent, [])]
        kids.sort(key=lambda it: it["Name"].lower(), reverse=descending)
        sel = kids[start:start + limit] if limit is not None else kids[start:]
        return sel, len(kids)


def shaped(item, fields):
    """An item as the server sends it: optional members only when asked."""
    out = {k: v for k, v in item.items() if k not in OPTIONAL_FIELDS}
    for f in OPTIONAL_FIELDS:
        if f in fields and f in item:
            out[f] = item[f]
    if "MediaSources" in fields and not item["IsFolder"]:
        out["MediaSources"] = [media_source(item)]
    return out


def media_source(item):
    return {"Id": item["Id"], "Protocol": "File", "Container": item.get("Container"),
            "Size": item.get("Size"), "Path": f"/media/{item['Name']}"}


# ---- server profiles ---------------------------------------------------------
# Where the server releases differ, as the server facts describe them. The
# default profile is the stand-in as it always was (10.9, the header token
# only, no stream route); the others behave like one release each and serve
# the stream address behind authentication, so a test can tell whether the
# address alone (as a player that sends no header uses it) is let in.

class Profile:
    name = "default"
    version = "10.9.11"
    product = "Jellyfin Server"
    user_views = True        # /UserViews exists
    stream_route = False     # /videos/{id}/stream is served
    header_schemes = ("MediaBrowser",)
    header_names = ("Authorization",)
    token_headers = ()       # X-Emby-Token and the like
    token_queries = ()       # lower-cased query names that carry a token

    def header_token(self, handler):
        """The token of the first authorisation header the release reads, or
        None; "" when the header is there without one."""
        for name in self.header_names:
            h = handler.headers.get(name)
            if not h:
                continue
            scheme, _, rest = h.partition(" ")
            if scheme not in self.header_schemes:
                continue
            parts = dict(AUTH_RE.findall(rest))
            if not handler.client_ok(parts):
                return None
            return parts.get("Token", "")
        return None

    def token(self, handler, qi):
        tok = self.header_token(handler)
        if tok:
            return tok
        for name in self.token_headers:
            if handler.headers.get(name):
                return handler.headers[name]
        for name in self.token_queries:
            if qi.get(name):
                return qi[name]
        return tok

    def refuse(self, handler, route, qi, uid):
        """(status, text) when the release refuses the request, else None."""
        return None

    # Ids as the wire carries them; the library itself keeps hex ids.
    def outward(self, iid):
        return iid

    def inward(self, ext):
        return ext


class Jellyfin108(Profile):
    name = "10.8"
    version = "10.8.13"
    user_views = False
    stream_route = True
    token_headers = ("X-Emby-Token", "X-MediaBrowser-Token")
    header_names = ("Authorization", "X-Emby-Authorization")
    header_schemes = ("MediaBrowser", "Emby")
    token_queries = ("apikey", "api_key")

    def refuse(self, handler, route, qi, uid):
        if route == "page" and uid and "userid" not in qi:
            # The user comes only from userId here: a library view fails
            # inside the server, any other folder is a bad request.
            parent = handler.st.lib.get(qi.get("parentid", ""))
            if parent and parent.get("Type") == "CollectionFolder":
                return 500, "Object reference not set to an instance of an object.\n"
            return 400, "Error processing request.\n"
        if route == "playback" and handler.command == "GET" and "userid" not in qi:
            return 400, "The UserId field is required.\n"
        if "userid" in qi and qi["userid"] != handler.st.uid:
            return 400, "Error processing request.\n"
        return None


class Jellyfin1010(Profile):
    name = "10.10"
    version = "10.10.7"
    stream_route = True
    token_headers = Jellyfin108.token_headers
    header_names = Jellyfin108.header_names
    header_schemes = Jellyfin108.header_schemes
    token_queries = ("apikey", "api_key")

    def refuse(self, handler, route, qi, uid):
        if route == "views" and handler.path.startswith("/UserViews") and uid == "" and \
                "userid" not in qi:
            return 400, "Error processing request.\n"
        return None


class Jellyfin120(Jellyfin1010):
    """12.0 with legacy authorisation off (its default): api_key, the X-Emby-*
    headers and the Emby scheme are ignored."""
    name = "12.0"
    version = "12.0.0"
    token_headers = ()
    header_names = ("Authorization",)
    header_schemes = ("MediaBrowser",)
    token_queries = ("apikey",)


class EmbyLike(Profile):
    """An Emby-family server: decimal item ids, an integer user id, the
    user's views at /Users/{id}/Views only, and api_key (never ApiKey)."""
    name = "emby"
    version = "3.5.2.0"
    product = "Emby Server"
    user_views = False
    stream_route = True
    header_names = ("X-Emby-Authorization", "Authorization")
    header_schemes = ("MediaBrowser", "Emby")
    token_headers = ("X-Emby-Token", "X-MediaBrowser-Token")
    token_queries = ("api_key",)

    def __init__(self):
        self.back = {}
        self.uid = None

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


PROFILES = {p.name: p for p in (Profile, Jellyfin108, Jellyfin1010, Jellyfin120, EmbyLike)}
ID_KEYS = ("Id", "ParentId")


def outward_ids(profile, value):
    """A JSON answer with every item id as the profile writes it."""
    if isinstance(value, dict):
        return {k: profile.outward(v) if k in ID_KEYS else outward_ids(profile, v)
                for k, v in value.items()}
    if isinstance(value, list):
        return [outward_ids(profile, v) for v in value]
    return value


def inward_request(profile, path, q):
    """The path and query with the profile's ids made the library's own."""
    segs = [profile.inward(seg) for seg in path.split("/")]
    q = {k: ",".join(profile.inward(v) for v in val.split(","))
         if k.lower() in ("parentid", "ids", "mediasourceid", "userid") else val
         for k, val in q.items()}
    return "/".join(segs), q


def stream_answer(handler, path, qi):
    """The stream address: the item's bytes, for a caller the release lets in."""
    m = re.fullmatch(r"/videos/([^/]+)/stream", path, re.IGNORECASE)
    it = handler.st.lib.get(m.group(1)) if m else None
    if it is None or it["IsFolder"]:
        return handler.send(404, "Not Found\n", "text/plain")
    if qi.get("mediasourceid") != it["Id"]:
        return handler.send(400, "unknown MediaSourceId\n", "text/plain")
    if handler.authed_token(handler.st.profile.token(handler, qi)) is None:
        return None
    handler.st.count("stream")
    return handler.send(200, b"\x1a\x45\xdf\xa3 " + it["Id"].encode(), "video/x-matroska")


class State:
    def __init__(self, args):
        self.args = args
        self.lib = Library(args.big, args.endless)
        self.lock = threading.Lock()
        self.tokens = {}  # token -> [user id, uses]
        self.next_token = 0
        self.uid = guid("user:" + args.user)
        self.profile = PROFILES[args.profile]()
        self.profile.uid = self.uid
        self.faults = {}
        for f in args.fault:
            kind, _, route = f.partition(":")
            self.faults[route] = kind
        self.stats = {"connections": 0, "requests": 0, "logins": 0, "refused": 0,
                      "stale": 0, "routes": {}}
        self.log = []
        self.pages = {}  # (parent, start, limit, descending, fields) -> body
        self.stop = threading.Event()

    def count(self, route):
        with self.lock:
            self.stats["requests"] += 1
            self.stats["routes"][route] = self.stats["routes"].get(route, 0) + 1

    def new_token(self):
        with self.lock:
            self.next_token += 1
            tok = f"tok{self.next_token:04d}{os.urandom(6).hex()}"
            self.tokens[tok] = [self.uid, 0]
            self.stats["logins"] += 1
            return tok


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1.0"
    st = None  # the State, set before serving

    def log_message(self, fmt, *a):
        pass

    def setup(self):
        with self.st.lock:
            self.st.stats["connections"] += 1
        self.tls_failed = False
        sock = self.request
        # Headers and body go out in separate writes; without this the body
        # waits for the client's delayed acknowledgement.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if isinstance(sock, ssl.SSLSocket):
            sock.settimeout(10)
            try:
                sock.do_handshake()
            except (ssl.SSLError, OSError):
                self.tls_failed = True
            sock.settimeout(None)
        super().setup()

    def handle(self):
        if self.tls_failed:
            with self.st.lock:
                self.st.stats["tls_failures"] = self.st.stats.get("tls_failures", 0) + 1
            return
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            pass

    # ---- answering -------------------------------------------------------

    def send(self, code, body, ctype="application/json; charset=utf-8", extra=()):
        if isinstance(body, (dict, list)):
            body = outward_ids(self.st.profile, body)
        data = body if isinstance(body, bytes) else (
            json.dumps(body, separators=(",", ":")).encode() if not isinstance(body, str)
            else body.encode())
        if code in (204, 304):
            data = b""  # these answers never carry a body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def fault(self, route):
        """Answers with the fault set up for route; True when it did."""
        kind = self.st.faults.get(route)
        if kind is None:
            return False
        if kind == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b'{"Items":[')
            self.wfile.flush()
            self.st.stop.wait(60)
            self.close_connection = True
            return True
        if kind == "drop":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "50000")
            self.end_headers()
            self.wfile.write(b'{"Items":[' + b" " * 2000)
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if kind == "huge":
            n = 33 * 1024 * 1024
            head, tail = b'{"Items":[],"TotalRecordCount":0,"Pad":"', b'"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            pad = n - len(head) - len(tail)
            try:
                self.wfile.write(head)
                chunk = b"x" * 65536
                while pad > 0:
                    self.wfile.write(chunk[:min(pad, len(chunk))])
                    pad -= min(pad, len(chunk))
                self.wfile.write(tail)
            except OSError:
                self.close_connection = True
            return True
        if kind.isdigit():
            self.send(int(kind), f"fault {kind}\n", "text/plain")
            return True
        return False

    # ---- authentication ---------------------------------------------------

    def auth_parts(self):
        h = self.headers.get("Authorization", "")
        if not h.startswith("MediaBrowser "):
            return None
        return dict(AUTH_RE.findall(h))

    def client_ok(self, parts):
        return parts is not None and all(parts.get(k) for k in ("Client", "Device", "DeviceId",
                                                                "Version"))

    def authed(self, qi):
        """The signed-in user's id, "" for the API key, or None after a 401."""
        return self.authed_token(self.st.profile.token(self, qi))

    def authed_token(self, tok):
        if tok and self.st.args.api_key and tok == self.st.args.api_key:
            return ""
        with self.st.lock:
            entry = self.st.tokens.get(tok) if tok else None
            if entry is not None:
                limit = self.st.args.token_uses
                if limit and entry[1] >= limit:
                    del self.st.tokens[tok]
                    self.st.stats["stale"] += 1
                    entry = None
                else:
                    entry[1] += 1
            if entry is None:
                self.st.stats["refused"] += 1
        if entry is None:
            self.send(401, "Unauthorized\n", "text/plain")
            return None
        return entry[0]

    # ---- routes -------------------------------------------------------------

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def route(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
        path = u.path
        prof = self.st.profile
        path, q = inward_request(prof, path, q)
        qi = {k.lower(): v for k, v in q.items()}
        raw = self.body() if self.command == "POST" else b""
        with self.st.lock:
            self.st.log.append({"method": self.command, "path": self.path,
                                "host": self.headers.get("Host", ""),
                                "authorization": self.headers.get("Authorization"),
                                "body": raw.decode("utf-8", "replace")})
            del self.st.log[:-500]
        if path.startswith("/_test/"):
            return self.test_route(path, q, raw)
        lib = self.st.lib
        if path == "/System/Info/Public" and self.command == "GET":
            self.st.count("info_public")
            if self.fault("info_public"):
                return
            return self.send(200, {"Id": SERVER_ID, "ServerName": "Stand-in Media",
                                   "Version": prof.version, "ProductName": prof.product,
                                   "LocalAddress": "http://127.0.0.1"})
        if path == "/Users/AuthenticateByName" and self.command == "POST":
            self.st.count("login")
            if self.fault("login"):
                return
            if not self.client_ok(self.auth_parts()):
                return self.send(400, "Authorization header is missing\n", "text/plain")
            try:
                who = json.loads(raw)
            except ValueError:
                return self.send(400, "bad body\n", "text/plain")
            if who.get("Username") != self.st.args.user or who.get("Pw") != self.st.args.password:
                with self.st.lock:
                    self.st.stats["refused"] += 1
                return self.send(401, "Invalid username or password\n", "text/plain")
            tok = self.st.new_token()
            return self.send(200, {"AccessToken": tok, "ServerId": SERVER_ID,
                                   "User": {"Id": self.st.uid, "Name": self.st.args.user}})

        if prof.stream_route and self.command in ("GET", "HEAD") and \
                re.fullmatch(r"/videos/[^/]+/stream", path, re.IGNORECASE):
            return stream_answer(self, path, qi)
        route = {"/System/Info": "info", "/UserViews": "views", "/Items": "items",
                 "/Library/MediaFolders": "views"}.get(path)
        if path == "/UserViews" and not prof.user_views:
            route = None
        if re.fullmatch(r"/Users/[^/]+/Views", path):
            route = "views"
        m = re.fullmatch(r"/Users/([^/]+)/Items/([^/]+)", path)
        p = re.fullmatch(r"/Items/([^/]+)/PlaybackInfo", path)
        if m:
            route = "lookup"
        elif p:
            route = "playback"
        elif route == "items":
            route = "ids" if "Ids" in q else "page"
        if route is None or (self.command == "POST" and route != "playback"):
            return self.send(404, "Not Found\n", "text/plain")
        self.st.count(route)
        uid = self.authed(qi)
        if uid is None:
            return
        refusal = prof.refuse(self, route, qi, uid)
        if refusal:
            return self.send(refusal[0], refusal[1], "text/plain")
        if self.fault(route):
            return
        if route == "info":
            return self.send(200, {"Id": SERVER_ID, "ServerName": "Stand-in Media",
                                   "Version": prof.version, "OperatingSystem": "Linux"})
        if route == "views":
            views = [lib.get(v) for v in lib.views]
            return self.send(200, {"Items": views, "TotalRecordCount": len(views)})
        if route == "lookup":
            if m.group(1) != uid:
                return self.send(403, "Forbidden\n", "text/plain")
            it = lib.get(m.group(2))
            if it is None:
                return self.send(404, "Not Found\n", "text/plain")
            return self.send(200, shaped(it, OPTIONAL_FIELDS))
        fields = set(filter(None, q.get("Fields", "").split(",")))
        if route == "ids":
            found = [lib.get(i) for i in q["Ids"].split(",")]
            found = [shaped(it, fields) for it in found if it]
            return self.send(200, {"Items": found, "TotalRecordCount": len(found)})
        if route == "page":
            try:
                start = int(q.get("StartIndex", "0"))
                limit = int(q["Limit"]) if "Limit" in q else None
            except ValueError:
                return self.send(400, "bad paging\n", "text/plain")
            if q.get("SortBy", "SortName") != "SortName":
                return self.send(400, "unsupported SortBy\n", "text/plain")
            desc = q.get("SortOrder", "Ascending") == "Descending"
            # Pages are made once: a repeated listing then measures the
            # client rather than this server's JSON encoding.
            key = (q.get("ParentId", ""), start, limit, desc, frozenset(fields))
            with self.st.lock:
                body = self.st.pages.get(key)
            if body is None:
                items, total = lib.page(q.get("ParentId", ""), start, limit, desc)
                page = {"Items": [shaped(it, fields) for it in items],
                        "TotalRecordCount": total, "StartIndex": start}
                body = json.dumps(outward_ids(self.st.profile, page),
                                  separators=(",", ":")).encode()
                with self.st.lock:
                    if len(self.st.pages) < 1000:
                        self.st.pages[key] = body
            return self.send(200, body)
        if route == "playback":
            it = lib.get(p.group(1))
            if it is None:
                return self.send(404, "Not Found\n", "text/plain")
            sources = [] if it["IsFolder"] else [media_source(it)]
            return self.send(200, {"MediaSources": sources, "PlaySessionId": guid(self.path)})
        return self.send(404, "Not Found\n", "text/plain")

    def test_route(self, path, q, raw):
        if path == "/_test/stats":
            with self.st.lock:
                return self.send(200, dict(self.st.stats))
        if path == "/_test/log":
            with self.st.lock:
                return self.send(200, list(self.st.log))
        if path == "/_test/echo":
            hdrs = [[k, v] for k, v in self.headers.items()]
            return self.send(200, {"method": self.command, "path": self.path, "headers": hdrs,
                                   "body": raw.decode("utf-8", "replace")},
                             extra=[("X-Echo", "one"), ("X-Echo", "two")])
        if path == "/_test/redirect":
            code = int(q.get("code", "302"))
            self.send_response(code)
            self.send_header("Location", q.get("to", "/_test/echo"))
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"redirect\n")
            return
        if path == "/_test/loop":
            n = int(q.get("n", "0"))
            self.send_response(302)
            self.send_header("Location", f"/_test/loop?n={n + 1}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/_test/status":
            return self.send(int(q.get("code", "200")), q.get("body", ""), "text/plain")
        if path == "/_test/chunked":
            # Several pieces with a pause between them, in chunked encoding.
            pieces = int(q.get("pieces", "4"))
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(pieces):
                piece = f"piece {i};".encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(float(q.get("pause", "0.02")))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/_test/bytes":
            n = int(q.get("n", "0"))
            return self.send(200, b"a" * n, "application/octet-stream")
        if path == "/_test/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            self.st.stop.wait(float(q.get("s", "60")))
            self.close_connection = True
            return
        if path == "/_test/silent":
            # Reads the request and never answers.
            self.st.stop.wait(float(q.get("s", "60")))
            self.close_connection = True
            return
        if path == "/_test/drop":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"y" * 100)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if path == "/_test/raw":
            return self.raw_answer(q)
        return self.send(404, "Not Found\n", "text/plain")

    def raw_answer(self, q):
        """Answers with hand-made bytes: kind "odd" a status line with two
        blanks, "long" a header line of n bytes, "slow" a header line whose n
        value bytes come one every `every` seconds."""
        kind = q.get("kind", "odd")
        body = b"raw body\n"
        if kind == "odd":
            head = b"HTTP/1.1  200 OK\r\nX-Odd: yes\r\n"
        elif kind == "long":
            head = b"HTTP/1.1 200 OK\r\nX-Long: " + b"l" * int(q.get("n", "200000")) + b"\r\n"
        else:
            head = b"HTTP/1.1 200 OK\r\nX-Slow: "
        tail = b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        self.close_connection = True
        try:
            self.wfile.write(head)
            if kind == "slow":
                # The value of X-Slow, byte by byte: the line completes late.
                every = float(q.get("every", "0.2"))
                for _ in range(int(q.get("n", "10"))):
                    self.wfile.flush()
                    if self.st.stop.wait(every):
                        return
                    self.wfile.write(b"s")
                self.wfile.write(b"\r\n")
            self.wfile.write(tail + body)
        except OSError:
            pass


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that vanish mid-answer are part of the tests


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="wonderland")
    ap.add_argument("--api-key", default="")
    ap.add_argument("--big", type=int, default=10000, help="items in the Big folder")
    ap.add_argument("--endless", type=int, default=0,
                    help="sub-folders of every folder in an Endless view (0: no such view)")
    ap.add_argument("--token-uses", type=int, default=0,
                    help="authenticated requests a token serves before it goes stale (0: forever)")
    ap.add_argument("--fault", action="append", default=[],
                    help="KIND:ROUTE with KIND stall, drop, huge or a status code, ROUTE one of "
                         "info_public, login, info, views, page, ids, lookup, playback")
    ap.add_argument("--profile", choices=sorted(PROFILES), default="default",
                    help="behave like one server release where releases differ")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--max-seconds", type=float, default=900)
    args = ap.parse_args()

    Handler.st = State(args)
    srv = QuietServer(("127.0.0.1", args.port), Handler)
    srv.daemon_threads = True
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)

    def watchdog():
        # Standard input closing means the test that started us is gone.
        try:
            sys.stdin.buffer.read()
        except OSError:
            pass
        Handler.st.stop.set()
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    timer = threading.Timer(args.max_seconds, lambda: os._exit(3))
    timer.daemon = True
    timer.start()
    print(f"listening {srv.server_address[1]}", flush=True)
    try:
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
