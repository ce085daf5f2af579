#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stand-in server with real media: a profile for the player tests.

    media_server.py --media FILE [--media FILE...] [--subtitle FILE=SRT...]
                    [--resume FILE=SECONDS...] [--drop-once BYTES] [stand-in options]

Everything standin_server.py serves, plus a "Media" view holding one playable
item per --media file, and the server's stream route for them,
/videos/ID/stream?static=true&MediaSourceId=ID, which answers byte ranges
(206 with Content-Range, 416 beyond the end) and authenticates by the
Authorization header alone, as servers from Jellyfin 12 do: a token in the
query is ignored. Like a reverse proxy (nginx), it refuses with 400 any
request with a folded (continued) header line. Every request is logged with
its range, header and status in /_test/log.

What a player shows beside the picture comes as a real server answers it:
the item's RunTimeTicks (what ffprobe measures of the file), UserData with
the --resume position, ImageTags with the poster at
/Items/ID/Images/Primary (anonymous, as on every release), and in the
playback answer the media source's MediaStreams: the file's own streams and,
first and indexed from 0 as Jellyfin does, each --subtitle file, served at
/Videos/ID/ID/Subtitles/INDEX/Stream.srt (or .vtt, converted) behind the
header as the stream is. A subtitle file's name gives its language and
flags as Jellyfin reads a file beside the media (clip.en.default.srt,
clip.de.forced.srt, .hi or .sdh for hearing impaired); --title names it.

--drop-once BYTES cuts the first stream answer of each file after BYTES bytes
(the connection closes mid-body), for testing that a player reconnects;
--redirect-streams sends stream requests to another origin (localhost).
"""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess

import standin_server as base
from standin.connection import Connection
from standin.library import guid, media_source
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

LANGUAGES = {  # a file name's two-letter code: the server's code and name
    "en": ("eng", "English"), "de": ("ger", "German"), "fr": ("fre", "French"),
    "es": ("spa", "Spanish"), "it": ("ita", "Italian"), "ja": ("jpn", "Japanese"),
}
TICKS = 10_000_000  # a second in the server's ticks of 100 ns
# The poster: a PNG of one grey pixel.
POSTER = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010800000000"
                       "3a7e9b550000000a49444154789c63680000008200814a3a7a4a0000"
                       "000049454e44ae426082")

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
        self.subtitles = {}  # item id -> [(path, MediaStream)] in index order
        self.streams = {}    # item id -> the file's own MediaStreams, as ffprobe reads them
        self.drop_once = 0
        self.dropped = set()  # ids whose answer was cut already
        self.redirect_streams = False

    def add_to(self, lib, files, titles, subtitles=(), resume=None):
        resume = resume or {}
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
            it = {"Id": iid, "Name": titles.get(name, name), "Type": kind,
                  "IsFolder": False, "MediaType": media_type, "ParentId": view,
                  "Container": container, "Size": os.path.getsize(path),
                  "ProductionYear": 2024,
                  "ImageTags": {"Primary": hashlib.md5(b"poster:" + iid.encode()).hexdigest()},
                  "UserData": {"PlaybackPositionTicks": round(resume.get(name, 0) * TICKS),
                               "PlayCount": 0, "IsFavorite": False, "Played": False,
                               "Key": iid}}
            duration, own = probe(path)
            if duration:
                it["RunTimeTicks"] = round(duration * TICKS)
            lib.items[iid] = it
            lib.children[view].append(iid)
            self.files[iid] = path
            mine = [srt for media, srt in subtitles if media == name]
            self.subtitles[iid] = [(srt, subtitle_stream(srt, n, titles))
                                   for n, srt in enumerate(mine)]
            # The file's own streams follow the external ones, as Jellyfin numbers them.
            for n, st in enumerate(own):
                st["Index"] = len(mine) + n
            self.streams[iid] = own

    def source(self, item):
        """The media source of a playback answer, with its streams."""
        iid = item["Id"]
        src = media_source(item)
        if iid in self.files:
            if "RunTimeTicks" in item:
                src["RunTimeTicks"] = item["RunTimeTicks"]
            src["MediaStreams"] = ([st for _, st in self.subtitles[iid]] + self.streams[iid])
        return src


def probe(path):
    """(seconds, MediaStreams) of a file as ffprobe reads it; (None, []) without ffprobe."""
    if not shutil.which("ffprobe"):
        return None, []
    p = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                        "format=duration:stream=codec_type,codec_name:stream_tags=language",
                        "-of", "json", path], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        return None, []
    out = json.loads(p.stdout)
    kinds = {"video": "Video", "audio": "Audio", "subtitle": "Subtitle"}
    streams = []
    for st in out.get("streams", []):
        kind = kinds.get(st.get("codec_type"))
        if not kind:
            continue
        text = kind == "Subtitle" and st.get("codec_name") in ("subrip", "ass", "webvtt", "mov_text")
        ms = {"Codec": st.get("codec_name"), "Type": kind, "IsExternal": False,
              "IsDefault": False, "IsForced": False, "IsHearingImpaired": False,
              "IsTextSubtitleStream": text, "SupportsExternalStream": kind == "Subtitle"}
        lang = st.get("tags", {}).get("language")
        if lang:
            ms["Language"] = lang
        streams.append(ms)
    duration = out.get("format", {}).get("duration")
    return (float(duration) if duration else None), streams


def subtitle_stream(path, index, titles):
    """The MediaStream of an external SubRip file: language and flags from its
    name, as the server reads them (NAME.LANG[.default][.forced][.hi].srt)."""
    name = os.path.basename(path)
    parts = name.lower().split(".")[1:-1]
    code, lang = None, None
    for part in parts:
        if part in LANGUAGES:
            code, lang = LANGUAGES[part]
    flags = {"default": "default" in parts, "forced": "forced" in parts,
             "hi": "hi" in parts or "sdh" in parts}
    words = [lang or "Und"] + [w for w, on in (("Hearing Impaired", flags["hi"]),
                                                  ("Default", flags["default"]),
                                                  ("Forced", flags["forced"])) if on]
    ms = {"Codec": "subrip", "Type": "Subtitle", "Index": index,
          "DisplayTitle": titles.get(name, " - ".join(words + ["SUBRIP", "External"])),
          "IsExternal": True, "IsTextSubtitleStream": True, "SupportsExternalStream": True,
          "IsDefault": flags["default"], "IsForced": flags["forced"],
          "IsHearingImpaired": flags["hi"], "DeliveryUrl": None,
          "Path": "/media/" + name}
    if code:
        ms["Language"] = code
    return ms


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


def media_playback(req):
    """The playback answer, the media source with its streams."""
    it = req.lib.get(req.params["itemId"])
    if it is None:
        return req.text(404, "Not Found\n")
    sources = [] if it["IsFolder"] else [MEDIA.source(it)]
    return req.send(200, {"MediaSources": sources, "PlaySessionId": guid(req.target)})


def srt_as_vtt(data):
    """The server's conversion of SubRip into WebVTT, as far as the tests need it."""
    text = data.decode("utf-8-sig").replace("\r\n", "\n")
    text = re.sub(r"(\d\d:\d\d:\d\d),(\d\d\d)", r"\1.\2", text)
    return ("WEBVTT\n\n" + text).encode()


def media_subtitle(req):
    """GET /Videos/{itemId}/{mediaSourceId}/Subtitles/{index}/Stream.{format}:
    behind the header, as the stream is."""
    conn, entry, p = req.conn, req.log, req.params
    if req.st.user_of(HEADER_READER.header_token(conn)) is None:
        entry["status"] = 401
        return conn.send(401, "Unauthorized\n", "text/plain")
    subs = MEDIA.subtitles.get(p["routeItemId"], [])
    try:
        index = int(p["routeIndex"])
    except ValueError:
        index = -1
    if p["routeMediaSourceId"] != p["routeItemId"] or not 0 <= index < len(subs) or \
            p["routeFormat"] not in ("srt", "vtt"):
        entry["status"] = 404
        return conn.send(404, "Not Found\n", "text/plain")
    with open(subs[index][0], "rb") as f:
        data = f.read()
    entry["status"] = 200
    if p["routeFormat"] == "vtt":
        return conn.send(200, srt_as_vtt(data), "text/vtt")
    return conn.send(200, data, "application/x-subrip")


def media_image(req):
    """GET /Items/{itemId}/Images/Primary: anonymous on every release."""
    it = req.lib.get(req.params["itemId"])
    tag = (it or {}).get("ImageTags", {}).get("Primary")
    req.log["status"] = 200 if tag else 404
    if not tag:
        return req.text(404, "Not Found\n")
    return req.send(200, POSTER, "image/png")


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
                       help="the item name of a media file (default: the file's name), or "
                            "the display title of a subtitle file")
    media.add_argument("--subtitle", action="append", default=[], metavar="FILE=SRT",
                       help="an external SubRip file beside the media file named FILE (its "
                            "base name), in the order given")
    media.add_argument("--resume", action="append", default=[], metavar="FILE=SECONDS",
                       help="the user's resume point in the media file named FILE "
                            "(default 0)")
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
    subtitles = [tuple(t.split("=", 1)) for t in args.subtitle]
    resume = {k: float(v) for k, v in (t.split("=", 1) for t in args.resume)}
    MEDIA.drop_once = args.drop_once
    MEDIA.redirect_streams = args.redirect_streams

    def prepare(st):
        MEDIA.add_to(st.lib, args.media, titles, subtitles, resume)
        routes = st.profile.routes
        st.profile.routes = routes.with_(
            Route("GET", "/Videos/{itemId}/stream", "stream", media_stream, auth=ANONYMOUS),
            Route("HEAD", "/Videos/{itemId}/stream", "stream", media_stream, auth=ANONYMOUS),
            *(r.but(handler=media_playback) for r in routes
              if r.template == "/Items/{itemId}/PlaybackInfo"),
            Route("GET", "/Videos/{routeItemId}/{routeMediaSourceId}/Subtitles/{routeIndex}/"
                  "Stream.{routeFormat}", "subtitle", media_subtitle, auth=ANONYMOUS),
            Route("GET", "/Items/{itemId}/Images/Primary", "image", media_image,
                  auth=ANONYMOUS))

    base.serve(ap, args, MediaConnection, prepare)


if __name__ == "__main__":
    main()
