# SPDX-License-Identifier: MIT
"""lcjelly play's own guarantees: the dry run's plan masked, a player that
cannot send the header refused, the player's exit status and signals passed
on, the header file removed (after a killed run too) in a directory held
private, and no redirect to another origin followed."""

import os
import shutil
import signal
import socket
import subprocess

from e2e_cases import check
from player_fixture import Server, TITLE, TOKEN_PARAMS, stream_answer, token_of, wait_for
from player_mpv import MPV_QUIET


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
