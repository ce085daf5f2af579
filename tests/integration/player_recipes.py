# SPDX-License-Identifier: MIT
"""ffprobe, ffplay and GStreamer with the host guide's recipes (an ffconcat
script with the header, souphttpsrc's extra-headers): the local file's
frames and samples over HTTP, a seek, a cut connection resumed."""

import json
import os
import re

from e2e_cases import check
from player_fixture import (DURATION, RESUME, Server, check_requests, counts, need, probe_frames,
                            run, stream_answer, token_of)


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
