#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases of the lcjelly tool against the stand-in server over real
HTTP (and HTTPS) on loopback.

    lcjelly_e2e.py --lcjelly PATH CASE

Each case starts its own server on 127.0.0.1 and a free port, runs lcjelly
with a time limit, checks exit status and output, and stops the server
(killing it if it does not go). Exit status 0 when the case passed.
"""

import json
import os
import re
import subprocess
import sys
import time

from e2e_cases import SKIPPED, Failure, check, run_case

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "wonderland"
RUN_LIMIT = 60  # seconds for one lcjelly run


class Server:
    def __init__(self, *args):
        self.tls = "--tls-cert" in args
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "standin_server.py"),
                                      "--max-seconds", "300", "--exit-with-stdin", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening (\d+)", line)
        if not m:
            self.stop()
            raise Failure(f"stand-in server did not start: {line!r}")
        self.port = int(m.group(1))

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def get(self, path):
        """A test route, read by the test itself (unverified under TLS)."""
        import ssl
        import urllib.request
        ctx = ssl._create_unverified_context() if self.tls else None
        with urllib.request.urlopen(self.url("https" if self.tls else "http") + path, timeout=10,
                                    context=ctx) as f:
            return json.loads(f.read())

    def stats(self):
        return self.get("/_test/stats")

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


class Case:
    def __init__(self, lcjelly, tmp):
        self.lcjelly = lcjelly
        self.tmp = tmp
        self.pwfile = self.secret_file("pw", PASSWORD + "\n")
        # Saved logins go to a folder of the case's own, never the real home.
        self.config = os.path.join(tmp, "config")
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config)

    def secret_file(self, name, text, mode=0o600):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def run(self, *args, stdin=None, expect=0, limit=RUN_LIMIT):
        """Runs lcjelly; returns (stdout, stderr, seconds)."""
        t0 = time.monotonic()
        try:
            p = subprocess.run([self.lcjelly, *args], input=stdin, capture_output=True,
                               text=True, timeout=limit, env=self.env)
        except subprocess.TimeoutExpired:
            raise Failure(f"lcjelly {' '.join(args)} did not end within {limit} s")
        took = time.monotonic() - t0
        # No secret of the account ever shows up, whatever happened.
        check(PASSWORD not in p.stdout and PASSWORD not in p.stderr,
              f"the password leaked: {p.stdout!r} {p.stderr!r}")
        if expect is not None and p.returncode != expect:
            raise Failure(f"lcjelly {' '.join(args)}: exit {p.returncode}, wanted {expect}\n"
                          f"stdout: {p.stdout[:2000]}\nstderr: {p.stderr[:2000]}")
        return p.stdout, p.stderr, took

    def login(self, srv, scheme="http"):
        return ["--server", srv.url(scheme), "--user", "alice", "--password-file", self.pwfile]

    def views(self, srv, *extra):
        out, _, _ = self.run("ls", "--json", *self.login(srv), *extra)
        return {it["name"]: it for it in json.loads(out)["items"]}


# ---- the cases ---------------------------------------------------------------

def case_validate(c):
    with Server() as srv:
        out, _, _ = c.run("validate", "--json", *c.login(srv))
        ans = json.loads(out)
        check(ans["FullUrl"] == srv.url(), ans)
        check(ans["ServerName"] == "Stand-in Media" and ans["ServerVersion"] == "10.9.11", ans)
        check(len(ans["ID"]) == 32, ans)
        out, _, _ = c.run("validate", *c.login(srv))
        check("Stand-in Media, version 10.9.11" in out and "accepted" in out, out)
        # The password from a pipe on standard input.
        c.run("validate", "--server", srv.url(), "--user", "alice", stdin=PASSWORD + "\n")
        # A settings file and a flag that overrides its address.
        # (It holds the password, so it is private like a password file.)
        sf = c.secret_file("settings.json", json.dumps(
            {"FullUrl": "http://127.0.0.1:1", "UserName": "alice", "Password": PASSWORD}))
        c.run("validate", "--settings", sf, "--server", srv.url())
        # Refusals and their exit statuses.
        bad = c.secret_file("bad", "not-the-password\n")
        _, err, _ = c.run("validate", "--server", srv.url(), "--user", "alice",
                          "--password-file", bad, expect=11)
        check(err.startswith("lcjelly: login: ") and "401" in err, err)
        check("not-the-password" not in err, err)
        _, err, _ = c.run("validate", "--server", srv.url() + "/x?y", "--user", "a",
                          "--password-file", bad, expect=18)
        check(err == "lcjelly: --server: give the server's root address, e.g. http://host:8096, "
                     "not a web page's address\n", err)
        c.run("validate", "--user", "a", expect=2)


def case_api_key(c):
    with Server("--api-key", "K3y-for-tests") as srv:
        kf = c.secret_file("key", "K3y-for-tests\n")
        out, _, _ = c.run("validate", "--json", "--server", srv.url(), "--api-key-file", kf)
        check(json.loads(out)["ServerVersion"] == "10.9.11", out)
        out, _, _ = c.run("ls", "--json", "--server", srv.url(), "--api-key-file", kf)
        check(len(json.loads(out)["items"]) == 4, out)
        log = srv.get("/_test/log")
        check(any(e["path"] == "/System/Info" and 'Token="K3y-for-tests"' in (e["authorization"] or "")
                  for e in log), log)
        check(srv.stats()["logins"] == 0, srv.stats())


def case_list_paged(c):
    with Server("--big", "10000") as srv:
        views = c.views(srv)
        check(sorted(views) == ["Big", "Movies", "Music", "Shows"], views)
        before = srv.stats()
        out, _, _ = c.run("ls", "--json", views["Big"]["id"], *c.login(srv))
        items = json.loads(out)["items"]
        check(len(items) == 10000, len(items))
        names = [it["name"] for it in items]
        check(names == [f"Clip {i:06d}" for i in range(10000)], names[:3])
        check(items[0]["size"] == 1_000_000 and items[0]["container"] == "mp4", items[0])
        st = srv.stats()
        pages = st["routes"]["page"] - before["routes"].get("page", 0)
        check(pages == 3, f"{pages} page requests for 10000 items")
        asked = [re.search(r"StartIndex=(\d+)&Limit=(\d+)", e["path"]).groups()
                 for e in srv.get("/_test/log") if "StartIndex=" in e["path"]]
        check(asked == [("0", "500"), ("500", "5000"), ("5500", "5000")], asked)
        # One process, one connection: login, lookup and every page reuse it.
        check(st["connections"] - before["connections"] <= 2, st)
        # The human table of the top level.
        out, _, _ = c.run("ls", *c.login(srv))
        lines = out.splitlines()
        check(lines[0].split() == ["NAME", "KIND", "YEAR", "SIZE", "ID"], lines[0])
        check(any(line.startswith("Movies/") for line in lines), out)
        check(lines[-1] == "4 entries: 4 folders, 0 files", lines[-1])


def case_tree(c):
    with Server("--big", "50") as srv:
        out, err, _ = c.run("tree", *c.login(srv))
        check(out.splitlines()[-1] == "15 folders, 126 files, 33.5 GiB in all", out[-300:])
        check("    Season 1/" in out and "      S01E01  (2001, mp4," in out, out[:2000])
        check("walking" not in err, "no progress line when standard error is no terminal")
        shows = c.views(srv)["Shows"]["id"]
        out, _, _ = c.run("tree", "--json", shows, *c.login(srv))
        lines = [json.loads(l) for l in out.splitlines()]
        check(lines[0]["folder"] == shows and len(lines[0]["listing"]["items"]) == 3, lines[0])
        check(lines[-1] == {"summary": {"folders": 9, "files": 30, "size": 9_090_000_000}}, lines[-1])
        check(len(lines) == 1 + 9 + 1, len(lines))


def case_tree_bounds(c):
    """A server that invents folders without end meets the walk's limits."""
    with Server("--endless", "1") as srv:
        endless = c.views(srv)["Endless"]["id"]
        out, err, _ = c.run("tree", endless, *c.login(srv), expect=15)
        check(err.startswith(f"lcjelly: tree stopped at {endless}/Sub 1/Sub 1/") and
              err.endswith(": more than 64 levels of folders below the start (see --max-depth)\n"), err)
        check(err.count("/Sub 1") == 65, err)
        check(out.splitlines()[-1] == "65 folders, 65 files, 63.5 KiB before the walk stopped",
              out[-300:])
    with Server("--endless", "3") as srv:
        endless = c.views(srv)["Endless"]["id"]
        before = srv.stats()["requests"]
        # Depth first, the depth limit would come first.
        out, err, _ = c.run("tree", "--json", endless, "--max-folders", "200",
                            "--max-depth", "1000", *c.login(srv), expect=15)
        summary = json.loads(out.splitlines()[-1])["summary"]
        check(summary["stopped"].endswith(": after 200 folders (see --max-folders)"), summary)
        check(len(out.splitlines()) == 200 + 1, "one line per folder listed, and the summary")
        check(err.startswith("lcjelly: tree stopped at ") and "after 200 folders" in err, err)
        sent = srv.stats()["requests"] - before
        check(sent <= 2 * 200 + 3, f"{sent} requests for 200 folders")
        before = srv.stats()["requests"]
        _, err, _ = c.run("tree", endless, "--max-requests", "50", *c.login(srv), expect=15)
        check(err.endswith(": after 50 requests (see --max-requests)\n"), err)
        sent = srv.stats()["requests"] - before
        check(50 <= sent <= 50 + 3, f"{sent} requests with --max-requests 50")
        _, err, _ = c.run("tree", endless, "--max-requests", "0", *c.login(srv), expect=2)
        check("--max-requests needs a whole number" in err, err)


def case_first_hour(c):
    """What a new user meets first: no password from a closed input, an empty
    one said, a settings file with a secret held to the secret-file rule, a
    bare host on Jellyfin's port."""
    with Server() as srv:
        before = srv.stats()["requests"]
        for stdin in ("", None):  # a pipe that ends at once; /dev/null
            args = ["validate", "--server", srv.url(), "--user", "alice"]
            if stdin is None:
                p = subprocess.run([c.lcjelly, *args], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=RUN_LIMIT, env=c.env)
                err, rc = p.stderr, p.returncode
            else:
                _, err, _ = c.run(*args, stdin=stdin, expect=1)
                rc = 1
            check(rc == 1 and err == "lcjelly: no password: give --password-file FILE\n", err)
        check(srv.stats()["requests"] == before, "no sign-in without a password")
        # An empty line is an empty password, sent, with a warning.
        _, err, _ = c.run("validate", "--server", srv.url(), "--user", "alice", stdin="\n",
                          expect=11)
        check(err.startswith("lcjelly: warning: the password is empty; signing in without one\n"),
              err)
        # A settings file that holds the password is a secret file.
        sf = c.secret_file("open-settings.json",
                           json.dumps({"FullUrl": srv.url(), "UserName": "alice",
                                       "Password": PASSWORD}), 0o644)
        _, err, _ = c.run("validate", "--settings", sf, expect=1)
        check("holds a password or API key and can be read by group or others" in err, err)
        c.run("validate", "--settings", sf, "--allow-open-secret-files")
        # A bare host goes to port 8096 (nothing answers there in the test).
        _, err, _ = c.run("validate", "--server", "127.0.0.1", "--user", "alice",
                          "--password-file", c.pwfile, "--connect-timeout", "2", expect=None)
        check("127.0.0.1:8096" in err, err)


# ---- saved logins ----------------------------------------------------------------

def login_file(c, name="default"):
    return os.path.join(c.config, "lcjelly", "logins", name + ".json")


def saved(c, name="default"):
    """The saved login's members, checked for what the file must and must
    not hold."""
    path = login_file(c, name)
    check(os.stat(path).st_mode & 0o777 == 0o600, f"{path}: mode {os.stat(path).st_mode:o}")
    for d in (os.path.dirname(path), os.path.dirname(os.path.dirname(path))):
        check(os.stat(d).st_mode & 0o777 == 0o700, f"{d}: mode {os.stat(d).st_mode:o}")
    with open(path) as f:
        text = f.read()
    check(PASSWORD not in text and "Password" not in text, f"a password in the login: {text}")
    login = json.loads(text)
    check(set(login) == {"FullUrl", "APIKey", "UserId", "UserName", "DeviceId", "ServerName",
                         "ServerId"}, login)
    return login


def token_settings(c, login, name):
    """A settings file of a login's token, for asking the server about it
    after the login itself is gone."""
    keep = {k: login[k] for k in ("FullUrl", "APIKey", "UserId", "DeviceId")}
    return c.secret_file(name, json.dumps(keep))


def case_saved_logins(c):
    """Sign in once, then commands without flags; a second login of its own;
    a login made again; refused, revoked and unreachable tokens."""
    with Server() as srv:
        _, err, _ = c.run("ls", expect=2)
        check(err == "lcjelly: no server given and no saved login: run lcjelly login --server "
                     "URL --user NAME\n", err)
        check(not os.path.exists(c.config), "looking for a login makes no folder")
        # A refused address is named by its flag, as for every other command.
        _, err, _ = c.run("login", "--server", "http://127.0.0.1:99999", "--user", "alice",
                          "--password-file", c.pwfile, expect=18)
        check(err.startswith("lcjelly: --server: the port must be a number from 1 to 65535"), err)

        out, _, _ = c.run("login", *c.login(srv))
        check(out == "Signed in as alice on Stand-in Media (10.9.11); saved as default\n", out)
        first = saved(c)
        check(first["FullUrl"] == srv.url() and first["UserName"] == "alice", first)
        check(first["APIKey"] not in out, "the token is never printed")
        logins = srv.stats()["logins"]

        out, err, _ = c.run("ls")
        check(out.splitlines()[-1] == "4 entries: 4 folders, 0 files", out)
        out, _, _ = c.run("validate")
        check("Account:    accepted" in out, out)
        check(srv.stats()["logins"] == logins, "a saved login signs in no more")
        last = [e for e in srv.get("/_test/log") if not e["path"].startswith("/_test/")][-1]
        check(f'Token="{first["APIKey"]}"' in (last["authorization"] or ""), last)
        check(f'DeviceId="{first["DeviceId"]}"' in last["authorization"], last)

        # A second login to the same server, and a password command: each
        # signs in under a device id of its own, and the saved token lives.
        c.run("login", *c.login(srv), "--name", "tv")
        tv = saved(c, "tv")
        check(tv["DeviceId"] != first["DeviceId"] and tv["APIKey"] != first["APIKey"], tv)
        c.run("validate", *c.login(srv))
        c.run("ls")
        c.run("ls", "--login", "tv")
        out, _, _ = c.run("logins")
        check(out.splitlines() == [
            "NAME     USER   SERVER          ADDRESS",
            f"default  alice  Stand-in Media  {srv.url()}",
            f"tv       alice  Stand-in Media  {srv.url()}"], out)
        listed = json.loads(c.run("logins", "--json")[0])["logins"]
        check([l["name"] for l in listed] == ["default", "tv"], listed)
        check(first["APIKey"] not in json.dumps(listed) and
              first["DeviceId"] not in json.dumps(listed), listed)

        # A saved token goes to its own server alone.
        before = srv.stats()["requests"]
        _, err, _ = c.run("ls", "--login", "tv", "--server", "http://127.0.0.1:1", expect=2)
        check("--login cannot go with" in err, err)
        check(srv.stats()["requests"] == before, "nothing was sent")

        # Logging in again under a name revokes the token it replaces.
        old = token_settings(c, first, "old.json")
        c.run("login", *c.login(srv))
        check(saved(c)["APIKey"] != first["APIKey"], "a new token")
        _, err, _ = c.run("ls", "--settings", old, expect=11)
        c.run("ls")

        # A token revoked elsewhere (here by its own sign-out, as from the
        # dashboard): the login is to be made again.
        tv_token = token_settings(c, tv, "tv.json")
        out, _, _ = c.run("logout", "--login", "tv")
        check(out == "Signed out: the token of tv is revoked and the login removed\n", out)
        check(not os.path.exists(login_file(c, "tv")), "the file is gone")
        _, err, _ = c.run("ls", "--settings", tv_token, expect=11)
        check(srv.stats()["routes"].get("logout") == 2, srv.stats())
        c.run("login", *c.login(srv), "--name", "tv")
        srv.get("/_test/revoke")
        _, err, _ = c.run("ls", "--login", "tv", expect=11)
        check(err == "lcjelly: the saved login tv was refused by the server; run lcjelly login "
                     "again\n", err)
        _, err, _ = c.run("play", "--dry-run", "0" * 32, expect=11)
        check("the saved login default was refused" in err, err)
        out, _, _ = c.run("logout", "tv")
        check("no longer accepted" in out, out)

        # A login file others can read is refused like an open password file.
        c.run("login", *c.login(srv))
        os.chmod(login_file(c), 0o644)
        _, err, _ = c.run("ls", expect=1)
        check("can be read by group or others" in err, err)
        os.chmod(login_file(c), 0o600)
        last = saved(c)

    # The server gone: the login goes all the same, and says the token lives.
    _, err, _ = c.run("logout", "--connect-timeout", "2", expect=14)
    check(err.endswith("lcjelly: the login default is removed, but its token stays valid until "
                       "it is revoked in the server's dashboard\n"), err)
    check(last["APIKey"] not in err, err)
    check(not os.path.exists(login_file(c)), "the file is gone")
    _, err, _ = c.run("logins")
    out, _, _ = c.run("logins")
    check(out.startswith("No saved logins"), out)


# ---- Quick Connect ----------------------------------------------------------------

# The tool's test hook: a poll every 20 ms instead of the server's 5 s, so
# that no case waits; nothing here sleeps either.
QC_PACE = {"LCJELLY_QUICK_CONNECT_PACE_MS": "20"}
QC_HINT = ("Type it in a signed-in Jellyfin app: Settings > Quick Connect\n"
           "(or where lcjelly is signed in: lcjelly quick-connect approve {})\n")
QC_WAITING = "Waiting for the approval: 0 min (Ctrl-C to stop)\n"


class QuickLogin:
    """lcjelly login --quick-connect running, its code read, and (once it
    has polled once) its waiting line."""

    def __init__(self, c, srv, *extra, env=None):
        self.p = subprocess.Popen([c.lcjelly, "login", "--quick-connect", "--server", srv.url(),
                                   *extra], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True,
                                  env=dict(c.env, **QC_PACE, **(env or {})))
        first = self.p.stdout.readline()
        m = re.fullmatch(r"Quick Connect code: (\d{6})\n", first)
        if not m:
            self.p.kill()
            out, err = self.p.communicate()
            raise Failure(f"no code: {first!r} {out!r} {err!r}")
        self.code = m.group(1)
        hint = self.p.stdout.readline() + self.p.stdout.readline()
        check(hint == QC_HINT.format(self.code), hint)
        self.texts = [first, hint]

    def waiting(self):
        """Reads the line that says it polled and waits."""
        line = self.p.stderr.readline()
        self.texts.append(line)
        check(line == QC_WAITING, line)

    def finish(self, expect):
        """(stdout, stderr) of the rest of the run, which must exit expect."""
        try:
            out, err = self.p.communicate(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.communicate()
            raise Failure(f"login --quick-connect did not end within {RUN_LIMIT} s")
        self.texts += [out, err]
        check(self.p.returncode == expect, f"exit {self.p.returncode}, wanted {expect}: {out!r} {err!r}")
        return out, err


def quick_secrets(srv):
    """Every Quick Connect secret the server was asked about, from its log."""
    import urllib.parse
    found = set()
    for e in srv.get("/_test/log"):
        u = urllib.parse.urlsplit(e["path"])
        if u.path == "/QuickConnect/Connect":
            found.update(urllib.parse.parse_qs(u.query).get("secret", []))
    return found


def shows_no_secret(texts, secrets):
    """No piece of 8 bytes of any secret, as sent or percent-encoded, in any text."""
    check(secrets, "no secret was seen")
    for s in secrets:
        for i in range(len(s) - 7):
            for t in texts:
                check(s[i:i + 8] not in t, f"a piece of the secret in {t!r}")
        pct = "".join(f"%{ord(ch):02X}" for ch in s[:8])
        check(not any(pct.lower() in t.lower() for t in texts), "the secret percent-encoded")


def case_quick_connect(c):
    """Against each Jellyfin profile: a login by Quick Connect, approved from
    another saved login, then ls with no flags; the request in the release's
    form, under the new login's own device id."""
    import shutil
    for profile, version, method in (("10.8", "10.8.13", "GET"), ("default", "10.9.11", "POST"),
                                     ("10.10", "10.10.7", "POST"), ("10.11", "10.11.11", "POST"),
                                     ("12.0", "12.0.0", "POST")):
        shutil.rmtree(c.config, ignore_errors=True)
        with Server("--profile", profile) as srv:
            try:
                c.run("login", *c.login(srv), "--name", "phone")
                phone = saved(c, "phone")
                q = QuickLogin(c, srv)
                q.waiting()
                out, err, _ = c.run("quick-connect", "approve", q.code, "--login", "phone")
                check(out == f"Approved: the device that shows {q.code} can finish signing in now\n",
                      out)
                q.texts += [out, err]
                out, err = q.finish(0)
                check(out == f"Signed in as alice on Stand-in Media ({version}); saved as default\n",
                      out)
                check(err == "", err)
                tv = saved(c)
                check(tv["UserName"] == "alice" and tv["FullUrl"] == srv.url(), tv)
                check(tv["DeviceId"] != phone["DeviceId"] and tv["APIKey"] != phone["APIKey"], tv)
                check(not any(tv["APIKey"] in t or tv["DeviceId"] in t for t in q.texts),
                      "the token or the device id shown")
                # The request went in the release's form, from the login's own device,
                # with no token; the approval with the phone's.
                log = [e for e in srv.get("/_test/log") if e["path"].startswith("/QuickConnect/")]
                initiate = [e for e in log if e["path"] == "/QuickConnect/Initiate"]
                check([e["method"] for e in initiate] == [method], initiate)
                auth = initiate[0]["authorization"] or ""
                check(f'DeviceId="{tv["DeviceId"]}"' in auth and "Token=" not in auth, auth)
                approve = [e for e in log if e["path"].startswith("/QuickConnect/Authorize")]
                check(len(approve) == 1 and f'Token="{phone["APIKey"]}"' in approve[0]["authorization"],
                      approve)
                # The saved login works with no flags, and the phone's still does.
                out, _, _ = c.run("ls")
                check(out.splitlines()[-1] == "4 entries: 4 folders, 0 files", out)
                out, _, _ = c.run("validate")
                check("Account:    accepted" in out, out)
                c.run("ls", "--login", "phone")
                shows_no_secret(q.texts, quick_secrets(srv))
            except Failure as f:
                raise Failure(f"{profile}: {f}")


def case_quick_connect_refused(c):
    """Quick Connect turned off, absent (Emby), unavailable, expired, not
    approved in time, stopped by Ctrl-C, and a poll whose request fails:
    the messages, the exit statuses, no login saved and no secret shown."""
    import signal
    texts = []
    with Server("--api-key", "K3y-for-tests") as srv:
        c.run("login", *c.login(srv), "--name", "phone")
        # Turned off in the dashboard: both commands say so.
        srv.get("/_test/quick-connect?set=off")
        off = ("lcjelly: Quick Connect is turned off on this server (an administrator can turn "
               "it on in the dashboard)\n")
        out, err, _ = c.run("login", "--quick-connect", "--server", srv.url(), expect=16)
        check(out == "" and err == off, (out, err))
        _, err, _ = c.run("quick-connect", "approve", "123456", "--login", "phone", expect=16)
        check(err == off, err)
        srv.get("/_test/quick-connect?set=on")
        # A code no request has; an API key approves nothing.
        _, err, _ = c.run("quick-connect", "approve", "000000", expect=12)
        check(err == "lcjelly: the Quick Connect code is unknown or expired\n", err)
        key = c.secret_file("key", "K3y-for-tests\n")
        _, err, _ = c.run("quick-connect", "approve", "000000", "--server", srv.url(),
                          "--api-key-file", key, expect=18)
        check(err == "lcjelly: approving a Quick Connect code needs a user's session, not an API "
                     "key\n", err)
        # The request expires while the tool waits: the first 404 ends it.
        q = QuickLogin(c, srv, "--name", "tv")
        q.waiting()
        srv.get("/_test/quick-connect?expire=1")
        _, err = q.finish(12)
        check(err == "lcjelly: the Quick Connect request expired or is unknown; start again\n", err)
        texts += q.texts
        # Nobody approves within the time the tool gives it.
        q = QuickLogin(c, srv, "--name", "tv", env={"LCJELLY_QUICK_CONNECT_LIMIT_MS": "100"})
        q.waiting()
        _, err = q.finish(12)
        check(err == "lcjelly: the code was not approved within 1 min; run lcjelly login "
                     "--quick-connect again\n", err)
        texts += q.texts
        # Ctrl-C while it waits: a clean stop, nothing saved.
        q = QuickLogin(c, srv, "--name", "tv")
        q.waiting()
        q.p.send_signal(signal.SIGINT)
        _, err = q.finish(130)
        check(err == "lcjelly: stopped before the code was approved; no login was saved\n", err)
        texts += q.texts
        check(not os.path.exists(login_file(c, "tv")), "a stopped login saved")
        shows_no_secret(texts, quick_secrets(srv))
    # A poll whose connection drops: the message quotes the request, its
    # secret masked.
    with Server("--fault", "drop:quick_connect") as srv:
        q = QuickLogin(c, srv, "--name", "tv")
        _, err = q.finish(14)
        check("/QuickConnect/Connect?secret=***" in err, err)
        shows_no_secret(q.texts, quick_secrets(srv))
    with Server("--profile", "12.0", "--unavailable", "quick_initiate") as srv:
        _, err, _ = c.run("login", "--quick-connect", "--server", srv.url(), expect=14)
        check(err == "lcjelly: Quick Connect is unavailable on this server now\n", err)
    with Server("--profile", "emby") as srv:
        _, err, _ = c.run("login", "--quick-connect", "--server", srv.url(), expect=16)
        check(err == "lcjelly: this server offers no Quick Connect\n", err)
        c.run("login", *c.login(srv), "--name", "emby")
        _, err, _ = c.run("quick-connect", "approve", "123456", "--login", "emby", expect=16)
        check(err == "lcjelly: this server offers no Quick Connect\n", err)
    # An address the library refuses is named by its flag.
    _, err, _ = c.run("login", "--quick-connect", "--server", "http://127.0.0.1:99999", expect=18)
    check(err.startswith("lcjelly: --server: the port must be a number from 1 to 65535"), err)
    check(not os.path.exists(login_file(c, "tv")), "a refused login saved")


def core_limit(pid):
    """The soft core file limit of a running process, from /proc."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4]
    return None


def case_secrets(c):
    """Secret files must be private and one line; no password in the address;
    no core file while the tool holds a secret."""
    with Server() as srv:
        open_pw = c.secret_file("open-pw", PASSWORD + "\n", 0o644)
        login = ["--server", srv.url(), "--user", "alice", "--password-file", open_pw]
        _, err, _ = c.run("validate", *login, expect=1)
        check(err == f"lcjelly: {open_pw} can be read by group or others: make it private "
                     f"(chmod 600 {open_pw}) or pass --allow-open-secret-files\n", err)
        c.run("validate", "--allow-open-secret-files", *login)
        before = srv.stats()["requests"]
        two = c.secret_file("two", PASSWORD + "\nsecond line\n")
        _, err, _ = c.run("validate", "--server", srv.url(), "--user", "alice",
                          "--password-file", two, expect=1)
        check("holds more than one line" in err and "second" not in err, err)
        host = srv.url()[len("http://"):]
        _, err, _ = c.run("validate", "--server", f"http://alice:{PASSWORD}@{host}", expect=2)
        check("must not carry a user name or password" in err and host not in err, err)
        check(srv.stats()["requests"] == before, "a refused run asks the server nothing")

        # Waiting for the password, the process has switched core files off.
        import resource

        def cores_allowed():
            soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))

        hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
        p = subprocess.Popen([c.lcjelly, "validate", "--server", srv.url(), "--user", "alice"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, preexec_fn=cores_allowed, env=c.env)
        try:
            limit = None
            for _ in range(200):
                limit = core_limit(p.pid)
                if limit == "0":
                    break
                time.sleep(0.02)
            out, err = p.communicate(PASSWORD + "\n", timeout=RUN_LIMIT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        check(p.returncode == 0, f"exit {p.returncode}: {err}")
        if hard != 0:
            check(limit == "0", f"core file limit {limit} while the password is read")


def case_stream(c):
    with Server() as srv:
        movies = c.views(srv)["Movies"]["id"]
        out, _, _ = c.run("ls", "--json", movies, *c.login(srv))
        entry = json.loads(out)["items"][0]
        out, _, _ = c.run("stream", "--json", "-", *c.login(srv), stdin=json.dumps(entry))
        ans = json.loads(out)
        token = re.search(r'Token="([^"]+)"', ans["headers"]["Authorization"]).group(1)
        want = (f"{srv.url()}/videos/{entry['id']}/stream?static=true&MediaSourceId={entry['id']}"
                f"&api_key={token}&ApiKey={token}")
        check(ans["url"] == want, ans)
        check(ans["size"] == entry["size"] and ans["container"] == "mkv", ans)
        check(ans["name"] == "Feature 00" and ans["year"] == 1950, ans)
        out, _, _ = c.run("stream", entry["id"], *c.login(srv))
        check("Feature 00 (1950)" in out and "Authorization: MediaBrowser" in out, out)
        _, err, _ = c.run("stream", movies, *c.login(srv), expect=12)
        check("is a folder" in err, err)
        _, err, _ = c.run("stream", "-", "--server", srv.url(), "--user", "alice",
                          stdin=json.dumps(entry), expect=1)
        check("--password-file" in err, err)
        # A pipe that never ends is not read without bound.
        _, err, _ = c.run("stream", "-", *c.login(srv), stdin="x" * (2 << 20), expect=2)
        check("larger than 1 MiB" in err, err)


def case_not_found(c):
    with Server() as srv:
        _, err, _ = c.run("ls", "0" * 32, *c.login(srv), expect=12)
        check("does not exist" in err, err)
        # Without "id:" a text that is no id is a name.
        _, err, _ = c.run("ls", "id:not-an-id", *c.login(srv), expect=12)
        check("not a Jellyfin item id" in err, err)
        _, err, _ = c.run("ls", "not-an-id", *c.login(srv), expect=12)
        check(err == "lcjelly: no entry named not-an-id at the top level\n", err)


def stream_json(c, arg, login):
    """The stream answer of an ENTRY-OR-ID argument."""
    out, _, _ = c.run("stream", "--json", arg, *login)
    return json.loads(out)


def case_paths(c):
    """Paths of names, each level one listing, with each rule the tool applies."""
    with Server("--names") as srv:
        login = c.login(srv)
        views = c.views(srv)
        # ls of a path is the folder's listing: the table and the library's JSON.
        out, _, _ = c.run("ls", "Movies/", *login)
        lines = out.splitlines()
        check(lines[1].startswith("Feature 00  Movie  1950") and
              lines[-1].startswith("30 entries: 0 folders, 30 files"), out[:300] + out[-200:])
        by_id, _, _ = c.run("ls", "--json", views["Movies"]["id"], *login)
        by_path, _, _ = c.run("ls", "--json", "Movies", *login)
        check(by_path == by_id, "ls --json of a path is the library's listing of the folder")
        # stream and play --dry-run of a path, in another letter case too;
        # --verbose says the id and the cost; one listing a level.
        before = srv.stats()["routes"].get("page", 0)
        out, err, _ = c.run("stream", "Movies/Feature 07", "--verbose", *login)
        check("Name:       Feature 07 (1964)" in out, out)
        m = re.fullmatch(r"lcjelly: Movies/Feature 07 is id ([0-9a-f]{32}) "
                         r"\(2 listings, \d+ requests\)\n", err)
        check(m, err)
        check(srv.stats()["routes"]["page"] - before == 1, "the top level, then one page of Movies")
        feature = m.group(1)
        out, _, _ = c.run("play", "--dry-run", "movies/FEATURE 07", *login)
        check(f"/videos/{feature}/stream?static=true" in out and "run: " in out, out)
        check(stream_json(c, "MOVIES/feature 07 (1964)", login)["url"].split("?")[0] ==
              f"{srv.url()}/videos/{feature}/stream", "a path in another letter case, with its year")
        # The names that need each rule.
        cases = [("Names/Heat (1995)", "Heat", 1995), ("Names/heat (1986)", "Heat", 1986),
                 ("names/alien", "Alien", 1979), ("Names/Up", "Up", 2009), ("Names/UP", "UP", 1960),
                 ("Names/AC\\/DC: Live", "AC/DC: Live", 1992),
                 ("Names/Making Of\\/Behind/Part 1", "Part 1", None)]
        for arg, title, year in cases:
            ans = stream_json(c, arg, login)
            check((ans["name"], ans["year"]) == (title, year), (arg, ans))
        out, _, _ = c.run("ls", "path:Names/Making Of\\/Behind/", *login)
        check(out.startswith("NAME") and "Part 1" in out, out)
        # No match, and several: exit 12 with the candidates' kind, year and id.
        _, err, _ = c.run("stream", "Names/Nope", *login, expect=12)
        check(err == "lcjelly: no entry named Nope in Names/\n", err)
        _, err, _ = c.run("stream", "Nope/Heat", *login, expect=12)
        check(err == "lcjelly: no entry named Nope at the top level\n", err)
        for arg, name, years in [("Names/Heat", "Heat", ["1986", "1995"]),
                                 ("Names/Solaris", "Solaris", ["1972", "1972"]),
                                 ("Names/up", "up", ["1960", "2009"])]:
            _, err, _ = c.run("stream", arg, *login, expect=12)
            lines = err.splitlines()
            check(lines[0] == f'lcjelly: 2 entries named {name} in Names/ (name one as '
                  f'"Name (Year)" or id:ID):', err)
            rows = [l.split() for l in lines[1:]]
            check(sorted(r[-2] for r in rows) == years and all(r[-3] == "Movie" for r in rows) and
                  all(re.fullmatch(r"[0-9a-f]{32}", r[-1]) for r in rows), err)
            # Either id names its own entry.
            for r in rows:
                check(stream_json(c, r[-1], login)["year"] == int(r[-2]), r)
                check(stream_json(c, "id:" + r[-1], login)["year"] == int(r[-2]), r)
        _, err, _ = c.run("ls", "Movies/Feature 07", *login, expect=12)
        check(err == "lcjelly: Movies/Feature 07 is a file, not a folder\n", err)


def case_search(c):
    """search: the table with its IN column, a hit handed to stream, the
    library's JSON, the command line's own checks."""
    with Server("--names") as srv:
        login = c.login(srv)
        out, _, _ = c.run("search", "s01e01", "--kind", "episode", *login)
        lines = out.splitlines()
        check(lines[0].split() == ["NAME", "KIND", "YEAR", "SIZE", "IN", "ID"], out)
        hits = [l for l in lines[1:-1]]
        check(len(hits) == 3 and all(h.startswith("S01E01  Episode  ") for h in hits), out)
        check(sorted(h.split("  ")[-2].strip() for h in hits) == ["Series A", "Series B", "Series C"],
              out)
        check(lines[-1].startswith("3 entries: 0 folders, 3 files"), out)
        # A hit's id, as the table shows it, goes to stream.
        ans = stream_json(c, hits[0].split()[-1], login)
        check(ans["name"] == "S01E01", ans)
        # --in takes a path; --json is the library's answer, whose entry goes
        # to "stream -".
        out, err, _ = c.run("search", "heat", "--json", "--in", "Names/", "--limit", "1",
                            "--verbose", *login)
        found = json.loads(out)["items"]
        check(len(found) == 1 and found[0]["title"] == "Heat" and found[0]["in"] is None, out)
        check(err.startswith("lcjelly: Names is id "), err)
        out, _, _ = c.run("stream", "--json", "-", *login, stdin=json.dumps(found[0]))
        check(json.loads(out)["name"] == "Heat", out)
        out, _, _ = c.run("search", "track", "--kind", "audio", "--in", "music", "--limit", "3",
                          *login)
        check(out.splitlines()[-1].startswith("3 entries") and "Album 1" in out, out)
        log = srv.get("/_test/log")
        check(any("SearchTerm=track" in e["path"] + e.get("query", "") or
                  "SearchTerm=track" in json.dumps(e) for e in log), "the server was asked")
        # What the command line refuses itself, and a folder that is not there.
        before = srv.stats()["requests"]
        _, err, _ = c.run("search", "", *login, expect=2)
        check(err == "lcjelly: search text is empty\n", err)
        _, err, _ = c.run("search", "x", "--kind", "movie,film", *login, expect=2)
        check("unknown kind 'film'" in err and "known: movie,series," in err, err)
        c.run("search", "x", "--limit", "1001", *login, expect=2)
        check(srv.stats()["requests"] == before, "usage errors ask nothing")
        _, err, _ = c.run("search", "x", "--in", "Nope/", *login, expect=12)
        check(err == "lcjelly: no entry named Nope at the top level\n", err)


def make_cert(tmp):
    key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=standin",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=30)
    return key, cert


def case_tls(c):
    key, cert = make_cert(c.tmp)
    with Server("--tls-cert", cert, "--tls-key", key) as srv:
        _, err, _ = c.run("validate", *c.login(srv, "https"), expect=14)
        check("certificate" in err.lower(), err)
        check(srv.stats()["requests"] == 0, "nothing was asked over a refused connection")
        out, _, _ = c.run("validate", "--json", "--cacert", cert, *c.login(srv, "https"))
        check(json.loads(out)["FullUrl"] == srv.url("https"), out)
        c.run("validate", "--insecure", *c.login(srv, "https"))
        out, _, _ = c.run("ls", "--cacert", cert, *c.login(srv, "https"))
        check("Movies/" in out, out)


def case_stall(c):
    with Server("--fault", "stall:page") as srv:
        big = c.views(srv)["Big"]["id"]
        _, err, took = c.run("ls", big, "--stall-timeout", "1", *c.login(srv), expect=14, limit=30)
        check("stalled" in err, err)
        check(took < 20, f"took {took:.1f} s although the server holds the answer for 60 s")


def case_drop(c):
    with Server("--fault", "drop:page") as srv:
        big = c.views(srv)["Big"]["id"]
        _, err, _ = c.run("ls", big, *c.login(srv), expect=14)
        check(err.count("\n") == 1 and err.startswith("lcjelly: GET "), err)


def case_stale_token(c):
    with Server("--token-uses", "3", "--big", "20") as srv:
        out, _, _ = c.run("tree", *c.login(srv))
        check(out.splitlines()[-1].startswith("15 folders, 96 files"), out[-200:])
        st = srv.stats()
        check(st["stale"] >= 1 and st["logins"] >= 2, st)
        # Every stale token was renewed once: one sign-in per refusal, plus the first.
        check(st["logins"] == st["stale"] + 1, st)


def case_too_large(c):
    with Server("--fault", "huge:views") as srv:
        _, err, _ = c.run("ls", *c.login(srv), expect=14)
        check("response too large" in err, err)


def case_output(c):
    """A write that fails makes the run fail: nothing is lost silently."""
    for args in (["demo"], ["demo", "--json"], ["--help"], ["tree", "--help"]):
        with open("/dev/full", "w") as full:
            p = subprocess.run([c.lcjelly, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                               timeout=RUN_LIMIT, env=c.env)
        check(p.returncode == 1, f"lcjelly {' '.join(args)} > /dev/full: exit {p.returncode}")
        check(p.stderr == "lcjelly: cannot write the output: No space left on device\n", p.stderr)




def case_out_of_memory(c):
    """Out of memory in the tool's own copies is a message and a status, not an abort."""
    import resource
    limit = 512 << 20

    def capped():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def run(*args):
        return subprocess.run([c.lcjelly, *args], preexec_fn=capped, capture_output=True,
                              text=True, timeout=RUN_LIMIT, env=c.env)

    if run("help").returncode != 0:
        return SKIPPED  # a sanitizer runtime cannot start in a capped address space
    huge = os.path.join(c.tmp, "huge.json")
    with open(huge, "wb") as f:
        f.truncate(1 << 30)  # sparse: a gigabyte to read, nothing on disk
    p = run("validate", "--settings", huge)
    check(p.returncode == 1, f"exit {p.returncode}: {p.stderr[-500:]}")
    check(p.stderr == "lcjelly: out of memory\n", p.stderr[-500:])


# ---- hints: a failure in the words of the flags, with a next step -------------------
# What a new user meets with a wrong address, scheme or certificate: the
# library's message, the tool's next step on the line after it, and the exit
# status of lcjelly(1); a refused setting in the words of the flag or key.

PORTS = "check the port (8096 for http, 8920 for https) and any base path"
NO_SERVER = "no Jellyfin or Emby server answers at this address: " + PORTS
WEB_SERVER = "this is a web server, not Jellyfin or Emby: " + PORTS
SELF_SIGNED = ("lcjelly: the server's certificate is self-signed: trust it with --cacert FILE "
               "(that certificate, in PEM form)\n")
NO_STORE = ("lcjelly: this system has no CA certificates to check the server's certificate "
            "with: install ca-certificates, or give --cacert FILE\n")


class WebServer:
    """A web server on loopback that is no Jellyfin: one of files (404 for
    every route of the server, 405 for a POST), or of one page that answers
    every address (page=True)."""

    PAGE = b"<!doctype html>\n<html><body>Welcome</body></html>\n"
    MISSING = b"<html><head><title>404 Not Found</title></head></html>\n"
    REFUSED = b"<html><head><title>405 Not Allowed</title></head></html>\n"

    def __init__(self, page=False):
        import http.server
        import threading
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, code, body):
                self.send_response(code)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                outer.requests += 1
                self.answer(200, outer.PAGE) if page else self.answer(404, outer.MISSING)

            def do_POST(self):
                outer.requests += 1
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.answer(200, outer.PAGE) if page else self.answer(405, outer.REFUSED)

            def log_message(self, *args):
                pass

        self.requests = 0
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_ca_signed(tmp):
    """A CA and a certificate for 127.0.0.1 it signed: (ca, cert, key)."""
    ca_key, ca = os.path.join(tmp, "ca.key"), os.path.join(tmp, "ca.pem")
    key, csr, cert = (os.path.join(tmp, n) for n in ("leaf.key", "leaf.csr", "leaf.pem"))
    ext = os.path.join(tmp, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for cmd in (["req", "-x509", *ec, "-days", "2", "-subj", "/CN=Test CA", "-keyout", ca_key,
                 "-out", ca],
                ["req", *ec, "-subj", "/CN=standin", "-keyout", key, "-out", csr],
                ["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                 "-days", "2", "-extfile", ext, "-out", cert]):
        subprocess.run(["openssl", *cmd], check=True, capture_output=True, timeout=30)
    return ca, cert, key


def case_hints_settings(c):
    """Refused settings name the flag or the key that set them; nothing is asked."""
    with Server() as srv:
        before = srv.stats()["requests"]
        _, err, _ = c.run("validate", "--user", "alice", "--password-file", c.pwfile, "--server",
                          srv.url() + "/web/#/home.html", expect=18)
        check(err == "lcjelly: --server: give the server's root address, e.g. http://host:8096, "
                     "not a web page's address\n", err)
        # login makes its settings itself, and names the flags all the same.
        for address, said in ((srv.url() + "/web/#/home.html",
                               "give the server's root address, e.g. http://host:8096, not a web "
                               "page's address"),
                              ("ftp://" + srv.url().split("://", 1)[1],
                               "give an http:// or https:// address, e.g. http://host:8096")):
            _, err, _ = c.run("login", "--user", "alice", "--password-file", c.pwfile, "--server",
                              address, expect=18)
            check(err == f"lcjelly: --server: {said}\n", err)
        _, err, _ = c.run("tree", "--server", srv.url(), expect=18)
        check(err == "lcjelly: no user to sign in as: give --user NAME, or --api-key-file FILE, "
                     "or save a login once with lcjelly login --server URL --user NAME\n", err)
        sf = c.secret_file("hint-settings.json", json.dumps(
            {"FullUrl": srv.url() + "/web/index.html?x=1", "UserName": "alice"}))
        _, err, _ = c.run("ls", "--settings", sf, "--password-file", c.pwfile, expect=18)
        check(err == f"lcjelly: {sf}: \"FullUrl\": give the server's root address, e.g. "
                     "http://host:8096, not a web page's address\n", err)
        sf = c.secret_file("hint-nouser.json", json.dumps({"FullUrl": srv.url()}))
        _, err, _ = c.run("validate", "--settings", sf, expect=18)
        check(err == f"lcjelly: {sf} holds neither \"UserName\" nor \"APIKey\": give --user NAME "
                     "or --api-key-file FILE, or add one to the file\n", err)
        _, err, _ = c.run("ls", *c.login(srv), "--device-id", "lap,top", expect=18)
        check(err == "lcjelly: --device-id: a device id holds no quote, comma, backslash or "
                     "control character\n", err)
        # A --cacert the transport refuses: the file and the option.
        text = c.secret_file("not-a-cert.pem", "hello\n", 0o644)
        for path, said in ((os.path.join(c.tmp, "absent.pem"), "the file cannot be read"),
                           (c.tmp, "not a regular file: give a file of PEM certificates"),
                           (text, "holds no PEM certificate (no -----BEGIN CERTIFICATE----- "
                                  "line): give the CA's certificate, or a self-signed server's "
                                  "own, in PEM form")):
            _, err, _ = c.run("validate", *c.login(srv), "--cacert", path, expect=1)
            check(err == f"lcjelly: --cacert {path}: {said}\n", err)
        check(srv.stats()["requests"] == before, "nothing was asked with refused settings")


def case_hints_tls(c):
    """Certificates and schemes, at the first request of validate, of ls (the
    sign-in), of tree with an API key and of ls with a saved login."""
    key, cert = make_cert(c.tmp)
    ca, leaf, leaf_key = make_ca_signed(c.tmp)
    kf = c.secret_file("key", "K3y-for-tests\n")
    with Server("--tls-cert", cert, "--tls-key", key, "--api-key", "K3y-for-tests") as tls, \
            Server("--tls-cert", leaf, "--tls-key", leaf_key) as signed, Server() as plain:
        https, http = tls.url("https"), tls.url("http")
        cases = (
            (["validate", *c.login(tls, "https")], "", "GET " + https + "/System/Info/Public"),
            (["ls", *c.login(tls, "https")], "", "POST " + https + "/Users/AuthenticateByName"),
            (["tree", "--server", https, "--api-key-file", kf], "listing the top level: ",
             "GET " + https + "/Library/MediaFolders"),
        )
        for args, what, request in cases:
            _, err, _ = c.run(*args, expect=14)
            check(err == f"lcjelly: {what}{request}: SSL certificate problem: self-signed "
                         f"certificate\n" + SELF_SIGNED, err)
        # The wrong certificate given, and a CA this system does not know.
        _, err, _ = c.run("validate", *c.login(tls, "https"), "--cacert", ca, expect=14)
        check(err.endswith(f"\nlcjelly: the server's certificate is self-signed, and not the "
                           f"one in --cacert {ca}: give that certificate\n"), err)
        _, err, _ = c.run("validate", *c.login(signed, "https"), expect=14)
        check(err == f"lcjelly: GET {signed.url('https')}/System/Info/Public: SSL certificate "
                     "problem: unable to get local issuer certificate\nlcjelly: the server's "
                     "certificate is signed by a CA this system does not trust: give that CA's "
                     "certificate with --cacert FILE\n", err)
        c.run("validate", *c.login(signed, "https"), "--cacert", ca)
        # https to a port of plain http, and plain http to a TLS port.
        _, err, _ = c.run("validate", *c.login(plain, "https"), expect=14)
        first, hint = err.splitlines()
        check(first.startswith(f"lcjelly: GET {plain.url('https')}/System/Info/Public: ") and
              "wrong version number" in first, err)
        check(hint == "lcjelly: --server: this port speaks plain http, not https: try http://",
              err)
        _, err, _ = c.run("ls", *c.login(tls, "http"), expect=14)
        check(err == f"lcjelly: POST {http}/Users/AuthenticateByName: Empty reply from server\n"
                     "lcjelly: --server: nothing came back over plain http: if this port speaks "
                     "https (Jellyfin's is 8920), try https://\n", err)
        # A saved login's first request is the listing itself.
        c.run("login", *c.login(tls, "https"), "--cacert", cert)
        _, err, _ = c.run("ls", expect=14)
        check(err == f"lcjelly: GET {https}/UserViews: SSL certificate problem: self-signed "
                     "certificate\n" + SELF_SIGNED, err)
        out, _, _ = c.run("ls", "--cacert", cert)
        check("Movies/" in out, out)
        # A refused saved token still says to log in again, and nothing more.
        tls.get("/_test/revoke")
        _, err, _ = c.run("ls", "--cacert", cert, expect=11)
        check(err == "lcjelly: the saved login default was refused by the server; run lcjelly "
                     "login again\n", err)


def case_hints_no_ca_store(c):
    """No CA store (ca-certificates not installed): staged by hiding the
    system's store in a mount namespace of the run's own."""
    key, cert = make_cert(c.tmp)
    store = "/etc/ssl/certs"
    empty = os.path.join(c.tmp, "no-store")
    os.mkdir(empty)
    with Server("--tls-cert", cert, "--tls-key", key) as srv:
        args = [c.lcjelly, "ls", *c.login(srv, "https")]
        if os.path.isdir(store):
            probe = subprocess.run(["unshare", "-rm", "mount", "--bind", empty, store],
                                   capture_output=True, timeout=30)
            if probe.returncode != 0:
                return SKIPPED  # no namespaces of one's own here
            args = ["unshare", "-rm", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
                    empty, store, *args]
        p = subprocess.run(args, capture_output=True, text=True, timeout=RUN_LIMIT, env=c.env)
        check(p.returncode == 14, f"exit {p.returncode}: {p.stderr}")
        first, _, hint = p.stderr.partition("\n")
        check(first.startswith(f"lcjelly: POST {srv.url('https')}/Users/AuthenticateByName: ") and
              "certificate" in first, p.stderr)
        check(hint == NO_STORE, p.stderr)
        check(srv.stats()["requests"] == 0, "nothing was asked without a way to check the server")


def case_hints_web_server(c):
    """An address where no Jellyfin or Emby server answers: exit 15, and what
    to check; a closed port: exit 14, and what to check."""
    kf = c.secret_file("key", "K3y-for-tests\n")
    creds = ["--user", "alice", "--password-file", c.pwfile]
    with WebServer() as web:
        u = web.url()
        for args, said in (
                (["validate", *creds, "--server", u],
                 f"lcjelly: server info: {u}/System/Info/Public answered HTTP 404: <html><head>"
                 f"<title>404 Not Found</title></head></html>\nlcjelly: --server: {NO_SERVER}\n"),
                (["login", *creds, "--server", u],
                 f"lcjelly: server info: {u}/System/Info/Public answered HTTP 404: <html><head>"
                 f"<title>404 Not Found</title></head></html>\nlcjelly: --server: {NO_SERVER}\n"),
                (["ls", *creds, "--server", u],
                 f"lcjelly: login: {u}/Users/AuthenticateByName answered HTTP 405: <html><head>"
                 f"<title>405 Not Allowed</title></head></html>\nlcjelly: --server: "
                 f"{WEB_SERVER}\n"),
                (["tree", "--server", u, "--api-key-file", kf],
                 f"lcjelly: listing the top level: views: {u}/Library/MediaFolders answered HTTP "
                 f"404: <html><head><title>404 Not Found</title></head></html>\nlcjelly: "
                 f"--server: {NO_SERVER}\n")):
            _, err, _ = c.run(*args, expect=15)
            check(err == said, err)
        # Named as the settings file's key when the file gave the address.
        sf = c.secret_file("web.json", json.dumps({"FullUrl": u, "UserName": "alice"}))
        _, err, _ = c.run("validate", "--settings", sf, "--password-file", c.pwfile, expect=15)
        check(err.endswith(f"\nlcjelly: {sf}: \"FullUrl\": {NO_SERVER}\n"), err)
    with WebServer(page=True) as page:
        u = page.url()
        _, err, _ = c.run("validate", *creds, "--server", u, expect=15)
        check(err == "lcjelly: System/Info/Public answered something that is not a JSON object\n"
                     f"lcjelly: --server: {WEB_SERVER}\n", err)
        _, err, _ = c.run("ls", *creds, "--server", u, expect=15)
        check(err == "lcjelly: AuthenticateByName answered something that is not a JSON object\n"
                     f"lcjelly: --server: {WEB_SERVER}\n", err)
    # A port nothing listens on.
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    _, err, _ = c.run("validate", *creds, "--server", f"http://127.0.0.1:{closed}",
                      expect=14)
    check(err.endswith("Couldn't connect to server\nlcjelly: --server: nothing answers at this "
                       "address: check the host, the port (8096 for http, 8920 for https) and "
                       "that the server runs\n"), err)


# ---- server profiles -----------------------------------------------------------
# The whole job (validate, the top level, a view, a folder below it, a stream)
# against stand-ins that behave like Jellyfin 10.8, 10.10, 10.11 (legacy
# authorisation on, its default), 12.0 (legacy authorisation off) and like an
# Emby-family server, signed in and with an
# API key. The stand-ins guard the stream address, so the address must let a
# player in on its own, as one that cannot send the header uses it.

PROFILE_KEY = "Pr0file-key-0123"


def fetch_bare(url):
    """GET url with no header of ours at all: (status, body)."""
    import urllib.error
    import urllib.request
    try:
        with urllib.request.urlopen(url, timeout=10) as f:
            return f.status, f.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def whole_job(c, profile, version, numeric_ids=False, user_views=True, big=20):
    with Server("--profile", profile, "--api-key", PROFILE_KEY, "--big", str(big)) as srv:
        kf = c.secret_file("key", PROFILE_KEY + "\n")
        # Two saved logins to the same server: the second ends the first only
        # if they share a device id.
        c.run("login", *c.login(srv), "--name", "other")
        out, _, _ = c.run("login", *c.login(srv))
        check(out == f"Signed in as alice on Stand-in Media ({version}); saved as default\n", out)
        sessions = (("sign-in", c.login(srv)),
                    ("API key", ["--server", srv.url(), "--api-key-file", kf]),
                    ("saved login", []))
        for who, creds in sessions:
            def ls(*folder):
                out, _, _ = c.run("ls", "--json", *folder, *creds)
                return json.loads(out)["items"]
            try:
                out, _, _ = c.run("validate", "--json", *creds)
                check(json.loads(out)["ServerVersion"] == version, out)
                views = {it["name"]: it for it in ls()}
                check(sorted(views) == ["Big", "Movies", "Music", "Shows"], views)
                if numeric_ids:
                    check(all(re.fullmatch(r"\d{1,20}", it["id"]) for it in views.values()), views)
                movies = ls(views["Movies"]["id"])
                check(len(movies) == 30 and movies[0]["name"] == "Feature 00", movies[:2])
                series = ls(views["Shows"]["id"])
                seasons = ls(series[0]["id"])
                check([it["name"] for it in seasons] == ["Season 1", "Season 2"], seasons)
                episodes = ls(seasons[0]["id"])
                check(len(episodes) == 5, episodes)
                if big > 500:
                    # A full first page with its total, then pages of 5000.
                    clips = ls(views["Big"]["id"])
                    check([it["name"] for it in clips] == [f"Clip {i:06d}" for i in range(big)],
                          [it["name"] for it in clips[:3]])
                    check(len({it["id"] for it in clips}) == big, "ids repeat")
                    asked = [re.search(r"StartIndex=(\d+)&Limit=(\d+)", e["path"]).groups()
                             for e in srv.get("/_test/log") if "StartIndex=" in e["path"]]
                    want = [(str(s), str(n)) for s, n in [(0, 500)] + [(s, 5000) for s in
                                                                        range(500, big, 5000)]]
                    check(asked[-len(want):] == want, asked[-len(want):])
                out, _, _ = c.run("stream", "--json", "-", *creds, stdin=json.dumps(movies[0]))
                ans = json.loads(out)
                check(ans["url"].startswith(f"{srv.url()}/videos/{movies[0]['id']}/stream?static=true"
                                            f"&MediaSourceId={movies[0]['id']}&"), ans)
                check(ans["size"] == movies[0]["size"] and ans["name"] == "Feature 00", ans)
                status, _ = fetch_bare(ans["url"])
                check(status == 200, f"the stream address alone got HTTP {status}")
                if not creds:
                    token = saved(c)["APIKey"]
                    out, _, _ = c.run("play", "--dry-run", movies[0]["id"])
                    check("run: " in out and token not in out and "***" in out, out)
            except Failure as f:
                raise Failure(f"{profile}, {who}: {f}")
        check(srv.stats()["routes"].get("stream") == 3, srv.stats())
        c.run("ls", "--login", "other")
        # Signing out revokes the token at the server.
        old = token_settings(c, saved(c), "old.json")
        c.run("logout")
        c.run("ls", "--settings", old, expect=11)
        c.run("logout", "other")
        if not user_views:
            log = srv.get("/_test/log")
            check(any(re.fullmatch(r"/Users/[0-9a-f]+/Views", e["path"]) for e in log),
                  "the user's views were never asked at /Users/{id}/Views")


def case_shelves(c):
    """@resume, @next-up and @latest against every profile: listed as the
    stand-in holds them, paths through them, the refusals."""
    shelves = {"@resume": ["Feature 07", "S01E03", "Feature 21"],
               "@next-up": ["S01E03", "S02E01"],
               "@latest": ["Feature 29", "Feature 28", "Album 2", "S02E05", "Feature 27"]}
    for profile in ("default", "10.8", "10.10", "10.11", "12.0", "emby"):
        with Server("--profile", profile, "--api-key", PROFILE_KEY) as srv:
            try:
                c.run("login", *c.login(srv))
                for word, names in shelves.items():
                    out, _, _ = c.run("ls", "--json", word)
                    check([it["name"] for it in json.loads(out)["items"]] == names, out)
                    out, _, _ = c.run("ls", word)
                    check(all(n in out for n in names), out)
                # A password's session has the shelves too.
                out, _, _ = c.run("ls", "--json", "@next-up", *c.login(srv))
                check([it["name"] for it in json.loads(out)["items"]] == shelves["@next-up"], out)
                out, err, _ = c.run("play", "--dry-run", "--verbose", "@resume/Feature 07")
                check("run: " in out and "@resume/Feature 07 is id " in err, (out, err))
                out, _, _ = c.run("stream", "--json", "@next-up/s02e01")
                check(json.loads(out)["name"] == "S02E01", out)
                out, _, _ = c.run("ls", "--json", "@latest/Album 2/")
                check(len(json.loads(out)["items"]) == 8, out)
                _, err, _ = c.run("ls", "@resume/Nope", expect=12)
                check(err == "lcjelly: no entry named Nope in @resume/\n", err)
                _, err, _ = c.run("stream", "@latest", expect=12)
                check("@latest is a shelf, not an entry" in err, err)
                # A view could be called so: path: makes it a name.
                _, err, _ = c.run("ls", "path:@resume", expect=12)
                check("no entry named @resume at the top level" in err, err)
                # Refused before any request.
                n = srv.stats()["requests"]
                for args in (["tree", "@resume"], ["tree", "@latest/"],
                             ["search", "--in", "@next-up", "x"]):
                    _, err, _ = c.run(*args, expect=2)
                    check("is a shelf" in err, err)
                check(srv.stats()["requests"] == n, "a refused shelf asked the server")
                # An API key has no user, so no shelves.
                kf = c.secret_file("key", PROFILE_KEY + "\n")
                _, err, _ = c.run("ls", "@resume", "--server", srv.url(), "--api-key-file", kf,
                                  expect=16)
                check(err == "lcjelly: shelves belong to a user: sign in (lcjelly login)\n", err)
                c.run("logout")
            except Failure as f:
                raise Failure(f"{profile}: {f}")


def case_profile_10_8(c):
    whole_job(c, "10.8", "10.8.13", user_views=False)


def case_profile_10_10(c):
    whole_job(c, "10.10", "10.10.7")


def case_profile_10_11(c):
    whole_job(c, "10.11", "10.11.11")


def case_profile_12_0(c):
    whole_job(c, "12.0", "12.0.0")


def case_profile_emby(c):
    whole_job(c, "emby", "3.5.2.0", numeric_ids=True, user_views=False, big=6000)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, Case, "lcjelly-e2e-")


if __name__ == "__main__":
    sys.exit(main())
