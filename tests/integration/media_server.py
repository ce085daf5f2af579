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

import argparse
import os
import re
import socket
import sys

import standin_server as base

STREAM_RE = re.compile(r"/videos/([0-9a-f]{32})/stream")
RANGE_RE = re.compile(r"bytes=(\d*)-(\d*)")
CHUNK = 64 * 1024
OTHER_TOKEN_HEADERS = ("x-emby-token", "x-mediabrowser-token", "x-emby-authorization")

KINDS = {  # file extension: Jellyfin type, media type, container
    ".mp4": ("Movie", "Video", "mov,mp4,m4a,3gp,3g2,mj2"),
    ".mkv": ("Movie", "Video", "mkv"),
    ".flac": ("Audio", "Audio", "flac"),
}


class Media:
    """The files served, as items of the stand-in library."""

    def __init__(self, lib, files, titles):
        self.files = {}
        self.view = base.guid("view:media")
        lib.items[self.view] = {"Id": self.view, "Name": "Media", "Type": "CollectionFolder",
                                "IsFolder": True, "CollectionType": "movies"}
        lib.views.append(self.view)
        lib.children[""].append(self.view)
        lib.children[self.view] = []
        for path in files:
            name = os.path.basename(path)
            kind, media_type, container = KINDS[os.path.splitext(name)[1]]
            iid = base.guid("media:" + name)
            lib.items[iid] = {"Id": iid, "Name": titles.get(name, name), "Type": kind,
                              "IsFolder": False, "MediaType": media_type, "ParentId": self.view,
                              "Container": container, "Size": os.path.getsize(path),
                              "ProductionYear": 2024}
            lib.children[self.view].append(iid)
            self.files[iid] = path


class MediaHandler(base.Handler):
    media = None  # the Media, set before serving
    drop_once = 0
    dropped = set()
    redirect_streams = False

    def route(self):
        folded = any("\r" in v or "\n" in v for v in self.headers.values())
        m = STREAM_RE.fullmatch(self.path.split("?", 1)[0])
        if self.path == "/_test/redrop":
            with self.st.lock:
                self.dropped.clear()  # the next answer of each file is cut again
            return self.send(200, {})
        if not folded and not m:
            return super().route()
        entry = {"method": self.command, "path": self.path,
                 "host": self.headers.get("Host", ""),
                 "authorization": self.headers.get("Authorization"),
                 "range": self.headers.get("Range"), "folded": folded, "status": None,
                 "other_token_headers": [k for k in self.headers.keys()
                                         if k.lower() in OTHER_TOKEN_HEADERS]}
        with self.st.lock:
            self.st.log.append(entry)
            del self.st.log[:-500]
        if folded:
            entry["status"] = 400
            self.close_connection = True
            return self.send(400, "folded header lines are not accepted\n", "text/plain")
        self.st.count("stream")
        host = self.headers.get("Host", "")
        if self.redirect_streams and host.startswith("127.0.0.1:"):
            # Another origin: the same server under another name.
            entry["status"] = 302
            self.send_response(302)
            self.send_header("Location", "http://localhost:" + host.split(":", 1)[1] + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        # The header alone authenticates, whatever the query carries.
        if self.authed_token(base.Profile().header_token(self)) is None:
            entry["status"] = 401
            return
        path = self.media.files.get(m.group(1))
        if path is None:
            entry["status"] = 404
            return self.send(404, "Not Found\n", "text/plain")
        self.serve_file(m.group(1), path, entry)

    def serve_file(self, iid, path, entry):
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
            if self.drop_once and iid not in self.dropped and length > self.drop_once:
                self.dropped.add(iid)
                cut = self.drop_once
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


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--media", action="append", default=[])
    ap.add_argument("--title", action="append", default=[],
                    help="FILE=TITLE: the item name of a media file")
    ap.add_argument("--drop-once", type=int, default=0)
    ap.add_argument("--redirect-streams", action="store_true",
                    help="answer stream requests to 127.0.0.1 with a redirect to localhost")
    mine, rest = ap.parse_known_args()
    titles = dict(t.split("=", 1) for t in mine.title)

    # The stand-in builds its state in main(); hook the handler class it
    # serves with so the media items join its library.
    real_state = base.State

    def state_with_media(args):
        st = real_state(args)
        MediaHandler.media = Media(st.lib, mine.media, titles)
        MediaHandler.st = st
        return st

    MediaHandler.drop_once = mine.drop_once
    MediaHandler.redirect_streams = mine.redirect_streams
    base.State = state_with_media
    base.Handler = MediaHandler
    sys.argv = [sys.argv[0], *rest]
    base.main()


if __name__ == "__main__":
    main()
