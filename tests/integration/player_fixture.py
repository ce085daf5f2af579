# SPDX-License-Identifier: MIT
"""What the player cases share: processes under a time limit; the media,
made with ffmpeg, and what ffprobe decodes of it; the media stand-in
(media_server.py) and the check of its log for the header on every request
and no token in any other form; and the case, which runs lcjelly and
records what a player was handed."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_cases import Failure, ServerProcess, check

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


def wait_for(cond, what, limit=15):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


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

class Server(ServerProcess):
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


def stream_answer(c, srv, iid):
    return json.loads(c.lcjelly_run("stream", "--json", iid, *c.login(srv)).stdout)
