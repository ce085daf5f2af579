#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stand-in server with real media: a profile for the player tests.

    media_server.py --media FILE [--media FILE...] [--drop-once BYTES] [stand-in options]

Everything standin_server.py serves, plus a "Media" view holding one playable
item per --media file, and the server's stream route for them,
/videos/ID/stream?static=true&MediaSourceId=ID, which answers byte ranges
(206 with Content-Range, 416 beyond the end) and authenticates by the
Authorization header alone, as servers from Jellyfin 12 do: a token in the
query is ignored. Like a reverse proxy (nginx), it refuses with 400 any
request with a folded (continued) header line. Every request is logged with
its range, header and status in /_test/log.

--drop-once BYTES cuts the first stream answer of each file after BYTES bytes
(the connection closes mid-body), for testing that a player reconnects;
--redirect-streams sends stream requests to another origin (localhost).
"""

import os
import re
import socket

import standin_server as base
from standin.connection import Connection
from standin.library import guid
from standin.profiles import HEADER_ONLY, Profile
from standin.routes import ANONYMOUS, Route

RANGE_RE = re.compile(r"bytes=(\d*)-(\d*)")
CHUNK = 64 * 1024
OTHER_TOKEN_HEADERS = ("x-emby-token", "x-mediabrowser-token", "x-emby-authorization")

KINDS = {  # file extension: Jellyfin type, media type, container
    ".mp4": ("Movie", "Video", "mov,mp4,m4a,3gp,3g2,mj2"),
    ".mkv": ("Movie", "Video", "mkv"),
    ".flac": ("Audio", "Audio", "flac"),
}

MEDIA_HELP = """\
media test routes:
  /_test/redrop  the next stream answer of each file is cut again (--drop-once)
  /_test/log     stream requests carry range, folded, status, other_token_headers
                 and, when cut, dropped_after
"""


class Media:
    """The files served, as items of the stand-in library, and how their
    answers are spoilt."""

    def __init__(self):
        self.files = {}   # item id -> path
        self.drop_once = 0
        self.dropped = set()  # ids whose answer was cut already
        self.redirect_streams = False

    def add_to(self, lib, files, titles):
        view = guid("view:media")
        lib.items[view] = {"Id": view, "Name": "Media", "Type": "CollectionFolder",
                           "IsFolder": True, "CollectionType": "movies"}
        lib.views.append(view)
        lib.children[""].append(view)
        lib.children[view] = []
        for path in files:
            name = os.path.basename(path)
            kind, media_type, container = KINDS[os.path.splitext(name)[1]]
            iid = guid("media:" + name)
            lib.items[iid] = {"Id": iid, "Name": titles.get(name, name), "Type": kind,
                              "IsFolder": False, "MediaType": media_type, "ParentId": view,
                              "Container": container, "Size": os.path.getsize(path),
                              "ProductionYear": 2024}
            lib.children[view].append(iid)
            self.files[iid] = path


MEDIA = Media()
# The stream route reads the header's token alone, whatever the profile reads elsewhere.
HEADER_READER = Profile()
HEADER_READER.forms = HEADER_ONLY


def media_stream(req):
    """GET and HEAD /Videos/{itemId}/stream of a media file."""
    conn, entry = req.conn, req.log
    host = req.header("Host") or ""
    if MEDIA.redirect_streams and host.startswith("127.0.0.1:"):
        # Another origin: the same server under another name.
        entry["status"] = 302
        conn.send_response(302)
        conn.send_header("Location", "http://localhost:" + host.split(":", 1)[1] + req.target)
        conn.send_header("Content-Length", "0")
        conn.end_headers()
        return
    # The header alone authenticates, whatever the query carries.
    if req.st.user_of(HEADER_READER.header_token(conn)) is None:
        entry["status"] = 401
        return conn.send(401, "Unauthorized\n", "text/plain")
    path = MEDIA.files.get(req.params["itemId"])
    if path is None:
        entry["status"] = 404
        return conn.send(404, "Not Found\n", "text/plain")
    conn.serve_file(req.params["itemId"], path, entry)


def redrop(conn, q, raw):
    with conn.st.lock:
        MEDIA.dropped.clear()  # the next answer of each file is cut again
    return conn.send(200, {})


class MediaConnection(Connection):
    control = {**Connection.control, "/_test/redrop": redrop}

    def screen(self, entry):
        folded = any("\r" in v or "\n" in v for v in self.headers.values())
        entry.update(range=self.headers.get("Range"), folded=folded, status=None,
                     other_token_headers=[k for k in self.headers.keys()
                                          if k.lower() in OTHER_TOKEN_HEADERS])
        if not folded:
            return False
        entry["status"] = 400
        self.close_connection = True
        self.send(400, "folded header lines are not accepted\n", "text/plain")
        return True

    def serve_file(self, iid, path, entry):
        """The file's bytes, a range of them, or 416; cut once with --drop-once."""
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, 200
        rng = self.headers.get("Range")
        if rng:
            r = RANGE_RE.fullmatch(rng.strip())
            if not r or (not r.group(1) and not r.group(2)):
                entry["status"] = 416
                return self.send(416, "bad range\n", "text/plain",
                                 extra=[("Content-Range", f"bytes */{size}")])
            if r.group(1):
                first = int(r.group(1))
                if r.group(2):
                    last = min(int(r.group(2)), size - 1)
            else:
                first = max(0, size - int(r.group(2)))
            if first >= size or first > last:
                entry["status"] = 416
                return self.send(416, "range not satisfiable\n", "text/plain",
                                 extra=[("Content-Range", f"bytes */{size}")])
            status = 206
        entry["status"] = status
        length = last - first + 1
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(length))
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.end_headers()
        if self.command == "HEAD":
            return
        cut = None
        with self.st.lock:
            if MEDIA.drop_once and iid not in MEDIA.dropped and length > MEDIA.drop_once:
                MEDIA.dropped.add(iid)
                cut = MEDIA.drop_once
                entry["dropped_after"] = cut
        try:
            with open(path, "rb") as f:
                f.seek(first)
                left = length if cut is None else cut
                while left > 0:
                    data = f.read(min(CHUNK, left))
                    if not data:
                        break
                    self.wfile.write(data)
                    left -= len(data)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
            return
        if cut is not None:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def parser():
    # The description without its usage line, which argparse writes itself.
    about = __doc__.split("\n\n")
    ap = base.parser(prog="media_server.py", description="\n\n".join([about[0], *about[2:]]))
    ap.epilog += "\n" + MEDIA_HELP
    media = ap.add_argument_group("media")
    media.add_argument("--media", action="append", default=[], metavar="FILE",
                       help="a file to serve as an item of the Media view (.mp4, .mkv, .flac)")
    media.add_argument("--title", action="append", default=[], metavar="FILE=TITLE",
                       help="the item name of a media file (default: the file's name)")
    media.add_argument("--drop-once", type=int, default=0, metavar="BYTES",
                       help="cut the first stream answer of each file after BYTES bytes "
                            "(default 0: never)")
    media.add_argument("--redirect-streams", action="store_true",
                       help="answer stream requests to 127.0.0.1 with a redirect to localhost")
    return ap


def main():
    ap = parser()
    args = ap.parse_args()
    titles = dict(t.split("=", 1) for t in args.title)
    MEDIA.drop_once = args.drop_once
    MEDIA.redirect_streams = args.redirect_streams

    def prepare(st):
        MEDIA.add_to(st.lib, args.media, titles)
        st.profile.routes = st.profile.routes.with_(
            Route("GET", "/Videos/{itemId}/stream", "stream", media_stream, auth=ANONYMOUS),
            Route("HEAD", "/Videos/{itemId}/stream", "stream", media_stream, auth=ANONYMOUS))

    base.serve(ap, args, MediaConnection, prepare)


if __name__ == "__main__":
    main()
