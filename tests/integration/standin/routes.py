# SPDX-License-Identifier: MIT
"""Route tables: which operations one server release serves, and how.

A Route is one entry: the method and path template as the release's own API
description writes them ("GET /Users/{userId}/Items/{itemId}"), the name that
counts it and that --fault and --unavailable use, the handler, whether a token
is needed, and the release's quirks on that route as data (refusals checked
before the handler runs). A RouteTable is a release's whole list; the next
release's table is the previous one with entries added, replaced or dropped,
so a route that differs between releases is one entry in each table that
differs, never a condition inside a handler.

Matching is case-insensitive on the path, as the real servers' routing is,
and the most specific entry wins whatever the table's order: one keyed on a
query parameter before one that is not, then a literal segment before a
parameter (/Users/{userId}/Items/Resume before /Users/{userId}/Items/{itemId}).
A HEAD request is served by a GET entry unless the table has a HEAD one (the
answer then carries no body). Nothing here speaks HTTP: a Request carries
what a handler needs and answers through the connection's send().
"""

import re

ANONYMOUS = "anonymous"  # no token looked at
TOKEN = "token"          # a user's token or the API key, in a form the release reads

PARAM_RE = re.compile(r"\{(\w+)\}")


def template_regex(template):
    """The path template as a regular expression: {name} matches one segment
    or, inside one ("stream.{container}"), the rest of it."""
    out, at = [], 0
    for m in PARAM_RE.finditer(template):
        out.append(re.escape(template[at:m.start()]))
        out.append(f"(?P<{m.group(1)}>[^/]+)")
        at = m.end()
    out.append(re.escape(template[at:]))
    return re.compile("".join(out), re.IGNORECASE)


class Route:
    """One operation of one release.

    when: a query parameter (lower case) that must be present for this entry
    to take the request, so that "GET /Items" can be a listing, a look-up by
    Ids or a search (entries keyed on parameters are tried in table order).
    checks: functions of the Request, run after authentication, each
    answering (status, text) when the release refuses the request there.
    hidden: served although the release's description does not declare it
    (a compatibility route)."""

    __slots__ = ("method", "template", "name", "handler", "auth", "when", "checks", "hidden",
                 "regex")

    def __init__(self, method, template, name, handler, auth=TOKEN, when=None, checks=(),
                 hidden=False):
        self.method = method
        self.template = template
        self.name = name
        self.handler = handler
        self.auth = auth
        self.when = when
        self.checks = tuple(checks)
        self.hidden = hidden
        self.regex = template_regex(template)

    @property
    def operation(self):
        """The key of this operation in the release's description."""
        return f"{self.method} {self.template}"

    @property
    def key(self):
        return (self.method, self.template.lower(), self.when)

    @property
    def rank(self):
        """Sorts the more specific entry first."""
        return (self.when is None, [PARAM_RE.search(seg) is not None
                                    for seg in self.template.split("/")])

    def but(self, **changes):
        """A copy with some attributes changed: the same route in a later release."""
        kw = {k: getattr(self, k) for k in ("method", "template", "name", "handler", "auth",
                                           "when", "checks", "hidden")}
        kw.update(changes)
        return Route(**kw)

    def __repr__(self):
        return f"Route({self.operation!r}, {self.name!r})"


class RouteTable:
    """A release's routes, in the order they are tried."""

    def __init__(self, routes):
        self.routes = []
        for r in routes:
            if any(o.key == r.key for o in self.routes):
                raise ValueError(f"{r.operation} twice in one table")
            self.routes.append(r)
        self.tried = sorted(self.routes, key=lambda r: r.rank)

    def __iter__(self):
        return iter(self.routes)

    def with_(self, *routes):
        """This table with routes added, or put in place of the entries with
        their method, template and `when`."""
        new = list(self.routes)
        for r in routes:
            at = next((i for i, o in enumerate(new) if o.key == r.key), None)
            if at is None:
                new.append(r)
            else:
                new[at] = r
        return RouteTable(new)

    def without(self, *operations):
        """This table without the entries of the given "METHOD /template"s."""
        gone = {op.lower() for op in operations}
        unknown = gone - {r.operation.lower() for r in self.routes}
        if unknown:
            raise ValueError(f"not in the table: {sorted(unknown)}")
        return RouteTable(r for r in self.routes if r.operation.lower() not in gone)

    def only(self, *operations):
        """This table with the entries of the given "METHOD /template"s alone."""
        keep = {op.lower() for op in operations}
        unknown = keep - {r.operation.lower() for r in self.routes}
        if unknown:
            raise ValueError(f"not in the table: {sorted(unknown)}")
        return RouteTable(r for r in self.routes if r.operation.lower() in keep)

    def get(self, operation, when=None):
        for r in self.routes:
            if r.operation.lower() == operation.lower() and r.when == when:
                return r
        raise KeyError(operation)

    def match(self, method, path, qi):
        """(route, path parameters) for a request, or None."""
        for want in (method, "GET") if method == "HEAD" else (method,):
            for r in self.tried:
                if r.method != want or (r.when and r.when not in qi):
                    continue
                m = r.regex.fullmatch(path)
                if m:
                    return r, m.groupdict()
        return None

    def names(self):
        return sorted({r.name for r in self.routes})


class Request:
    """What a handler sees of one request, past routing.

    q holds the query as sent (ids made the library's own), qi the same with
    lower-cased names (the server matches names case-insensitively), params
    the path template's values. uid is the signed-in user's id, "" for the
    API key, None on an anonymous route; token is the token it came with.
    log is the request's entry in the log, which a handler may add to."""

    def __init__(self, conn, route, params, q, qi, body, log):
        self.conn = conn
        self.st = conn.st
        self.lib = conn.st.lib
        self.profile = conn.st.profile
        self.method = conn.command
        self.target = conn.path  # path and query exactly as sent
        self.route = route
        self.params = params
        self.q = q
        self.qi = qi
        self.body = body
        self.log = log
        self.uid = None
        self.token = None

    def header(self, name):
        return self.conn.headers.get(name)

    def send(self, code, body, ctype="application/json; charset=utf-8", extra=()):
        return self.conn.send(code, body, ctype, extra)

    def text(self, code, text):
        return self.conn.send(code, text, "text/plain")
