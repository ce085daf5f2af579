#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stand-in servers' own promises, which the other suites lean on.

    standin_selftest.py CASE

background: each server keeps serving when started in the background with
standard input from /dev/null or closed, and stops on SIGTERM;
--exit-with-stdin ties it to its standard input. help: --help names every
option, every profile and every account the suites pass. descriptions: every
route a profile serves is one its release's API description declares (or is
marked hidden), with the query parameter it keys on declared, and may answer
503 exactly where that description declares 503 and 10.10's does not.
routes: how a route table picks the entry that answers. quick: Quick
Connect as each profile serves it.
legacy: which token forms 10.10, 10.11 and 12.0 read with legacy
authorisation on and off. unavailable: 503s switched from the command line
and at run time. finding: search and the three shelves on each profile's
routes, and the Names view.
"""

import argparse
import glob
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

import media_server
import standin_server
from e2e_cases import Failure, ServerProcess, check, run_case
from standin.library import guid
from standin.profiles import PROFILES
from standin.routes import ANONYMOUS, Route, RouteTable

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
DESCRIPTIONS = os.path.join(TESTS, "data", "jellyfin-api")
SERVERS = ("standin_server.py", "media_server.py")
KEY = "K3y-for-tests"
LIMIT = 20  # seconds for any one wait

PARSERS = {"standin_server.py": standin_server.parser, "media_server.py": media_server.parser}


def fetch(port, path, headers=None, method="GET", data=None):
    """(status, body) of one request to the server on port."""
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers=headers or {},
                                 method=method, data=data)
    try:
        with urllib.request.urlopen(req, timeout=10) as f:
            return f.status, f.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class Server(ServerProcess):
    """A server held by a pipe on its standard input, as the suites run it."""

    def __init__(self, *args, script="standin_server.py"):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, script),
                                      "--max-seconds", "120", "--exit-with-stdin", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening (\d+)", line)
        if not m:
            self.proc.kill()
            err = self.proc.stderr.read()
            self.stop()
            raise Failure(f"{script} {' '.join(args)} did not start: {err}")
        self.port = int(m.group(1))

    def status(self, path, headers=None, method="GET"):
        return fetch(self.port, path, headers, method, b"{}" if method == "POST" else None)[0]

    def get(self, path):
        status, body = fetch(self.port, path)
        check(status == 200, f"{path}: {status} {body!r}")
        return json.loads(body)

    def stop(self):
        super().stop()
        self.proc.stdout.close()
        self.proc.stderr.close()


def refused_start(*args):
    """(exit status, standard error) of a server that must refuse to start."""
    p = subprocess.run([sys.executable, os.path.join(HERE, "standin_server.py"), *args],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT)
    return p.returncode, p.stderr


# ---- background --------------------------------------------------------------------

def process_state(pid):
    """The state letter of a process (R, S, T, Z, ...), or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def wait_for(cond, what):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise Failure(f"timed out waiting for {what}")


def start_in_background(c, script, stdin, *args):
    """Starts a server as a shell's `cmd &` does, standard input redirected
    (`</dev/null`) or closed (`<&-`); (its pid, its port, its stderr file)."""
    out = os.path.join(c.tmp, "out")
    err = os.path.join(c.tmp, "err")
    for f in (out, err):
        if os.path.exists(f):
            os.unlink(f)
    shell = f'"$@" {stdin} >"$OUT" 2>"$ERR" &\necho $!'
    p = subprocess.run(["sh", "-c", shell, "sh", sys.executable, os.path.join(HERE, script),
                        "--max-seconds", "120", *args],
                       env=dict(os.environ, OUT=out, ERR=err), capture_output=True, text=True,
                       timeout=LIMIT)
    pid = int(p.stdout)
    c.started.append(pid)
    port = []

    def listening():
        with open(out) as f:
            m = re.match(r"listening (\d+)\n", f.read())
        if m:
            port.append(int(m.group(1)))
        return bool(port) or process_state(pid) in (None, "Z")

    wait_for(listening, f"{script} to listen")
    check(port, f"{script} {stdin} exited before listening: {open(err).read()[-1000:]}")
    return pid, port[0], err


def case_background(c):
    try:
        detached(c)
    finally:
        for pid in c.started:  # whatever failed, no server is left behind
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    ours = b"--max-seconds" in f.read()
            except OSError:
                ours = False
            if ours and process_state(pid) not in (None, "Z"):
                os.kill(pid, signal.SIGKILL)
    tied_to_stdin()


def detached(c):
    for script in SERVERS:
        for stdin in ("</dev/null", "<&-"):
            what = f"{script} {stdin} &"
            pid, port, err = start_in_background(c, script, stdin)
            for _ in range(2):
                status, body = fetch(port, "/System/Info/Public")
                check(status == 200 and json.loads(body)["ServerName"] == "Stand-in Media",
                      f"{what}: {status} {body!r}")
                time.sleep(0.3)  # an end of input read at start would have ended it by now
            check(process_state(pid) not in (None, "Z", "T"),
                  f"{what}: state {process_state(pid)} after answering")
            os.kill(pid, signal.SIGTERM)
            wait_for(lambda: process_state(pid) in (None, "Z"), f"{what} to stop on SIGTERM")
            with open(err) as f:
                check(f.read() == "", f"{what} wrote to standard error: {open(err).read()}")



def tied_to_stdin():
    """With --exit-with-stdin a server stops when the pipe closes, and refuses
    to start without one."""
    for script in SERVERS:
        srv = Server(script=script)
        check(srv.status("/System/Info/Public") == 200, script)
        srv.proc.stdin.close()
        try:
            srv.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise Failure(f"{script} --exit-with-stdin outlived its standard input")
        finally:
            srv.stop()
        check(srv.proc.returncode == 0, f"{script}: exit {srv.proc.returncode}")
    p = subprocess.run(["sh", "-c", '"$@" <&-', "sh", sys.executable,
                        os.path.join(HERE, "standin_server.py"), "--exit-with-stdin"],
                       capture_output=True, text=True, timeout=LIMIT)
    check(p.returncode == 2 and "--exit-with-stdin: standard input is closed" in p.stderr,
          f"exit {p.returncode}: {p.stderr}")


# ---- help ------------------------------------------------------------------------------

# In a list of arguments ("--user", "bob" or "--api-key", KEY) and on a shell
# line (--user bob, --password "$quoted").
ARGUMENT_RE = re.compile(r'"--(?:user|password|api-key)",\s*(?:"([^"]*)"|([A-Z_][A-Z0-9_]*))')
SHELL_RE = re.compile(r'--(?:user|password|api-key) (?:"([^"$]*)"|"?\$(\w+)"?|([^\s"$\']+))')


def accounts_the_suites_use():
    """Every value passed after --user, --password or --api-key by a test,
    a variable's name resolved in its own file. (The tool's own --user
    values come along; the help need not name them, but they are few and
    short.)"""
    found = set()
    for pat in ("integration/*.py", "integration/*.cpp", "integration/*.h", "install/*.sh"):
        for path in glob.glob(os.path.join(TESTS, pat)):
            with open(path) as f:
                text = f.read()
            shell = path.endswith(".sh")
            for m in (SHELL_RE if shell else ARGUMENT_RE).finditer(text):
                value = m.group(1) if m.group(1) is not None else m.group(3) if shell else None
                if value is None:
                    name = m.group(2)
                    assign = (rf"^{name}='([^']*)'" if shell else rf'^{name} = "([^"]*)"')
                    const = re.search(assign, text, re.M)
                    check(const, f"{path}: cannot tell the value of {name}")
                    value = const.group(1)
                found.add(value)
    return found


def case_help(c):
    used = accounts_the_suites_use()
    check({"bob", "builder", KEY, "carol", 'pa"ss\\wo","APIKey":"rd'} <= used,
          f"the scan found too little: {used}")
    for script in SERVERS:
        p = subprocess.run([sys.executable, os.path.join(HERE, script), "--help"],
                           capture_output=True, text=True, timeout=LIMIT,
                           env=dict(os.environ, COLUMNS="100"))
        check(p.returncode == 0 and p.stderr == "", f"{script} --help: {p.returncode} {p.stderr}")
        out = p.stdout
        for action in PARSERS[script]()._actions:
            opts = ", ".join(action.option_strings)
            check(re.search(rf"^  {re.escape(opts)}\b", out, re.M),
                  f"{script} --help does not describe {opts}")
            check(action.help and action.help != argparse.SUPPRESS,
                  f"{script}: {action.option_strings} has no help")
        for name in PROFILES:
            check(f"\n  {name}: " in out, f"{script} --help does not describe profile {name}")
        for value in used | {"alice", "wonderland"}:
            check(value in out, f"{script} --help does not name the account value {value!r}")
        check('"tok" + a four-digit serial' in out, f"{script} --help: no token form")


# ---- descriptions ----------------------------------------------------------------------

def operations(release):
    with open(os.path.join(DESCRIPTIONS, release + ".json")) as f:
        return json.load(f)["operations"]


def case_descriptions(c):
    before = operations("10.10.7")
    for name, cls in PROFILES.items():
        prof = cls()
        if cls.description is None:
            check(not any(prof.may_be_unavailable(r) for r in prof.routes), name)
            continue
        ops = operations(cls.description)
        for r in prof.routes:
            what = f"profile {name}: {r.operation}"
            declared = ops.get(r.operation)
            if r.hidden:
                check(declared is None, f"{what} is declared by {cls.description}, not hidden")
                check(not prof.may_be_unavailable(r), f"{what}: hidden, yet may answer 503")
                continue
            check(declared, f"{what} is not in the {cls.description} description")
            path_params = {p["name"].lower() for p in declared["parameters"] if p["in"] == "path"}
            check(path_params == {n.lower() for n in re.findall(r"\{(\w+)\}", r.template)},
                  f"{what}: path parameters {path_params}")
            if r.when:
                check(any(p["in"] == "query" and p["name"].lower() == r.when
                          for p in declared["parameters"]),
                      f"{what}: keyed on ?{r.when}, which it does not declare")
            newly_503 = ("503" in declared["responses"] and
                         "503" not in before.get(r.operation, {}).get("responses", []))
            check(prof.may_be_unavailable(r) == newly_503,
                  f"{what}: may answer 503 {prof.may_be_unavailable(r)}, declared {newly_503}")


# ---- route tables --------------------------------------------------------------------

def case_routes(c):
    """The matching rules the profiles' tables lean on, on a table of its own."""
    def answer(name):
        return lambda req: name

    base = RouteTable([
        Route("GET", "/Users/{userId}/Items/{itemId}", "item", answer("item")),
        Route("GET", "/Items", "page", answer("page")),
        Route("GET", "/Items", "ids", answer("ids"), when="ids"),
        Route("GET", "/Videos/{itemId}/{sourceId}/Subtitles/{index}/Stream.{format}", "subtitle",
              answer("subtitle"), auth=ANONYMOUS),
        Route("GET", "/QuickConnect/Initiate", "qc_initiate", answer("qc get")),
    ])
    # A later release: entries appended after the ones they must win over.
    later = base.with_(
        Route("GET", "/Users/{userId}/Items/Resume", "resume", answer("resume")),
        Route("GET", "/Items", "search", answer("search"), when="searchterm"),
        Route("POST", "/QuickConnect/Initiate", "qc_initiate", answer("qc post")),
    ).without("GET /QuickConnect/Initiate")
    cases = [  # (table, method, path, query names, the entry that answers or None)
        (base, "GET", "/Users/u1/Items/Resume", (), "item"),
        (later, "GET", "/Users/u1/Items/Resume", (), "resume"),
        (later, "GET", "/users/u1/items/resume", (), "resume"),
        (later, "GET", "/Users/u1/Items/i2", (), "item"),
        (later, "GET", "/Users/u1/Items/i2/More", (), None),
        (later, "GET", "/Items", ("parentid",), "page"),
        (later, "GET", "/Items", ("ids",), "ids"),
        (later, "GET", "/Items", ("searchterm", "limit"), "search"),
        (later, "HEAD", "/Items", ("ids",), "ids"),
        (later, "POST", "/Items", (), None),
        (later, "GET", "/Videos/v/s/Subtitles/0/Stream.vtt", (), "subtitle"),
        (base, "GET", "/QuickConnect/Initiate", (), "qc get"),
        (later, "GET", "/QuickConnect/Initiate", (), None),
        (later, "POST", "/QuickConnect/Initiate", (), "qc post"),
    ]
    for table, method, path, names, want in cases:
        found = table.match(method, path, {n: "x" for n in names})
        got = found[0].handler(None) if found else None
        check(got == want, f"{method} {path} {names}: {got}, wanted {want}")
    found = later.match("GET", "/Videos/v/s/Subtitles/3/Stream.srt", {})
    check(found[1] == {"itemId": "v", "sourceId": "s", "index": "3", "format": "srt"}, found)
    for bad in (lambda: base.without("GET /Nowhere"), lambda: base.only("GET /Nowhere"),
                lambda: RouteTable([*base, Route("GET", "/items", "again", answer("again"))])):
        try:
            bad()
        except ValueError:
            continue
        raise Failure("a table accepted an unknown or a doubled operation")


# ---- legacy authorisation ------------------------------------------------------------------

HEADER = 'Client="t", Device="d", DeviceId="x", Version="1", Token="{}"'
# form: (request path, headers) carrying the key; legacy: only read with legacy authorisation.
FORMS = {
    "Authorization MediaBrowser": (False, "/System/Info",
                                   {"Authorization": "MediaBrowser " + HEADER.format(KEY)}),
    "ApiKey query": (False, f"/System/Info?ApiKey={KEY}", {}),
    "api_key query": (True, f"/System/Info?api_key={KEY}", {}),
    "X-Emby-Token": (True, "/System/Info", {"X-Emby-Token": KEY}),
    "X-MediaBrowser-Token": (True, "/System/Info", {"X-MediaBrowser-Token": KEY}),
    "X-Emby-Authorization": (True, "/System/Info",
                             {"X-Emby-Authorization": "MediaBrowser " + HEADER.format(KEY)}),
    "Emby scheme": (True, "/System/Info", {"Authorization": "Emby " + HEADER.format(KEY)}),
}


def case_legacy(c):
    # (profile, --legacy-authorization, whether the legacy forms are read)
    for profile, setting, legacy in (("10.10", None, True), ("10.11", None, True),
                                     ("10.11", "off", False), ("10.11", "on", True),
                                     ("12.0", None, False), ("12.0", "on", True)):
        args = ["--profile", profile, "--api-key", KEY]
        if setting:
            args += ["--legacy-authorization", setting]
        with Server(*args) as srv:
            for form, (is_legacy, path, headers) in FORMS.items():
                want = 401 if is_legacy and not legacy else 200
                got = srv.status(path, headers)
                check(got == want, f"{profile} legacy {setting}: {form} answered {got}, not {want}")
            check(srv.status("/System/Info") == 401, f"{profile}: no token at all let in")
    for profile in ("10.10", "default", "emby"):
        code, err = refused_start("--profile", profile, "--legacy-authorization", "on")
        check(code == 2 and "has no legacy authorisation setting" in err, f"{profile}: {err}")


# ---- 503 -----------------------------------------------------------------------------------

def case_unavailable(c):
    auth = {"Authorization": "MediaBrowser " + HEADER.format(KEY)}
    uid = guid("user:alice")
    with Server("--profile", "10.11", "--api-key", KEY, "--unavailable", "GET /Items") as srv:
        def statuses():
            return {"page": srv.status("/Items?ParentId=x", auth),
                    "ids": srv.status("/Items?Ids=x", auth),
                    "info": srv.status("/System/Info", auth),
                    "public": srv.status("/System/Info/Public"),
                    "login": srv.status("/Users/AuthenticateByName", method="POST"),
                    "hidden": srv.status(f"/Users/{uid}/Views", auth)}

        got = statuses()
        check(got["page"] == 503 and got["ids"] == 503 and got["info"] == 200, got)
        check(srv.status("/Items?ParentId=x") == 503, "unavailable comes before the token check")
        check(srv.get("/_test/unavailable") ==
              {"unavailable": ["GET /Items", "GET /Items ?ids", "GET /Items ?searchterm"]},
              srv.get("/_test/unavailable"))
        check(srv.get("/_test/unavailable?set=page") == {"unavailable": ["GET /Items"]}, "page")
        got = statuses()
        check(got["page"] == 503 and got["ids"] == 200, got)
        srv.get("/_test/unavailable?set=*")
        got = statuses()
        check(all(got[k] == 503 for k in ("page", "ids", "info", "public", "login")), got)
        check(got["hidden"] == 200, f"a route 10.11 does not describe answered {got['hidden']}")
        status = srv.status("/_test/unavailable?set=" + urllib.parse.quote("GET /Nowhere"))
        check(status == 400, f"a pattern that matches nothing: {status}")
        check(statuses()["public"] == 503, "a refused pattern changed the set")
        check(srv.get("/_test/unavailable?set=") == {"unavailable": []}, "clearing")
        got = statuses()
        check(got["page"] == 200 and got["public"] == 200, got)
        check(srv.get("/_test/stats")["routes"]["page"] >= 4, "a 503 is not counted")
    for args in (("--profile", "10.10", "--unavailable", "page"),
                 ("--profile", "10.11", "--unavailable", "GET /Nowhere")):
        code, err = refused_start(*args)
        check(code == 2 and "declares 503 on" in err, f"{args}: {code} {err}")


# ---- finding ------------------------------------------------------------------------

def sign_in(srv):
    """(the Authorization header of a new token, the user's id as the server writes it)."""
    status, body = fetch(srv.port, "/Users/AuthenticateByName",
                         {"Authorization": "MediaBrowser " + HEADER.format(""),
                          "Content-Type": "application/json"}, "POST",
                         json.dumps({"Username": "alice", "Pw": "wonderland"}).encode())
    check(status == 200, f"sign-in: {status} {body!r}")
    ans = json.loads(body)
    return {"Authorization": "MediaBrowser " + HEADER.format(ans["AccessToken"])}, str(ans["User"]["Id"])


def answer(srv, path, auth, want=200):
    status, body = fetch(srv.port, path, auth)
    check(status == want, f"{path}: {status} {body[:200]!r}")
    return json.loads(body) if want == 200 else None


def names(items):
    return [it["Name"] for it in items]


def case_finding(c):
    fields = "&Fields=ParentId%2CMediaSources&Limit=100"
    for profile in ("10.8", "10.10", "12.0", "emby"):
        older = profile in ("10.8", "emby")
        with Server("--profile", profile, "--api-key", KEY, "--names") as srv:
            auth, uid = sign_in(srv)
            who = f"&userId={uid}"
            # Search: a substring in any letter case, ranked, of the kinds asked.
            got = answer(srv, f"/Items?SearchTerm=FEATURE%200&Recursive=true{who}{fields}", auth)
            check(names(got["Items"]) == [f"Feature 0{i}" for i in range(10)], (profile, got))
            got = answer(srv, f"/Items?SearchTerm=heat&Recursive=true{who}", auth)
            check(names(got["Items"]) == ["Heat", "Heat"], (profile, got))
            got = answer(srv, f"/Items?SearchTerm=e0&Recursive=true&IncludeItemTypes=Episode{who}"
                              "&Limit=3", auth)
            check(len(got["Items"]) == 3 and got["TotalRecordCount"] == 30 and
                  got["Items"][0]["SeriesName"] == "Series A", (profile, got))
            got = answer(srv, f"/Items?SearchTerm=album&Recursive=true{who}", auth)
            check(names(got["Items"])[:2] == ["Album 1", "Album 2"], (profile, got))
            got = answer(srv, f"/Items?SearchTerm=track&Recursive=true&IncludeItemTypes=Audio{who}", auth)
            check(len(got["Items"]) == 16 and got["Items"][0]["Album"] == "Album 1", (profile, got))
            # Ranked: the whole name, then names beginning with the term, then the rest.
            got = answer(srv, f"/Items?SearchTerm=up&Recursive=true{who}", auth)
            check(names(got["Items"]) == ["Up", "UP"], (profile, got))
            got = answer(srv, f"/Items?SearchTerm=a&Recursive=true&IncludeItemTypes=Movie{who}", auth)
            check(names(got["Items"])[:3] == ["AC/DC: Live", "Alien", "Feature 00"], (profile, got))
            movies = next(v for v in answer(srv, "/Library/MediaFolders", auth)["Items"]
                          if v["Name"] == "Movies")
            got = answer(srv, f"/Items?SearchTerm=e&ParentId={movies['Id']}{who}", auth)
            check(len(got["Items"]) == 30, f"{profile}: children only without Recursive")
            answer(srv, f"/Items?SearchTerm=e&ParentId=0123456789abcdef0123456789abcdef{who}", auth, 400)
            if profile == "10.8":
                answer(srv, "/Items?SearchTerm=e&Recursive=true", auth, 400)  # userId wanted

            # The shelves at the release's routes, the other release's absent.
            new = {"resume": f"/UserItems/Resume?userId={uid}", "latest": f"/Items/Latest?userId={uid}"}
            old = {"resume": f"/Users/{uid}/Items/Resume", "latest": f"/Users/{uid}/Items/Latest"}
            here, gone = (old, new) if older else (new, old)
            for path in gone.values():
                answer(srv, path, auth, 404)
            got = answer(srv, here["resume"], auth)
            check(names(got["Items"]) == ["Feature 07", "S01E03", "Feature 21"], (profile, got))
            check(got["Items"][0]["UserData"]["PlaybackPositionTicks"] == 31_250_000_000, got)
            got = answer(srv, here["latest"] + ("?" if older else "&") + "Limit=4", auth)
            check(isinstance(got, list) and names(got) == ["Feature 29", "Feature 28", "Album 2", "S02E05"],
                  (profile, got))
            got = answer(srv, f"/Shows/NextUp?userId={uid}", auth)
            check(names(got["Items"]) == ["S01E03", "S02E01"], (profile, got))
            check([it["SeriesName"] for it in got["Items"]] == ["Series A", "Series B"], got)
            # Another user's shelf, or an API key's without a user, is refused.
            other = "0123456789abcdef0123456789abcdef"
            answer(srv, (f"/Users/{other}/Items/Resume" if older else f"/UserItems/Resume?userId={other}"),
                   auth, 403)
            key = {"Authorization": "MediaBrowser " + HEADER.format(KEY)}
            answer(srv, "/Shows/NextUp", key, 400)
    # Without --names there is no Names view.
    with Server() as srv:
        auth, _ = sign_in(srv)
        check("Names" not in names(answer(srv, "/UserViews", auth)["Items"]), "Names without --names")


# ---- Quick Connect ---------------------------------------------------------------------------

def device_header(device, token=None):
    h = f'MediaBrowser Client="t", Device="d", DeviceId="{device}", Version="1"'
    return {"Authorization": h + (f', Token="{token}"' if token else "")}


def case_quick(c):
    """Each Jellyfin profile: a request started with its release's method,
    waiting, approved by the user's token (never the API key), traded once
    for a token of the starting device, and gone after; expiry, off, 503,
    and none at all on the emby profile."""
    def call(srv, method, path, headers=None, body=None):
        status, data = fetch(srv.port, path, headers or {}, method,
                             json.dumps(body).encode() if body is not None else
                             (b"" if method == "POST" else None))
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data

    for profile, method in (("10.8", "GET"), ("default", "POST"),
                            ("10.10", "POST"), ("10.11", "POST"), ("12.0", "POST")):
        other = "POST" if method == "GET" else "GET"
        with Server("--profile", profile, "--api-key", KEY) as srv:
            where = f"{profile}: "
            check(call(srv, "GET", "/QuickConnect/Enabled") == (200, True), where + "Enabled")
            check(call(srv, other, "/QuickConnect/Initiate", device_header("tv"))[0] == 404,
                  where + f"{other} Initiate is not this release's")
            check(call(srv, method, "/QuickConnect/Initiate")[0] == 400, where + "no header")
            status, q = call(srv, method, "/QuickConnect/Initiate", device_header("tv"))
            check(status == 200 and re.fullmatch(r"\d{6}", q["Code"]) and
                  re.fullmatch(r"[0-9a-f]{64}", q["Secret"]) and q["DeviceId"] == "tv" and
                  q["Authenticated"] is False, where + repr(q))
            connect = "/QuickConnect/Connect?secret=" + q["Secret"]
            check(call(srv, "GET", connect)[1]["Authenticated"] is False, where + "waiting")
            check(call(srv, "POST", "/Users/AuthenticateWithQuickConnect", device_header("tv"),
                       {"Secret": q["Secret"]})[0] == 400, where + "traded before approval")
            authorize = "/QuickConnect/Authorize?code=" + q["Code"]
            check(call(srv, "POST", authorize)[0] == 401, where + "approved without a token")
            check(call(srv, "POST", authorize, device_header("x", KEY))[0] == 403,
                  where + "approved with the API key")
            status, login = call(srv, "POST", "/Users/AuthenticateByName", device_header("phone"),
                                 {"Username": "alice", "Pw": "wonderland"})
            user = login["AccessToken"]
            check(call(srv, "POST", "/QuickConnect/Authorize?code=000000x", device_header("phone", user))[0]
                  == 404, where + "an unknown code")
            check(call(srv, "POST", authorize, device_header("phone", user)) == (200, True),
                  where + "approval")
            check(call(srv, "GET", connect)[1]["Authenticated"] is True, where + "approved")
            status, got = call(srv, "POST", "/Users/AuthenticateWithQuickConnect", device_header("tv"),
                               {"Secret": q["Secret"]})
            check(status == 200 and got["User"]["Id"] == guid("user:alice"), where + repr(got))
            tv = got["AccessToken"]
            check(call(srv, "GET", "/Users/Me", device_header("tv", tv))[0] == 200, where + "the token")
            check(call(srv, "GET", connect)[0] == 404, where + "the request is used up")
            # The token is the starting device's: a sign-in from it ends the token.
            call(srv, "POST", "/Users/AuthenticateByName", device_header("tv"),
                 {"Username": "alice", "Pw": "wonderland"})
            check(call(srv, "GET", "/Users/Me", device_header("tv", tv))[0] == 401,
                  where + "the token is not bound to its device")
            check(call(srv, "GET", "/Users/Me", device_header("phone", user))[0] == 200,
                  where + "the approving token ended")
            # Expired, switched off.
            status, q = call(srv, method, "/QuickConnect/Initiate", device_header("tv"))
            check(srv.get("/_test/quick-connect?expire=1") == {"enabled": True, "pending": 0},
                  where + "expire")
            check(call(srv, "GET", "/QuickConnect/Connect?secret=" + q["Secret"])[0] == 404,
                  where + "expired")
            check(srv.get("/_test/quick-connect?set=off")["enabled"] is False, where + "off")
            check(call(srv, "GET", "/QuickConnect/Enabled") == (200, False), where + "Enabled off")
            check(call(srv, method, "/QuickConnect/Initiate", device_header("tv"))[0] == 401,
                  where + "Initiate while off")
    # A request's life, on the clock.
    with Server("--quick-connect-seconds", "0.2") as srv:
        status, q = call(srv, "POST", "/QuickConnect/Initiate", device_header("tv"))
        wait_for(lambda: call(srv, "GET", "/QuickConnect/Connect?secret=" + q["Secret"])[0] == 404,
                 "the request to expire")
    with Server("--quick-connect", "off") as srv:
        check(call(srv, "GET", "/QuickConnect/Enabled") == (200, False), "--quick-connect off")
        check(srv.get("/_test/quick-connect?set=on")["enabled"] is True, "on again")
        check(call(srv, "POST", "/QuickConnect/Initiate", device_header("tv"))[0] == 200, "on")
    with Server("--profile", "12.0", "--unavailable", "quick_*") as srv:
        check(call(srv, "GET", "/QuickConnect/Enabled")[0] == 503, "12.0 unavailable")
        check(call(srv, "POST", "/QuickConnect/Initiate", device_header("tv"))[0] == 503, "Initiate")
    with Server("--profile", "emby") as srv:
        for method, path in (("GET", "/QuickConnect/Enabled"), ("GET", "/QuickConnect/Initiate"),
                             ("POST", "/QuickConnect/Initiate"), ("POST", "/QuickConnect/Authorize"),
                             ("POST", "/Users/AuthenticateWithQuickConnect")):
            check(call(srv, method, path, device_header("tv"))[0] == 404, f"emby: {method} {path}")


class Case:
    def __init__(self, lcjelly, tmp):
        self.tmp = tmp
        self.started = []  # pids of servers started in the background


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, Case, "standin-selftest-", lcjelly=False)


if __name__ == "__main__":
    sys.exit(main())
