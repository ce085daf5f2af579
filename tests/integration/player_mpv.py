# SPDX-License-Identifier: MIT
"""mpv through lcjelly play: every frame and sample of each file decoded
over HTTP, a seek past the middle, a connection cut mid-body; and the
subtitles, the resume point and the poster, as mpv's JSON IPC tells them."""

import json
import os
import re
import socket
import subprocess

from e2e_cases import Failure, check
from player_fixture import (DURATION, LIMIT, MEDIA, RESUME, TITLE, TOKEN_PARAMS, Server,
                            check_requests, counts, need, probe_frames, run, stream_answer,
                            token_of, wait_for)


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
