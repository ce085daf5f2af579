# SPDX-License-Identifier: MIT
"""What one stand-in run holds: the library, the profile, the tokens it
handed out, the faults and 503s switched on, the counters and the request log
the /_test/ routes report. Every member that requests change is guarded by
`lock` (the server answers each connection on a thread of its own)."""

import fnmatch
import os
import secrets
import threading
import time

from .library import Library, guid
from .profiles import PROFILES
from .routes import ANONYMOUS


class State:
    def __init__(self, args):
        self.args = args
        self.lib = Library(args.big, args.endless, args.names)
        self.lock = threading.Lock()
        self.tokens = {}  # token -> [user id, uses, device id]
        self.next_token = 0
        self.uid = guid("user:" + args.user)
        self.profile = PROFILES[args.profile](args.legacy_authorization)
        self.profile.uid = self.uid
        if args.open_streams:
            # As real servers declare it: anyone may fetch a stream.
            routes = self.profile.routes
            open_ = [r.but(auth=ANONYMOUS) for r in routes if r.name == "stream"]
            if open_:
                self.profile.routes = routes.with_(*open_)
        self.faults = {}
        for f in args.fault:
            kind, _, route = f.partition(":")
            self.faults[route] = kind
        self.unavailable = set()  # routes answering 503 now
        self.set_unavailable(args.unavailable)
        self.quick_enabled = args.quick_connect == "on"
        self.quick = {}  # secret -> the pending Quick Connect request
        self.stats = {"connections": 0, "requests": 0, "logins": 0, "refused": 0,
                      "stale": 0, "routes": {}}
        self.log = []
        self.pages = {}  # (parent, start, limit, descending, fields) -> body
        self.stop = threading.Event()

    def count(self, route):
        with self.lock:
            self.stats["requests"] += 1
            self.stats["routes"][route] = self.stats["routes"].get(route, 0) + 1

    def refused(self):
        with self.lock:
            self.stats["refused"] += 1

    # ---- tokens -------------------------------------------------------------------

    def new_token(self, device=None):
        """A token for the user, signed in from device: as every release
        does, the user's other tokens from the same device id end."""
        with self.lock:
            self.next_token += 1
            tok = f"tok{self.next_token:04d}{os.urandom(6).hex()}"
            if device:
                for old in [t for t, e in self.tokens.items() if e[0] == self.uid and e[2] == device]:
                    del self.tokens[old]
            self.tokens[tok] = [self.uid, 0, device]
            self.stats["logins"] += 1
            return tok

    def revoke(self, tok):
        """Ends a token (a sign-out); whether it was live."""
        with self.lock:
            return self.tokens.pop(tok, None) is not None

    def revoke_all(self):
        """Ends every token handed out (as from the dashboard); how many."""
        with self.lock:
            n = len(self.tokens)
            self.tokens.clear()
            return n

    def user_of(self, tok):
        """The user id a token stands for, "" for the API key, or None (counted
        as refused) for no token, an unknown one or one used up."""
        if tok and self.args.api_key and tok == self.args.api_key:
            return ""
        with self.lock:
            entry = self.tokens.get(tok) if tok else None
            if entry is not None:
                limit = self.args.token_uses
                if limit and entry[1] >= limit:
                    del self.tokens[tok]
                    self.stats["stale"] += 1
                    entry = None
                else:
                    entry[1] += 1
            if entry is None:
                self.stats["refused"] += 1
                return None
            return entry[0]

    # ---- Quick Connect ----------------------------------------------------------------

    def quick_on(self):
        with self.lock:
            return self.quick_enabled

    def set_quick(self, on):
        """Turns Quick Connect on or off, as the dashboard would; off ends the
        pending requests."""
        with self.lock:
            self.quick_enabled = on
            if not on:
                self.quick.clear()

    def _quick_purge(self):
        now = time.monotonic()
        for s in [s for s, q in self.quick.items() if q["expires"] <= now]:
            del self.quick[s]

    def quick_start(self, parts):
        """A new pending request for the client and device of the header's
        parts: a random secret and a six-digit code no other pending one has."""
        with self.lock:
            self._quick_purge()
            codes = {q["code"] for q in self.quick.values()}
            code = f"{secrets.randbelow(1000000):06d}"
            while code in codes:
                code = f"{secrets.randbelow(1000000):06d}"
            q = {"secret": secrets.token_hex(32), "code": code, "uid": None,
                 "device": parts.get("DeviceId"), "device_name": parts.get("Device"),
                 "app": parts.get("Client"), "version": parts.get("Version"),
                 "added": time.strftime("%Y-%m-%dT%H:%M:%S.0000000Z", time.gmtime()),
                 "expires": time.monotonic() + self.args.quick_connect_seconds}
            self.quick[q["secret"]] = q
            return dict(q)

    def quick_find(self, secret):
        """A copy of the live request of this secret, or None."""
        with self.lock:
            self._quick_purge()
            q = self.quick.get(secret)
            return dict(q) if q else None

    def quick_approve(self, code, uid):
        """Approves the live request of this code for the user; whether there
        was one."""
        with self.lock:
            self._quick_purge()
            for q in self.quick.values():
                if q["code"] == code:
                    q["uid"] = uid
                    return True
            return False

    def quick_take(self, secret):
        """The approved live request of this secret, used up; else None."""
        with self.lock:
            self._quick_purge()
            q = self.quick.get(secret)
            if q is None or q["uid"] is None:
                return None
            del self.quick[secret]
            return q

    # ---- 503 ----------------------------------------------------------------------

    def unavailable_candidates(self):
        return [r for r in self.profile.routes if self.profile.may_be_unavailable(r)]

    def set_unavailable(self, patterns):
        """Makes the routes matching patterns (globs over a route's name or its
        "METHOD /template") answer 503, in place of those before; raises
        ValueError for a pattern that matches no route the release may make
        unavailable."""
        chosen = set()
        candidates = self.unavailable_candidates()
        for pat in patterns:
            hit = {r for r in candidates
                   if fnmatch.fnmatchcase(r.name, pat) or fnmatch.fnmatchcase(r.operation, pat)}
            if not hit:
                raise ValueError(f"{pat!r} matches no route that profile {self.profile.name} "
                                 "declares 503 on")
            chosen |= hit
        with self.lock:
            self.unavailable = chosen

    def is_unavailable(self, route):
        with self.lock:
            return route in self.unavailable
