# SPDX-License-Identifier: MIT
"""What the stand-in answers on each route, as functions of a Request; and
the refusals some releases make before a handler runs (the checks a route
table attaches to an entry).

A handler answers as every release does; where releases differ in what they
answer, the profile's table names a different handler (or attaches a check)
rather than the handler asking which release it is. Authentication, faults,
503s and counting happen before a handler is called (see connection.py).
"""

import json
import re

from .library import OPTIONAL_FIELDS, SERVER_ID, guid, media_source, shaped

SERVER_NAME = "Stand-in Media"


# ---- system and sign-in -----------------------------------------------------------

def info_public(req):
    p = req.profile
    return req.send(200, {"Id": SERVER_ID, "ServerName": SERVER_NAME, "Version": p.version,
                          "ProductName": p.product, "LocalAddress": "http://127.0.0.1"})


def info(req):
    return req.send(200, {"Id": SERVER_ID, "ServerName": SERVER_NAME,
                          "Version": req.profile.version, "OperatingSystem": "Linux"})


def login(req):
    conn, st = req.conn, req.st
    if not conn.client_ok(conn.auth_parts()):
        return req.text(400, "Authorization header is missing\n")
    try:
        who = json.loads(req.body)
    except ValueError:
        return req.text(400, "bad body\n")
    if who.get("Username") != st.args.user or who.get("Pw") != st.args.password:
        st.refused()
        return req.text(401, "Invalid username or password\n")
    if st.args.disabled:
        # Jellyfin refuses a disabled user with a SecurityException, which
        # it answers 403 (inferred from its source).
        st.refused()
        return req.text(403, f"The {st.args.user} account is currently disabled. Please consult "
                             "with your administrator.\n")
    tok = st.new_token(conn.auth_parts().get("DeviceId"))
    return req.send(200, {"AccessToken": tok, "ServerId": SERVER_ID,
                          "User": {"Id": st.uid, "Name": st.args.user}})


# ---- a user's token: whose it is, and its revocation ----------------------------------

def user_record(req):
    return {"Name": req.st.args.user, "ServerId": SERVER_ID, "Id": req.st.uid,
            "HasPassword": bool(req.st.args.password), "Policy": {"IsAdministrator": False}}


def me(req):
    """GET /Users/Me: the token's user; an API key has none (Jellyfin
    answers 400 there)."""
    if not req.uid:
        return req.text(400, "User not found\n")
    return req.send(200, user_record(req))


def user_by_id(req):
    """GET /Users/{userId}, the Emby family's way to read a user: the one
    user, by its id ("Me" is no id there: 404, as for any other)."""
    if req.params["userId"] != req.st.uid:
        return req.text(404, "User not found\n")
    return req.send(200, user_record(req))


def logout(req):
    """POST /Sessions/Logout: the token it came with stops working (the API
    key is no session's and stays)."""
    req.st.revoke(req.token)
    return req.send(204, b"")


# ---- Quick Connect: a device's request, its approval, its token -----------------------
# Every release from 10.8 (EMBY names none of these). The pending requests
# live in the state, each for --quick-connect-seconds; the routes are
# anonymous but for the approval, and answer 401 while Quick Connect is off.

def quick_result(q):
    """A QuickConnectResult as the releases write it."""
    return {"Authenticated": q["uid"] is not None, "Secret": q["secret"], "Code": q["code"],
            "DeviceId": q["device"], "DeviceName": q["device_name"], "AppName": q["app"],
            "AppVersion": q["version"], "DateAdded": q["added"]}


def quick_enabled(req):
    return req.send(200, req.st.quick_on())


def quick_initiate(req):
    """GET (10.8) or POST (10.9 on) /QuickConnect/Initiate: a new request for
    the device and client the Authorization header names."""
    if not req.st.quick_on():
        return req.text(401, "Quick connect is disabled\n")
    parts = req.conn.auth_parts()
    if not req.conn.client_ok(parts):
        return req.text(400, "Authorization header is missing\n")
    return req.send(200, quick_result(req.st.quick_start(parts)))


def quick_connect(req):
    """GET /QuickConnect/Connect?secret=: the request, until it expires."""
    if not req.st.quick_on():
        return req.text(401, "Quick connect is disabled\n")
    q = req.st.quick_find(secret=req.qi.get("secret", ""))
    if q is None:
        return req.text(404, "Unknown secret\n")
    return req.send(200, quick_result(q))


def quick_authorize(req):
    """POST /QuickConnect/Authorize?code=: approves a code as the token's
    user (an API key has none); from 10.9 a userId may name the user, the
    caller's own (the stand-in's one user is no administrator)."""
    if not req.st.quick_on():
        return req.text(401, "Quick connect is disabled\n")
    if not req.uid or req.qi.get("userid", req.uid) != req.uid:
        return req.text(403, "Unknown user id\n")
    if not req.st.quick_approve(req.qi.get("code", ""), req.uid):
        return req.text(404, "Unable to find request with provided code\n")
    return req.send(200, True)


def quick_login(req):
    """POST /Users/AuthenticateWithQuickConnect {"Secret"}: an approved
    request's token, for the device that started it (the request is used
    up); 400 for a request not approved, expired or unknown."""
    if not req.st.quick_on():
        return req.text(401, "Quick connect is disabled\n")
    try:
        secret = json.loads(req.body).get("Secret")
    except (ValueError, AttributeError):
        return req.text(400, "bad body\n")
    q = req.st.quick_take(secret if isinstance(secret, str) else "")
    if q is None:
        return req.text(400, "Quick connect request is not authorized\n")
    tok = req.st.new_token(q["device"])
    return req.send(200, {"AccessToken": tok, "ServerId": SERVER_ID,
                          "User": {"Id": req.st.uid, "Name": req.st.args.user}})


# ---- the library ------------------------------------------------------------------

def views(req):
    lib = req.lib
    found = [lib.get(v) for v in lib.views]
    if req.st.args.no_library and req.uid:
        found = []  # a user without library access (the API key sees all)
    return req.send(200, {"Items": found, "TotalRecordCount": len(found)})


def user_item(req):
    """GET /Users/{userId}/Items/{itemId}: the item, to its own user only."""
    if req.params["userId"] != req.uid:
        return req.text(403, "Forbidden\n")
    it = req.lib.get(req.params["itemId"])
    if it is None:
        return req.text(404, "Not Found\n")
    return req.send(200, shaped(it, OPTIONAL_FIELDS))


def fields_of(req):
    return set(filter(None, req.q.get("Fields", "").split(",")))


def items_by_id(req):
    """GET /Items?Ids=..."""
    found = [req.lib.get(i) for i in req.qi["ids"].split(",")]
    fields = fields_of(req)
    found = [shaped(it, fields) for it in found if it]
    return req.send(200, {"Items": found, "TotalRecordCount": len(found)})


def items_page(req):
    """GET /Items?ParentId=...: one page of a folder, in name order."""
    q, st = req.q, req.st
    try:
        start = int(q.get("StartIndex", "0"))
        limit = int(q["Limit"]) if "Limit" in q else None
    except ValueError:
        return req.text(400, "bad paging\n")
    if q.get("SortBy", "SortName") != "SortName":
        return req.text(400, "unsupported SortBy\n")
    desc = q.get("SortOrder", "Ascending") == "Descending"
    fields = fields_of(req)
    # Pages are made once: a repeated listing then measures the client
    # rather than this server's JSON encoding.
    key = (q.get("ParentId", ""), start, limit, desc, frozenset(fields))
    with st.lock:
        body = st.pages.get(key)
    if body is None:
        items, total = req.lib.page(q.get("ParentId", ""), start, limit, desc)
        page = {"Items": [shaped(it, fields) for it in items],
                "TotalRecordCount": total, "StartIndex": start}
        body = json.dumps(req.profile.outward_ids(page), separators=(",", ":")).encode()
        with st.lock:
            if len(st.pages) < 1000:
                st.pages[key] = body
    return req.send(200, body)


def playback(req):
    it = req.lib.get(req.params["itemId"])
    if it is None:
        return req.text(404, "Not Found\n")
    sources = [] if it["IsFolder"] else [media_source(it)]
    return req.send(200, {"MediaSources": sources, "PlaySessionId": guid(req.target)})


def stream(req):
    """The stream address: the item's bytes. Real servers serve it to
    anyone; the stand-in's table puts it behind a token so that a test sees
    whether the address alone (as a player that sends no header uses it) is
    let in."""
    it = req.lib.get(req.params["itemId"])
    if it is None or it["IsFolder"]:
        return req.text(404, "Not Found\n")
    if req.qi.get("mediasourceid") != it["Id"]:
        return req.text(400, "unknown MediaSourceId\n")
    data = b"\x1a\x45\xdf\xa3 " + it["Id"].encode()
    ranged = byte_range(req.header("Range"), len(data))
    if ranged is None or req.st.args.no_ranges:
        return req.send(200, data, "video/x-matroska", extra=[("Accept-Ranges", "bytes")])
    if ranged is False:
        return req.send(416, "range not satisfiable\n", "text/plain",
                        extra=[("Content-Range", f"bytes */{len(data)}")])
    first, last = ranged
    return req.send(206, data[first:last + 1], "video/x-matroska",
                    extra=[("Accept-Ranges", "bytes"),
                           ("Content-Range", f"bytes {first}-{last}/{len(data)}")])


def byte_range(value, size):
    """The (first, last) bytes a Range header asks of size, None without one
    (or one that is not a single byte range), False when unsatisfiable."""
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", (value or "").strip())
    if not m or not (m.group(1) or m.group(2)):
        return None
    if not m.group(1):
        n = int(m.group(2))
        return (max(size - n, 0), size - 1) if n and size else False
    first = int(m.group(1))
    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
    return (first, last) if first < size and first <= last else False


# ---- refusals before the handler (a route entry's checks) ---------------------------
# Each answers (status, text) when the release refuses the request, else None.

def user_id_for_user_tokens(req):
    """10.8 takes the user of a listing from userId alone: a user token
    without it fails inside the server on a library view, and is a bad
    request on any other folder."""
    if req.uid and "userid" not in req.qi:
        parent = req.lib.get(req.qi.get("parentid", ""))
        if parent and parent.get("Type") == "CollectionFolder":
            return 500, "Object reference not set to an instance of an object.\n"
        return 400, "Error processing request.\n"
    return None


def user_id_required(req):
    if "userid" not in req.qi:
        return 400, "The UserId field is required.\n"
    return None


def user_id_is_callers(req):
    """10.8: a userId naming someone else is refused."""
    if "userid" in req.qi and req.qi["userid"] != req.st.uid:
        return 400, "Error processing request.\n"
    return None


def user_id_for_api_keys(req):
    """An API key has no user of its own: the user's views need userId."""
    if req.uid == "" and "userid" not in req.qi:
        return 400, "Error processing request.\n"
    return None


# ---- search and shelves -----------------------------------------------------------

def search(req):
    """GET /Items?SearchTerm=...: names holding the term in any letter case,
    under ParentId (or anywhere), all the way down with Recursive=true, of
    the IncludeItemTypes asked, up to Limit; ranked as the server does: the
    whole name first, then names that begin with the term, then the rest, by
    name within each."""
    qi = req.qi
    term = qi.get("searchterm", "").lower()
    parent = qi.get("parentid", "")
    if parent and req.lib.get(parent) is None:
        return req.text(400, "Invalid parent id\n")
    try:
        limit = int(qi["limit"]) if "limit" in qi else None
    except ValueError:
        return req.text(400, "bad paging\n")
    kinds = set(filter(None, qi.get("includeitemtypes", "").split(",")))
    recursive = qi.get("recursive", "false").lower() == "true"
    hits = [it for it in req.lib.under(parent, recursive)
            if term in it["Name"].lower() and (not kinds or it["Type"] in kinds)]

    def rank(it):
        name = it["Name"].lower()
        return (0 if name == term else 1 if name.startswith(term) else 2, name)

    hits.sort(key=rank)
    fields = fields_of(req)
    found = [shaped(it, fields) for it in hits[:limit]]
    return req.send(200, {"Items": found, "TotalRecordCount": len(hits)})


def own_shelf(req):
    """A check: refuses a shelf that is not the caller's own (the user in
    the path, else userId, else the token's; an API key has none)."""
    want = req.params.get("userId") or req.qi.get("userid") or req.uid
    if not want:
        return 400, "userId is required\n"
    if want != req.st.uid or (req.uid and want != req.uid):
        return 403, "Forbidden\n"
    return None


def limited(req, items):
    try:
        limit = int(req.qi["limit"]) if "limit" in req.qi else None
    except ValueError:
        limit = None
    return [shaped(it, fields_of(req)) for it in items[:limit]]


def resume(req):
    """Continue watching: where the user left each item, most recent first."""
    lib = req.lib
    out = []
    for iid, ticks in lib.positions:
        it = dict(lib.get(iid))
        run = 72_000_000_000
        it["RunTimeTicks"] = run
        it["UserData"] = {"PlaybackPositionTicks": ticks, "PlayedPercentage": 100 * ticks / run,
                          "Played": False, "IsFavorite": False, "PlayCount": 0}
        out.append(it)
    return req.send(200, {"Items": limited(req, out), "TotalRecordCount": len(out)})


def next_up(req):
    """The next episode of each series under way."""
    eps = req.lib.next_up()
    return req.send(200, {"Items": limited(req, eps), "TotalRecordCount": len(eps)})


def latest(req):
    """What was added last, newest first: a bare array, not a page."""
    lib = req.lib
    return req.send(200, limited(req, [lib.get(i) for i in lib.latest]))
