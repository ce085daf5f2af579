# SPDX-License-Identifier: MIT
"""lcjelly's ways in: validate with a password (from a file, a pipe or a
settings file) and with an API key, what a new user meets first, saved
logins from login to logout, and Quick Connect approved and refused."""

import json
import os
import re
import subprocess

from e2e_cases import Failure, check
from lcjelly_fixture import PASSWORD, RUN_LIMIT, Server, login_file, saved, token_settings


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
