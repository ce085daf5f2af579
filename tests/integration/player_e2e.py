#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Real players against the stand-in's media profile (media_server.py).

    player_e2e.py --lcjelly PATH CASE

Media files are made with ffmpeg in a temporary directory: an MP4 whose index
(moov) sits at the end, so the player must seek to it; a Matroska file; a
FLAC file; a few seconds each. What ffprobe decodes from the local file is
the reference. Each case checks, for the player it drives, that it decoded
the same frames and samples over HTTP, that every request the server saw
carried the Authorization header and no token in any other form, and that
no player's argument list or environment held the token. The subtitles case
serves a Matroska file with a subtitle track of its own and two SubRip files
beside it (one default, one forced) and reads mpv's track list over its JSON
IPC. Every process runs under a time limit. Exit status 0 when the case
passed.
"""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

from e2e_cases import Failure, check, run_case

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "wonderland"
LIMIT = 40  # seconds for any one process
TITLE = 'Clip "One", with commas'  # the MP4's item name: quotes and commas on purpose
TOKEN_PARAMS = re.compile(r"[?&](api_key|apikey)=", re.I)


def run(cmd, limit=LIMIT, **kw):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=limit, **kw)
    except subprocess.TimeoutExpired:
        raise Failure(f"{cmd[0]} did not end within {limit} s")


def need(*tools):
    for t in tools:
        check(shutil.which(t), f"{t} is not installed (scripts/setup.sh installs it)")


# ---- the media -----------------------------------------------------------------

MEDIA = {
    "clip.mp4": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
                 "-c:v", "mpeg4", "-q:v", "1", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                 "-shortest"],
    "clip.mkv": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24:duration=4",
                 "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=4",
                 "-c:v", "mpeg4", "-b:v", "2M", "-g", "24", "-c:a", "flac"],
    "clip.flac": ["-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=4",
                  "-c:a", "flac"],
}
DURATION = 4.0
RESUME = 2.5  # the resume point the server keeps, in seconds


def make_media(tmp):
    need("ffmpeg", "ffprobe")
    paths = {}
    for name, args in MEDIA.items():
        path = os.path.join(tmp, name)
        p = run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args, path])
        check(p.returncode == 0, f"ffmpeg could not make {name}: {p.stderr}")
        paths[name] = path
    # The MP4 muxer writes the index last unless told otherwise: make sure.
    with open(paths["clip.mp4"], "rb") as f:
        data = f.read()
    check(data.rfind(b"moov") > len(data) // 2, "the MP4's index is not at its end")
    return paths


def probe_frames(target, *pre):
    """(media type, pts seconds, samples, sample rate) of every frame ffprobe decodes."""
    p = run(["ffprobe", "-v", "error", *pre, "-show_entries",
             "frame=stream_index,media_type,pts_time,nb_samples:stream=index,sample_rate",
             "-of", "json", target])
    check(p.returncode == 0, f"ffprobe {target}: {p.stderr[-2000:]}")
    out = json.loads(p.stdout)
    rate = {s["index"]: int(s.get("sample_rate", 0)) for s in out.get("streams", [])}
    return [(f["media_type"], float(f.get("pts_time", "nan")), int(f.get("nb_samples", 0)),
             rate.get(f["stream_index"], 0)) for f in out.get("frames", [])]


def counts(frames):
    """{"video frames", "audio frames", "samples"} of a frame list."""
    return {"video frames": sum(1 for f in frames if f[0] == "video"),
            "audio frames": sum(1 for f in frames if f[0] == "audio"),
            "samples": sum(f[2] for f in frames if f[0] == "audio")}


# ---- the server ----------------------------------------------------------------

class Server:
    def __init__(self, media, *args):
        cmd = [sys.executable, os.path.join(HERE, "media_server.py"), "--max-seconds", "240",
               "--exit-with-stdin"]
        for name, path in media.items():
            cmd += ["--media", path]
        cmd += ["--title", f"clip.mp4={TITLE}", *args]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening (\d+)", line)
        if not m:
            self.stop()
            raise Failure(f"media server did not start: {line!r}")
        self.port = int(m.group(1))
        self.url = f"http://127.0.0.1:{self.port}"

    def get(self, path):
        import urllib.request
        with urllib.request.urlopen(self.url + path, timeout=10) as f:
            return json.loads(f.read())

    def stream_log(self, since=0):
        """The stream requests logged after the first `since` log entries."""
        return [e for e in self.get("/_test/log")[since:] if "/videos/" in e["path"]]

    def subtitle_log(self, since=0):
        """The subtitle requests logged after the first `since` log entries."""
        return [e for e in self.get("/_test/log")[since:] if "/Subtitles/" in e["path"]]

    def log_size(self):
        return len(self.get("/_test/log"))

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (subprocess.TimeoutExpired, OSError):
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def token_of(header):
    m = re.search(r'Token="([^"]+)"', header or "")
    return m.group(1) if m else None


def check_requests(entries, what):
    """Every stream request carried a good header, no token elsewhere; the tokens used."""
    check(entries, f"{what}: the server saw no stream request")
    tokens = set()
    for e in entries:
        check(not e["folded"], f"{what}: folded header lines: {e}")
        check(e["status"] in (200, 206), f"{what}: answered {e['status']}: {e['path']}")
        check(e["authorization"] and e["authorization"].startswith("MediaBrowser "),
              f"{what}: a request without the header: {e}")
        check(not TOKEN_PARAMS.search(e["path"]), f"{what}: a token in the address: {e['path']}")
        check(not e["other_token_headers"], f"{what}: another token header: {e}")
        tokens.add(token_of(e["authorization"]))
    check(None not in tokens, f"{what}: a header without a token")
    return tokens


class Case:
    def __init__(self, lcjelly, tmp):
        self.lcjelly = lcjelly
        self.tmp = tmp
        self.media = make_media(tmp)
        self.pwfile = os.path.join(tmp, "pw")
        fd = os.open(self.pwfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(PASSWORD + "\n")
        self.xdg = os.path.join(tmp, "xdg")
        os.mkdir(self.xdg, 0o700)
        # XDG_CONFIG_HOME: no saved login of the real home is ever read.
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.xdg, SDL_AUDIODRIVER="dummy",
                        SDL_VIDEODRIVER="dummy", XDG_CONFIG_HOME=os.path.join(tmp, "config"))
        self.header_dir = os.path.join(self.xdg, "lcjelly")

    def login(self, srv):
        return ["--server", srv.url, "--user", "alice", "--password-file", self.pwfile]

    def lcjelly_run(self, *args, expect=0, limit=LIMIT):
        p = run([self.lcjelly, *args], limit=limit, env=self.env)
        if expect is not None and p.returncode != expect:
            raise Failure(f"lcjelly {' '.join(args)}: exit {p.returncode}, wanted {expect}\n"
                          f"stdout: {p.stdout[-2000:]}\nstderr: {p.stderr[-2000:]}")
        return p

    def items(self, srv):
        """{file name: item id} of the media view."""
        views = json.loads(self.lcjelly_run("ls", "--json", *self.login(srv)).stdout)["items"]
        media = [v["id"] for v in views if v["name"] == "Media"][0]
        listing = json.loads(self.lcjelly_run("ls", "--json", media, *self.login(srv)).stdout)
        by_name = {it["name"]: it["id"] for it in listing["items"]}
        return {"clip.mp4": by_name[TITLE], "clip.mkv": by_name["clip.mkv"],
                "clip.flac": by_name["clip.flac"]}

    def shim(self, name, then):
        """A player stand-in (--player PATH) that records its argument list,
        environment and the modes of the file it was given, then runs `then`."""
        rec = os.path.join(self.tmp, name + ".rec")
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(f"""#!/bin/sh
rec={rec}
: > "$rec"
for a in "$@"; do printf 'arg %s\\n' "$a" >> "$rec"; done
env | sed 's/^/env /' >> "$rec"
for a in "$@"; do
  case "$a" in
    --include=*) file=${{a#--include=}} ;;
    *.ffconcat) file=$a ;;
  esac
done
if [ -n "$file" ]; then
  printf 'file %s %s\\n' "$(stat -c %a "$file")" "$file" >> "$rec"
  printf 'dir %s\\n' "$(stat -c %a "$(dirname "$file")")" >> "$rec"
fi
{then}
""")
        os.chmod(path, 0o700)
        return path, rec

    def recorded(self, rec):
        with open(rec) as f:
            lines = f.read().splitlines()
        out = {"arg": [], "env": [], "file": None, "dir": None}
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind in ("arg", "env"):
                out[kind].append(rest)
            elif kind in ("file", "dir"):
                out[kind] = rest
        return out

    def check_private(self, r, tokens, what):
        """The recorded player got no token in its arguments or environment, and
        its header file was private and is gone now."""
        for t in tokens:
            check(not any(t in a for a in r["arg"]), f"{what}: the token in the arguments {r['arg']}")
            check(not any(t in e for e in r["env"]), f"{what}: the token in the environment")
        check(r["file"], f"{what}: the player was given no header file: {r['arg']}")
        mode, path = r["file"].split(" ", 1)
        check(mode == "600", f"{what}: header file mode {mode}")
        check(r["dir"] == "700", f"{what}: header directory mode {r['dir']}")
        check(os.path.dirname(path) == self.header_dir, f"{what}: header file in {path}")
        check(not os.path.exists(path), f"{what}: {path} left behind")


# ---- mpv through lcjelly play ----------------------------------------------------

MPV_QUIET = ["--no-config", "--vo=null", "--ao=null", "--untimed", "--ao-null-untimed",
             "--vf=lavfi=[showinfo]", "--af=lavfi=[ashowinfo]", "--really-quiet"]
SHOWINFO = re.compile(r"Parsed_showinfo_\d+: n: *\d+ pts: *-?\d+ pts_time:(-?[\d.]+)")
ASHOWINFO = re.compile(r"Parsed_ashowinfo_\d+: n:\d+ pts:-?\d+ pts_time:(-?[\d.]+) .*"
                       r"rate:(\d+) nb_samples:(\d+)")


def mpv_frames(log):
    """The frames mpv's showinfo filters saw, as probe_frames gives them."""
    frames = []
    with open(log, errors="replace") as f:
        for line in f:
            if m := SHOWINFO.search(line):
                frames.append(("video", float(m.group(1)), 0, 0))
            elif m := ASHOWINFO.search(line):
                frames.append(("audio", float(m.group(1)), int(m.group(3)), int(m.group(2))))
    return frames


def play_mpv(c, srv, iid, shim, *extra):
    """lcjelly play through the recording shim; (mpv's frames, its log, the requests)."""
    log = os.path.join(c.tmp, "mpv.log")
    if os.path.exists(log):
        os.unlink(log)
    since = srv.log_size()
    c.lcjelly_run("play", "--player", shim, iid, *c.login(srv), "--", *MPV_QUIET,
                  f"--log-file={log}", *extra)
    return mpv_frames(log), log, srv.stream_log(since)


def case_mpv(c):
    need("mpv")
    shim, rec = c.shim("mpv-recorded", 'exec mpv "$@"')
    with Server(c.media) as srv:
        ids = c.items(srv)
        report = {}
        for name, path in c.media.items():
            local = probe_frames(path)
            frames, log, entries = play_mpv(c, srv, ids[name], shim)
            got, want = counts(frames), counts(local)
            # mpv hands audio to its filters in frames of its own size; the
            # samples and the video frames are what must match.
            check(got["video frames"] == want["video frames"] and got["samples"] == want["samples"],
                  f"mpv {name}: decoded {got}, the local file has {want}")
            tokens = check_requests(entries, f"mpv {name}")
            c.check_private(c.recorded(rec), tokens, f"mpv {name}")
            r = c.recorded(rec)
            check(r["arg"][-1].startswith(srv.url + "/videos/") and r["arg"][-2] == "--",
                  f"mpv {name}: address not last: {r['arg']}")
            if name == "clip.mp4":
                # The index at the end: mpv must have asked for it with a range.
                size = os.path.getsize(path)
                starts = [int(re.match(r"bytes=(\d+)-", e["range"]).group(1))
                          for e in entries if e["range"]]
                check(any(s > size // 2 for s in starts), f"no seek to the MP4's index: {entries}")
                with open(log, errors="replace") as f:
                    text = f.read()
                check(f"force-media-title' = '{TITLE}'" in text, "the media title did not arrive")
            report[name] = got
        print("mpv decoded:", json.dumps(report))

        # Seeking past the middle: the video frames from the first one shown
        # on are the local file's from there, and the audio runs without a
        # gap from where it starts (mpv cuts it at the seek point, inside a
        # frame) to the local file's last sample.
        for name, path in c.media.items():
            frames, _, entries = play_mpv(c, srv, ids[name], shim, "--start=80%")
            local = probe_frames(path)
            seen = {}
            for kind in ("video", "audio"):
                mine = [f for f in frames if f[0] == kind]
                theirs = [f for f in local if f[0] == kind]
                check(bool(mine) == bool(theirs), f"mpv {name} seek: {kind} {len(mine)}")
                if not mine:
                    continue
                first = min(f[1] for f in mine)
                check(first >= DURATION / 2, f"mpv {name}: the {kind} seek landed at {first} s")
                if kind == "video":
                    want = sum(1 for f in theirs if f[1] >= first - 1e-6)
                    got = len(mine)
                else:
                    last = max(theirs, key=lambda f: f[1])
                    want = round(last[1] * last[3]) + last[2]
                    got = round(first * mine[0][3]) + sum(f[2] for f in mine)
                check(abs(got - want) <= 1, f"mpv {name} {kind} from {first} s: {got}, want {want}")
                seen[kind] = {"from": first, "frames" if kind == "video" else "samples":
                              len(mine) if kind == "video" else sum(f[2] for f in mine)}
            check_requests(entries, f"mpv {name} seek")
            print(f"mpv {name} after --start=80%:", json.dumps(seen))

    # A connection cut mid-body: mpv resumes it with a range request that
    # carries the header, and loses nothing.
    with Server(c.media, "--drop-once", "30000") as srv:
        iid = c.items(srv)["clip.mkv"]
        frames, _, entries = play_mpv(c, srv, iid, shim)
        got, want = counts(frames), counts(probe_frames(c.media["clip.mkv"]))
        check(got["video frames"] == want["video frames"] and got["samples"] == want["samples"],
              f"mpv clip.mkv after a drop: decoded {got}, the local file has {want}")
        check(any(e.get("dropped_after") for e in entries) and len(entries) >= 2,
              f"mpv: the connection was not dropped and resumed: {entries}")
        check_requests(entries, "mpv after a drop")


# ---- subtitles, resume point and poster through lcjelly play -------------------------

# SubRip files beside the media, named as Jellyfin reads them (language, flags).
SUBTITLES = {
    "film.en.default.srt": "1\n00:00:00,500 --> 00:00:01,900\nBefore the resume point\n\n"
                           "2\n00:00:02,000 --> 00:00:03,900\nAt the resume point\n",
    "film.de.forced.srt": "1\n00:00:02,000 --> 00:00:03,900\nSchild an der Wand\n",
    "plain.en.srt": "1\n00:00:00,500 --> 00:00:03,900\nAn English line\n",
    "plain.fr.srt": "1\n00:00:00,500 --> 00:00:03,900\nUne ligne\n",
}
API_KEY = "K3y-for-tests"  # one of the keys the stand-in's --help names
# A forced track's title from a server that puts a line break in it.
FORCED_TITLE = "Deutsch\nerzwungen"


def make_subtitled(tmp):
    """film.mkv and plain.mkv: the Matroska clip with a subtitle track of its own,
    flagged default, so that the file's choice and the server's differ."""
    own = os.path.join(tmp, "own.srt")
    with open(own, "w") as f:
        f.write("1\n00:00:00,200 --> 00:00:03,900\nPiste du fichier\n")
    paths = {}
    for name in ("film.mkv", "plain.mkv"):
        paths[name] = os.path.join(tmp, name)
        p = run(["ffmpeg", "-nostdin", "-v", "error", "-y", *MEDIA["clip.mkv"][:8], "-i", own,
                 "-map", "0", "-map", "1", "-map", "2", *MEDIA["clip.mkv"][8:], "-c:s", "srt",
                 "-metadata:s:s:0", "language=fre", "-disposition:s:0", "default",
                 "-t", str(DURATION), paths[name]])
        check(p.returncode == 0, f"ffmpeg could not make {name}: {p.stderr}")
    for name, text in SUBTITLES.items():
        paths[name] = os.path.join(tmp, name)
        with open(paths[name], "w") as f:
            f.write(text)
    return paths


class Mpv:
    """lcjelly play with mpv, paused, driven over its JSON IPC: mpv's own
    account of its tracks, position and subtitle text."""

    def __init__(self, c, srv, iid, *flags, shim):
        self.sock = os.path.join(c.tmp, "mpv.sock")
        if os.path.exists(self.sock):
            os.unlink(self.sock)
        self.proc = subprocess.Popen(
            [c.lcjelly, "play", "--player", shim, *flags, iid, *c.login(srv), "--", "--no-config",
             "--vo=null", "--ao=null", "--pause", "--input-ipc-server=" + self.sock],
            env=c.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.conn = None
        try:
            wait_for(lambda: os.path.exists(self.sock) or self.proc.poll() is not None,
                     "mpv's IPC socket")
            if self.proc.poll() is not None:
                raise Failure(f"lcjelly play ended: {self.proc.communicate()}")
            self.conn = socket.socket(socket.AF_UNIX)
            self.conn.settimeout(LIMIT)
            self.conn.connect(self.sock)
            self.io = self.conn.makefile("rwb")
            self.next_id = 0
            wait_for(lambda: self.get("time-pos") is not None and self.get("seeking") is False
                     and self.get("track-list"), "mpv to load the file")
        except BaseException:
            self.close()
            raise

    def command(self, *args):
        self.next_id += 1
        self.io.write((json.dumps({"command": list(args), "request_id": self.next_id}) + "\n").encode())
        self.io.flush()
        while True:
            line = self.io.readline()
            check(line, "mpv closed its IPC connection")
            answer = json.loads(line)
            if answer.get("request_id") == self.next_id:
                return answer

    def get(self, prop):
        answer = self.command("get_property", prop)
        return answer.get("data") if answer.get("error") == "success" else None

    def subs(self):
        return [t for t in self.get("track-list") if t["type"] == "sub"]

    def close(self):
        """Quits mpv; lcjelly's exit status and what it wrote."""
        try:
            if self.conn:
                try:
                    self.command("quit")
                except (OSError, ValueError, Failure):
                    pass
                self.conn.close()
            out, err = self.proc.communicate(timeout=LIMIT)
            return self.proc.returncode, out, err
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


def case_subtitles(c):
    need("mpv", "ffmpeg")
    media = make_subtitled(c.tmp)
    shim, rec = c.shim("mpv-recorded", 'exec mpv "$@"')
    with Server({"film.mkv": media["film.mkv"], "plain.mkv": media["plain.mkv"]},
                "--subtitle", f"film.mkv={media['film.en.default.srt']}",
                "--subtitle", f"film.mkv={media['film.de.forced.srt']}",
                "--subtitle", f"plain.mkv={media['plain.en.srt']}",
                "--subtitle", f"plain.mkv={media['plain.fr.srt']}",
                "--title", f"film.de.forced.srt={FORCED_TITLE}",
                "--resume", f"film.mkv={RESUME}", "--api-key", API_KEY) as srv:
        views = json.loads(c.lcjelly_run("ls", "--json", *c.login(srv)).stdout)["items"]
        view = [v["id"] for v in views if v["name"] == "Media"][0]
        listing = json.loads(c.lcjelly_run("ls", "--json", view, *c.login(srv)).stdout)["items"]
        ids = {it["name"]: it["id"] for it in listing}
        film, plain = ids["film.mkv"], ids["plain.mkv"]

        # What stream tells: the details answer, the stream answer's members first.
        answer = stream_answer(c, srv, film)
        check(list(answer)[-4:] == ["duration", "resume", "image", "subtitles"], list(answer))
        check(abs(answer["duration"] - DURATION) < 0.1 and answer["resume"] == RESUME, answer)
        subs = answer["subtitles"]
        check([(t["language"], t["default"], t["forced"]) for t in subs]
              == [("eng", True, False), ("ger", False, True)], subs)
        check(subs[1]["title"] == FORCED_TITLE, subs)
        shown = c.lcjelly_run("stream", film, *c.login(srv)).stdout
        check("Resume:     0:00:02 (2.5 s)\n" in shown and shown.count("\nSubtitle:   ") == 2, shown)
        check("Deutsch\\x0Aerzwungen (ger, srt, forced): " in shown, shown)
        # The poster needs no token and no header.
        import urllib.request
        check(TOKEN_PARAMS.search(answer["image"]) is None, answer["image"])
        with urllib.request.urlopen(answer["image"], timeout=10) as f:
            check(f.status == 200 and f.read(8) == b"\x89PNG\r\n\x1a\n", "no poster")

        # --dry-run shows the subtitle lines, masked.
        token = token_of(answer["headers"]["Authorization"])
        plan = c.lcjelly_run("play", "--dry-run", "--resume", film, *c.login(srv)).stdout
        check(token not in plan and plan.count("\n  sub-files-append=%") == 2, plan)
        check(" --start=2.5 -- " in plan, plan)
        # An API key has no user, and so no resume point: from the start.
        keyfile = os.path.join(c.tmp, "key")
        fd = os.open(keyfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(API_KEY + "\n")
        p = c.lcjelly_run("play", "--dry-run", "--resume", film, "--server", srv.url,
                          "--api-key-file", keyfile)
        check("--start" not in p.stdout and API_KEY not in p.stdout, p.stdout)
        check("an API key) has no resume point; playing from the start" in p.stderr, p.stderr)

        # mpv through lcjelly play --resume: at the resume point, both files
        # loaded with the server's titles and languages, the default one
        # selected over the file's own default track.
        since = srv.log_size()
        m = Mpv(c, srv, film, "--resume", shim=shim)
        try:
            pos, text, tracks = m.get("time-pos"), m.get("sub-text"), m.subs()
        finally:
            rc, out, err = m.close()
        check(rc == 0, f"lcjelly play exited {rc}: {err[-2000:]}")
        check(abs(pos - RESUME) < 1, f"mpv started at {pos} s, the resume point is {RESUME} s")
        seen = [(t.get("title"), t.get("lang"), t["external"], t["selected"]) for t in tracks]
        check(seen == [(None, "fre", False, False),
                       ("English - Default - SUBRIP - External", "eng", True, True),
                       ("Deutsch erzwungen", "ger", True, False)], f"mpv's subtitle tracks: {seen}")
        check(text == "At the resume point", f"mpv shows {text!r} at {pos} s")
        check("erzwungen'" in out and "Deutsch\nerzwungen" not in out,
              "a title's line break reached mpv's terminal")
        requests = srv.stream_log(since) + srv.subtitle_log(since)
        tokens = check_requests(requests, "mpv with subtitles")
        check(sorted(re.search(r"/Subtitles/(\d+)/", e["path"]).group(1)
                     for e in srv.subtitle_log(since)) == ["0", "1"],
              f"subtitle requests: {srv.subtitle_log(since)}")
        c.check_private(c.recorded(rec), tokens, "mpv with subtitles")
        report = {"from": pos, "tracks": seen, "sub-text": text,
                  "subtitle requests": len(srv.subtitle_log(since))}

        # Nothing flagged by the server: the external files are there but the
        # file's own default track stays selected; playing from the start.
        m = Mpv(c, srv, plain, shim=shim)
        try:
            pos, tracks = m.get("time-pos"), m.subs()
        finally:
            m.close()
        seen = [(t.get("lang"), t["external"], t["selected"]) for t in tracks]
        check(seen == [("fre", False, True), ("eng", True, False), ("fre", True, False)],
              f"mpv's subtitle tracks with none flagged: {seen}")
        check(pos < 0.5, f"without --resume mpv started at {pos} s")

        # --no-subtitles: the file's own track alone, no subtitle request.
        since = srv.log_size()
        m = Mpv(c, srv, film, "--no-subtitles", shim=shim)
        try:
            tracks = m.subs()
        finally:
            m.close()
        check([t["external"] for t in tracks] == [False], f"--no-subtitles: {tracks}")
        check(not srv.subtitle_log(since), "--no-subtitles still fetched subtitles")
        print("mpv --resume with subtitles:", json.dumps(report))


# ---- ffprobe and ffplay with the host guide's recipe ---------------------------------

def ffconcat_quoted(v):
    return "'" + v.replace("\\", "\\\\").replace("'", "'\\''") + "'"


def concat_script(c, answer, name, duration=None, reconnect=True):
    """The recipe: an ffconcat script (mode 0600) with the header and reconnection."""
    path = os.path.join(c.tmp, name + ".ffconcat")
    address = re.sub(r"&(api_key|ApiKey)=[^&]*", "", answer["url"])
    text = f"ffconcat version 1.0\nfile {ffconcat_quoted(address)}\n"
    if duration:
        text += f"duration {duration}\n"  # without it the script cannot seek
    text += (f"option headers {ffconcat_quoted('Authorization: ' + answer['headers']['Authorization'])}\n"
             + ("option reconnect 1\noption reconnect_on_network_error 1\n" if reconnect else ""))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    return path


CONCAT_OPTS = ["-safe", "0", "-protocol_whitelist", "file,http,tcp", "-f", "concat"]


def stream_answer(c, srv, iid):
    return json.loads(c.lcjelly_run("stream", "--json", iid, *c.login(srv)).stdout)


def case_ffprobe(c):
    need("ffprobe")
    report = {}
    for drop in (False, True):
        # With --drop-once the server cuts the first answer of each file
        # mid-body: the reconnection must resume it, with the header.
        args = ["--drop-once", "30000"] if drop else []
        with Server(c.media, *args) as srv:
            ids = c.items(srv)
            for name, path in c.media.items():
                answer = stream_answer(c, srv, ids[name])
                token = token_of(answer["headers"]["Authorization"])
                script = concat_script(c, answer, name, DURATION)
                since = srv.log_size()
                got = counts(probe_frames(script, *CONCAT_OPTS))
                want = counts(probe_frames(path))
                check(got == want, f"ffprobe {name} (drop {drop}): decoded {got}, local {want}")
                entries = srv.stream_log(since)
                check(check_requests(entries, f"ffprobe {name}") == {token},
                      f"ffprobe {name}: another token used")
                if drop:
                    check(any(e.get("dropped_after") for e in entries) and len(entries) >= 2,
                          f"ffprobe {name}: the connection was not dropped and resumed: {entries}")
                    if name == "clip.mkv":
                        # The trap the recipe avoids: without reconnection the
                        # same drop ends the decode early, and ffprobe still
                        # reports success.
                        srv.get("/_test/redrop")
                        bare = concat_script(c, answer, name + "-bare", DURATION, reconnect=False)
                        short = counts(probe_frames(bare, *CONCAT_OPTS))
                        check(short["video frames"] < want["video frames"],
                              f"ffprobe {name}: a dropped connection cost nothing: {short}")
                        report["clip.mkv dropped, no reconnect"] = short
                else:
                    report[name] = got
                    # A seek past the middle: from where it landed, the same
                    # frames as the local file's. (Over the concat script the
                    # FLAC demuxer may land one frame later than on the file.)
                    pre = ["-read_intervals", f"{DURATION * 0.8}%"]
                    since = srv.log_size()
                    seek_http = probe_frames(script, *CONCAT_OPTS, *pre)
                    check(seek_http, f"ffprobe {name}: nothing decoded after the seek")
                    first = min(f[1] for f in seek_http)
                    check(first >= DURATION / 2, f"ffprobe {name}: the seek landed at {first} s")
                    seek_local = [f for f in probe_frames(path) if f[1] >= first - 1e-6]
                    check(sorted(seek_http) == sorted(seek_local),
                          f"ffprobe {name} seek: {counts(seek_http)} vs local {counts(seek_local)}")
                    report[name + " from %.3f s" % first] = counts(seek_http)
                    check_requests(srv.stream_log(since), f"ffprobe {name} seek")
    print("ffprobe decoded:", json.dumps(report))


def case_ffplay(c):
    need("ffplay")
    shim, rec = c.shim("ffplay-recorded", 'exec ffplay "$@"')
    with Server(c.media, "--resume", f"clip.flac={RESUME}") as srv:
        ids = c.items(srv)
        since = srv.log_size()
        p = c.lcjelly_run("play", "--player", shim, ids["clip.flac"], *c.login(srv), "--",
                          "-nodisp", "-autoexit", "-loglevel", "info", "-af", "ashowinfo")
        samples = sum(int(m) for m in re.findall(r"ashowinfo.* nb_samples:(\d+)", p.stderr))
        want = counts(probe_frames(c.media["clip.flac"]))["samples"]
        check(samples == want, f"ffplay decoded {samples} samples, the local file has {want}")
        tokens = check_requests(srv.stream_log(since), "ffplay")
        c.check_private(c.recorded(rec), tokens, "ffplay")
        print("ffplay decoded:", json.dumps({"clip.flac": {"samples": samples}}))

        # --resume: ffplay's -ss through the concat script, which can seek
        # because lcjelly writes the run time into it.
        plan = c.lcjelly_run("play", "--player", "ffplay", "--resume", "--dry-run",
                             ids["clip.flac"], *c.login(srv)).stdout
        check(re.search(r"\n  duration 4(\.\d+)?\n", plan) and " -ss 2.5 " in plan, plan)
        since = srv.log_size()
        p = c.lcjelly_run("play", "--player", shim, "--resume", ids["clip.flac"], *c.login(srv),
                          "--", "-nodisp", "-autoexit", "-loglevel", "info", "-af", "ashowinfo")
        first = ashowinfo_first(p.stderr)
        check(first is not None and abs(first - RESUME) < 1,
              f"ffplay --resume began at {first} s, the resume point is {RESUME} s")
        tokens = check_requests(srv.stream_log(since), "ffplay --resume")
        c.check_private(c.recorded(rec), tokens, "ffplay --resume")
        # Without the duration line the same start fails and ffplay plays from 0.
        answer = stream_answer(c, srv, ids["clip.flac"])
        bare = concat_script(c, answer, "clip.flac-no-duration")
        p = run(["ffplay", "-nodisp", "-autoexit", "-loglevel", "info", "-af", "ashowinfo",
                 "-ss", str(RESUME), *CONCAT_OPTS, "-i", bare], env=c.env)
        bare_first = ashowinfo_first(p.stderr)
        check(bare_first is not None and bare_first < 0.5,
              f"ffplay seeks without a duration line: it began at {bare_first} s")
        print("ffplay --resume from", first, "s (from 0 without the duration line)")


def ashowinfo_first(log):
    """The pts of the first audio frame ffplay's ashowinfo reported."""
    m = re.search(r"ashowinfo.* pts_time:(-?[\d.]+)", log)
    return float(m.group(1)) if m else None


# ---- GStreamer with the host guide's recipe --------------------------------------------

def gst_structure(header):
    """extra-headers as a GstStructure text: the value in double quotes, with
    its quotes and backslashes escaped (its commas then stay inside it)."""
    return ('extra-headers, Authorization=(string)"' +
            header.replace("\\", "\\\\").replace('"', '\\"') + '"')


def gst_launch_value(text):
    """A gst-launch property value: quoted once more for gst-launch's parser."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gst_counts(c, source, video):
    """Video frames and audio samples decoded, from the raw output's size
    (I420 320x240 frames, 16-bit mono samples): exact, unlike buffer messages."""
    vraw, araw = os.path.join(c.tmp, "v.raw"), os.path.join(c.tmp, "a.raw")
    for f in (vraw, araw):
        if os.path.exists(f):
            os.unlink(f)
    # The caps before each queue steer decodebin's pads to the right branch.
    branches = ["d.", "!", "audio/x-raw", "!", "queue", "!", "audioconvert", "!",
                "audio/x-raw,format=S16LE,channels=1", "!", "filesink", "location=" + araw]
    if video:
        branches += ["d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!",
                     "video/x-raw,format=I420", "!", "filesink", "location=" + vraw]
    p = run(["gst-launch-1.0", "-q", *source, "!", "decodebin", "name=d", *branches])
    check(p.returncode == 0, f"gst-launch-1.0 failed: {p.stdout[-1500:]} {p.stderr[-1500:]}")
    frame = 320 * 240 * 3 // 2
    vbytes = os.path.getsize(vraw) if video else 0
    check(vbytes % frame == 0, f"GStreamer wrote {vbytes} bytes of video")
    return {"video frames": vbytes // frame, "samples": os.path.getsize(araw) // 2}


def gst_over_http(c, srv, name, path):
    """One file through souphttpsrc with the recipe's extra-headers; the
    counts, checked against the local file's, and the requests it made."""
    answer = stream_answer(c, srv, c.items(srv)[name])
    token = token_of(answer["headers"]["Authorization"])
    address = re.sub(r"&(api_key|ApiKey)=[^&]*", "", answer["url"])
    since = srv.log_size()
    local = counts(probe_frames(path))
    video = local["video frames"] > 0
    headers = gst_structure(answer["headers"]["Authorization"])
    got = gst_counts(c, ["souphttpsrc", "location=" + address,
                         "extra-headers=" + gst_launch_value(headers)], video)
    want = gst_counts(c, ["filesrc", "location=" + path], video)
    check(got == want, f"GStreamer {name}: decoded {got} over HTTP, {want} from the file")
    check(got["video frames"] == local["video frames"], f"GStreamer {name}: {got}, ffprobe {local}")
    entries = srv.stream_log(since)
    check(check_requests(entries, f"GStreamer {name}") == {token},
          f"GStreamer {name}: another token used")
    return got, entries


def case_gstreamer(c):
    need("gst-launch-1.0", "gst-inspect-1.0")
    report = {}
    with Server(c.media) as srv:
        for name, path in c.media.items():
            report[name], _ = gst_over_http(c, srv, name, path)
    # souphttpsrc resumes a cut connection by itself (its "retries"), with
    # a range request that carries the header.
    with Server(c.media, "--drop-once", "30000") as srv:
        for name, path in c.media.items():
            got, entries = gst_over_http(c, srv, name, path)
            check(any(e.get("dropped_after") for e in entries) and len(entries) >= 2,
                  f"GStreamer {name}: the connection was not dropped and resumed: {entries}")
            report[name + " (connection cut once)"] = got
    print("GStreamer decoded:", json.dumps(report))


# ---- lcjelly play's own guarantees ---------------------------------------------------

def folded_request(srv, iid, token):
    """A stream request whose header continues on a second line, as mpv's
    --http-header-fields sends it; the status line of the answer."""
    with socket.create_connection(("127.0.0.1", srv.port), timeout=10) as s:
        s.sendall((f"GET /videos/{iid}/stream?static=true&MediaSourceId={iid} HTTP/1.1\r\n"
                   f"Host: 127.0.0.1\r\nAuthorization: MediaBrowser Client=\"t\",\r\n"
                   f" Device=\"d\", DeviceId=\"x\", Version=\"1\", Token=\"{token}\"\r\n"
                   "Connection: close\r\n\r\n").encode())
        return s.recv(200).split(b"\r\n", 1)[0].decode()


def wait_for(cond, what, limit=15):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


def case_safety(c):
    with Server(c.media) as srv:
        ids = c.items(srv)
        iid = ids["clip.mp4"]
        answer = stream_answer(c, srv, iid)
        token = token_of(answer["headers"]["Authorization"])
        check(folded_request(srv, iid, token).endswith(" 400 Bad Request"),
              "the server accepts folded header lines")

        # --dry-run: the whole plan, secrets masked, nothing made.
        since = srv.log_size()
        out = c.lcjelly_run("play", "--dry-run", iid, *c.login(srv)).stdout
        used = {token_of(e["authorization"]) for e in srv.get("/_test/log")[since:]
                if e["authorization"]} - {None}
        check(used, "the dry run resolved nothing")
        check(not any(t in out for t in used), f"the dry run showed the token: {out}")
        check('Token="***"' in out and "http-header-fields-append=%" in out and "ytdl=no" in out,
              out)
        check("api_key" not in out.lower() and "apikey" not in out.lower(), out)
        check(not os.path.exists(c.header_dir) or not os.listdir(c.header_dir),
              "the dry run made a file")

        # vlc cannot send the header: refused without --allow-token-in-url.
        vlc, vrec = c.shim("vlc-recorded", "exit 0")
        p = c.lcjelly_run("play", "--player", vlc, iid, *c.login(srv), expect=16)
        check("cannot send the Authorization header" in p.stderr, p.stderr)
        check(not os.path.exists(vrec), "vlc ran although refused")
        p = c.lcjelly_run("play", "--player", vlc, "--allow-token-in-url", iid, *c.login(srv))
        r = c.recorded(vrec)
        check(TOKEN_PARAMS.search(r["arg"][-1]), f"vlc did not get the tokened address: {r}")
        check(r["arg"][0] == f"--meta-title={TITLE}", r["arg"])

        # The player's exit status is lcjelly's.
        fails, _ = c.shim("mpv-fails", "exit 7")
        c.lcjelly_run("play", "--player", fails, iid, *c.login(srv), expect=7)
        check(not os.listdir(c.header_dir), "the file outlived a failing player")

        # Interrupted: the signal reaches the player, the file goes, the
        # status tells the signal.
        sleeper, srec = c.shim("mpv-sleeps", "exec sleep 30")
        for sig in (signal.SIGTERM, signal.SIGINT):
            if os.path.exists(srec):
                os.unlink(srec)
            p = subprocess.Popen([c.lcjelly, "play", "--player", sleeper, iid, *c.login(srv)],
                                 env=c.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                wait_for(lambda: os.path.exists(srec) and "dir " in open(srec).read(),
                         "the player to start")
                r = c.recorded(srec)
                path = r["file"].split(" ", 1)[1]
                check(os.path.exists(path), "no header file while the player runs")
                os.kill(p.pid, sig)
                rc = p.wait(timeout=10)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            check(rc == 128 + sig, f"after signal {sig} lcjelly exited {rc}")
            check(not os.path.exists(path), f"{path} left after signal {sig}")

        # Killed outright: the file stays, and the next run removes it (but
        # leaves other files alone).
        p = subprocess.Popen([c.lcjelly, "play", "--player", sleeper, iid, *c.login(srv)],
                             env=c.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        os.unlink(srec)
        wait_for(lambda: os.path.exists(srec) and "dir " in open(srec).read(),
                 "the player to start")
        path = c.recorded(srec)["file"].split(" ", 1)[1]
        os.kill(p.pid, signal.SIGKILL)
        p.wait(timeout=10)
        os.killpg(p.pid, signal.SIGKILL)  # the orphaned player
        check(os.path.exists(path), "nothing left by the killed run to clean")
        other = os.path.join(c.header_dir, "notes.txt")
        with open(other, "w") as f:
            f.write("mine\n")
        c.lcjelly_run("play", "--player", fails, iid, *c.login(srv), expect=7)
        check(not os.path.exists(path), f"{path} of the killed run is still there")
        check(os.path.exists(other), "a file that is not lcjelly's was removed")

        # A header directory that others can enter is refused, not used.
        os.chmod(c.header_dir, 0o755)
        p = c.lcjelly_run("play", "--player", fails, iid, *c.login(srv), expect=1)
        check("not a directory of yours alone" in p.stderr, p.stderr)
        os.chmod(c.header_dir, 0o700)

    # A stream that redirects to another origin: the players follow no
    # redirect, so the header never reaches the other host.
    with Server(c.media, "--redirect-streams") as srv:
        iid = c.items(srv)["clip.flac"]
        if shutil.which("mpv"):
            c.lcjelly_run("play", iid, *c.login(srv), "--", *MPV_QUIET, expect=None)
        if shutil.which("ffplay"):
            c.lcjelly_run("play", "--player", "ffplay", iid, *c.login(srv), "--", "-nodisp",
                          "-autoexit", "-loglevel", "quiet", expect=None)
        entries = srv.stream_log()
        check(entries and all(e["status"] == 302 for e in entries),
              f"the redirect was not tried or was followed: {entries}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, Case, "lcjelly-players-")


if __name__ == "__main__":
    sys.exit(main())
