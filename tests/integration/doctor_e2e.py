#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases of lcjelly doctor: each of its seven checks in its ok
form and in each form it fails (or warns) in, staged on loopback (and, for
what needs addresses beyond it, in a network namespace of the case's own
with only loopback in it).

    doctor_e2e.py --lcjelly PATH CASE

Every run goes through --json (the same checks as the lines, which a case
also reads where it matters) and is checked for the statuses, the exit
status, the next step's exact words and for no secret anywhere.
"""

import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

from e2e_cases import SKIPPED, Failure, check, run_case
from lcjelly_fixture import PASSWORD, PORTS, RUN_LIMIT, Case, Server, WebServer, make_ca_signed

NAMES = ["address", "reachability", "tls", "server", "round_trip", "account", "playback"]
KEYS = {
    "address": ["url", "scheme", "host", "port", "base_path", "in_clear"],
    "reachability": ["outcome", "address", "port", "resolve_ms", "connect_ms"],
    "tls": ["verified", "problem", "version", "subject", "issuer", "names", "expires",
            "days_left", "handshake_ms"],
    "server": ["status", "ms", "redirected_to", "product", "version", "id", "name", "family",
               "supported"],
    "round_trip": ["median_ms", "min_ms", "max_ms", "samples", "pages_10000", "requests_10000",
                   "seconds_10000"],
    "account": ["session", "user", "quick_connect", "views", "view_names"],
    "playback": ["item", "id", "status", "content_range", "redirected_to", "header", "api_key",
                 "ApiKey", "none"],
}


class Doctor(Case):
    def doctor(self, *args, expect=0, secrets=(), lines=True):
        """Runs doctor --json and then (unless lines is False: a server that
        answers once) the same as lines; returns (checks by name, the lines).
        Both say the same, hold every key and no secret."""
        out, err, _ = self.run("doctor", "--json", *args, expect=expect)
        for s in secrets:
            check(s not in out and s not in err, f"a secret in the output: {out} {err}")
        ans = json.loads(out)
        check(ans["exit"] == expect, ans)
        checks = ans["checks"]
        check([k["name"] for k in checks] == NAMES, checks)
        for k in checks:
            check(list(k) == ["name", "status", "found", "values", "advice"], k)
            check(list(k["values"]) == KEYS[k["name"]], (k["name"], list(k["values"])))
            check(k["status"] in ("ok", "warning", "failed", "skipped"), k)
            check(k["status"] == "ok" or k["status"] == "skipped" or k["advice"], k)
        if not lines:
            return {k["name"]: k for k in checks}, []
        text, err2, _ = self.run("doctor", *args, expect=expect)
        for s in secrets:
            check(s not in text and s not in err2, f"a secret in the output: {text} {err2}")
        shown = text.splitlines()
        check(len(shown) == 7, text)
        for line, k in zip(shown, checks):
            name = k["name"].replace("_", " ")
            check(line.startswith(f"{k['status']:<8} {name:<13} "), (line, k))
            want = k["found"] + (f"; next: {k['advice']}" if k["status"] != "ok" and k["advice"]
                                 else "")
            # Two runs: the times differ, and a certificate's days left may.
            check(untimed(line[23:]) == untimed(want), (line, want))
        return {k["name"]: k for k in checks}, shown

    def statuses(self, checks):
        return [checks[n]["status"] for n in NAMES]


def untimed(text):
    return re.sub(r"\d+(\.\d+)? (ms|s|days?)\b", "T", text)


def login_token(c):
    path = os.path.join(c.config, "lcjelly", "logins", "default.json")
    with open(path) as f:
        return json.load(f)["APIKey"]


def make_cert(tmp, name, days=30, san="IP:127.0.0.1,DNS:localhost", cn="standin"):
    key, cert = os.path.join(tmp, name + ".key"), os.path.join(tmp, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", str(days), "-subj",
                    "/CN=" + cn, "-addext", "subjectAltName=" + san, "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=30)
    return key, cert


def make_expired(tmp):
    """A self-signed certificate for 127.0.0.1 valid on 2020-01-01 only."""
    d = os.path.join(tmp, "expired.ca")
    os.mkdir(d)
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\n"
                "serial = serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
                "unique_subject = no\n[p]\ncommonName = supplied\n")
    open(os.path.join(d, "index.txt"), "w").close()
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("01\n")
    key, cert = os.path.join(tmp, "expired.key"), os.path.join(tmp, "expired.pem")
    run = dict(check=True, capture_output=True, timeout=30, cwd=d)
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=old", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", "r.csr"], **run)
    subprocess.run(["openssl", "ca", "-selfsign", "-keyfile", key, "-in", "r.csr", "-startdate",
                    "20200101000000Z", "-enddate", "20200102000000Z", "-config", "ca.cnf",
                    "-batch", "-out", cert], **run)
    return key, cert


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class InfoServer:
    """A server of /System/Info/Public alone: delay seconds before each
    answer; after `answers` answers it closes every connection unanswered."""

    INFO = json.dumps({"Id": "0123456789abcdef0123456789abcdef", "ServerName": "Slow",
                       "Version": "10.10.7", "ProductName": "Jellyfin Server"}).encode()

    def __init__(self, delay=0.0, answers=1000):
        import http.server
        outer = self
        self.count = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.count += 1
                if outer.count > answers:
                    self.close_connection = True
                    return
                time.sleep(delay)
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(outer.INFO)))
                self.end_headers()
                self.wfile.write(outer.INFO)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---- the cases -------------------------------------------------------------------

def case_doctor_profiles(c):
    """Every release profile: ok throughout, signed in with a password; a
    saved login and an API key on one of them; read-only, no secret."""
    key = "Pr0file-key-0123"
    kf = c.secret_file("key", key + "\n")
    for profile, version, family, forms in (
            ("10.8", "10.8.13", "jellyfin", (True, True)),
            ("10.10", "10.10.7", "jellyfin", (True, True)),
            ("10.11", "10.11.11", "jellyfin", (True, True)),
            ("12.0", "12.0.0", "jellyfin", (False, True)),
            ("emby", "3.5.2.0", "emby", (True, False))):
        with Server("--profile", profile, "--api-key", key) as srv:
            try:
                checks, lines = c.doctor(*c.login(srv))
                check(c.statuses(checks) == ["ok", "ok", "skipped", "ok", "ok", "ok", "ok"],
                      lines)
                v = checks["server"]["values"]
                check(v["version"] == version and v["family"] == family and v["supported"], v)
                a = checks["account"]["values"]
                check(a["session"] == "password" and a["user"] == "alice" and a["views"] == 4 and
                      a["view_names"] == ["Movies", "Shows", "Music", "Big"], a)
                check(a["quick_connect"] is (None if family == "emby" else True), a)
                p = checks["playback"]["values"]
                check(p["item"] == "Feature 00" and p["status"] == 206 and p["header"] is True, p)
                check((p["api_key"], p["ApiKey"], p["none"]) == (*forms, False), p)
                check(p["content_range"] == "bytes 0-0/37", p)
                check(checks["round_trip"]["values"]["pages_10000"] == 3, checks["round_trip"])
                # It reads: the only request with a body is the sign-in.
                log = srv.get("/_test/log")
                check({e["path"] for e in log if e["method"] != "GET"} ==
                      {"/Users/AuthenticateByName"}, log)
                # A saved login, and an API key.
                c.run("login", *c.login(srv))
                token = login_token(c)
                checks, lines = c.doctor(secrets=(token,))
                check(c.statuses(checks).count("ok") == 6, lines)
                check(checks["account"]["values"]["session"] == "token", checks["account"])
                check("(the saved login default)" in checks["account"]["found"], lines)
                checks, lines = c.doctor("--server", srv.url(), "--api-key-file", kf,
                                         secrets=(key,))
                check(checks["account"]["values"]["session"] == "api_key", lines)
                check(checks["playback"]["status"] == "ok", lines)
                c.run("logout")
            except Failure as f:
                raise Failure(f"{profile}: {f}")


def case_doctor_tls(c):
    """The certificate verified (and its expiry near), self-signed, of an
    unknown CA, of another name, expired, --insecure, https to a plain port,
    http to a TLS one."""
    key, cert = make_cert(c.tmp, "good")
    skey, scert = make_cert(c.tmp, "soon", days=2)
    okey, ocert = make_cert(c.tmp, "other", san="DNS:elsewhere.invalid")
    ekey, ecert = make_expired(c.tmp)
    ca, leaf, leaf_key = make_ca_signed(c.tmp)
    with Server("--profile", "10.10", "--tls-cert", cert, "--tls-key", key) as srv:
        https = ["--server", srv.url("https"), "--user", "alice", "--password-file", c.pwfile]
        checks, lines = c.doctor(*https, "--cacert", cert)
        check(c.statuses(checks) == ["ok"] * 7, lines)
        t = checks["tls"]["values"]
        check(t["verified"] is True and t["problem"] is None and t["subject"] == "CN = standin" and
              t["version"].startswith("TLSv1") and 28 <= t["days_left"] <= 30, t)
        check("IP Address:127.0.0.1" in t["names"], t)
        before = srv.stats()["requests"]
        checks, lines = c.doctor(*https, expect=14)
        check(c.statuses(checks) == ["ok", "ok", "failed", "skipped", "skipped", "skipped",
                                     "skipped"], lines)
        check(checks["tls"]["values"]["problem"] == "self_signed", checks["tls"])
        check(checks["tls"]["advice"] == "the server's certificate is self-signed: trust it with "
              "--cacert FILE (that certificate, in PEM form)", checks["tls"])
        check(srv.stats()["requests"] == before, "nothing was asked over an unverified connection")
        checks, lines = c.doctor(*https, "--insecure")
        check(c.statuses(checks) == ["ok", "ok", "warning", "ok", "ok", "ok", "ok"], lines)
        check("--insecure goes on without the check" in checks["tls"]["found"], lines)
        # https to a plain port, and plain http to this TLS one.
        with Server() as plain:
            checks, lines = c.doctor("--server", plain.url("https"), expect=14)
            check(checks["tls"]["values"]["problem"] == "not_tls", checks["tls"])
            check(checks["tls"]["advice"] == "--server: this port speaks plain http, not https: "
                                             "try http://", lines)
        checks, lines = c.doctor("--server", srv.url("http"), expect=14)
        check(c.statuses(checks)[:4] == ["ok", "ok", "skipped", "failed"], lines)
        check(checks["server"]["advice"] == "--server: nothing came back over plain http: if "
              "this port speaks https (Jellyfin's is 8920), try https://", lines)
    for what, k, crt, trust, problem, advice in (
            ("unknown CA", leaf_key, leaf, None, "unknown_issuer",
             "the server's certificate is signed by a CA this system does not trust: give that "
             "CA's certificate with --cacert FILE"),
            ("another name", okey, ocert, ocert, "name_mismatch",
             "--server: the server's certificate is made out to another host name: give the "
             "address by the name the certificate names"),
            ("expired", ekey, ecert, ecert, "expired",
             "the server's certificate has expired: renew it on the server (or, if it has not, "
             "set this machine's clock right)")):
        with Server("--tls-cert", crt, "--tls-key", k) as srv:
            extra = ["--cacert", trust] if trust else []
            checks, lines = c.doctor("--server", srv.url("https"), *extra, expect=14)
            t = checks["tls"]
            check(t["status"] == "failed" and t["values"]["problem"] == problem and
                  t["advice"] == advice, (what, lines))
            check(t["values"]["verified"] is False and t["values"]["subject"], (what, t))
    check(t["values"]["days_left"] < 0 and t["values"]["expires"] == "2020-01-02T00:00:00Z", t)
    check("expired 2020-01-02" in t["found"], t)
    # Valid for two more days: verified, and a warning to renew it.
    with Server("--tls-cert", scert, "--tls-key", skey) as srv:
        checks, lines = c.doctor("--server", srv.url("https"), "--cacert", scert)
        check(checks["tls"]["status"] == "warning" and
              checks["tls"]["advice"] == "renew the server's certificate before it expires", lines)
        check(checks["tls"]["values"]["days_left"] in (1, 2), checks["tls"])


def case_doctor_reach(c):
    """A settings value refused, a closed port, a port whose queue is full
    (no connection in time); in a namespace of loopback alone a name that
    does not resolve and a public address (no route, and plain http to it)."""
    checks, lines = c.doctor("--server", "http://127.0.0.1:8096/web/#/home.html", expect=18)
    check(c.statuses(checks) == ["failed"] + ["skipped"] * 6, lines)
    check(checks["address"]["advice"] == "--server: give the server's root address, e.g. "
          "http://host:8096, not a web page's address", lines)
    port = closed_port()
    checks, lines = c.doctor("--server", f"http://127.0.0.1:{port}", expect=14)
    r = checks["reachability"]
    check(r["status"] == "failed" and r["values"]["outcome"] == "refused", lines)
    check(r["advice"] == "--server: nothing answers at this address: check the host, the port "
          "(8096 for http, 8920 for https) and that the server runs", lines)
    # A listening socket whose queue is full drops the next SYN.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    fillers = []
    for _ in range(3):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(full.getsockname())
        fillers.append(s)
    time.sleep(0.2)
    t0 = time.monotonic()
    checks, lines = c.doctor("--server", f"http://127.0.0.1:{full.getsockname()[1]}",
                             "--connect-timeout", "0.5", expect=14)
    check(time.monotonic() - t0 < 20, "the connect limit bounds it")
    r = checks["reachability"]
    check(r["values"]["outcome"] == "timed_out" and r["values"]["connect_ms"] is None, r)
    check(r["found"].endswith("no connection within 0.5 s"), r)
    check(r["advice"] == "--server: nothing answered within the connect time limit: check the "
          "host and the port, and that no firewall drops the connection", r)
    for s in fillers + [full]:
        s.close()
    # The rest in a network namespace with loopback alone: nothing leaves it.
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        return SKIPPED
    netns = ["unshare", "-rn", "sh", "-c", 'ip link set lo up 2>/dev/null; exec "$@"', "sh"]

    def isolated(*args, expect):
        p = subprocess.run([*netns, c.lcjelly, "doctor", "--json", *args], capture_output=True,
                           text=True, timeout=RUN_LIMIT, env=c.env)
        check(p.returncode == expect, f"exit {p.returncode}: {p.stdout} {p.stderr}")
        return {k["name"]: k for k in json.loads(p.stdout)["checks"]}

    checks = isolated("--server", "http://no-such-host.invalid:8096", expect=14)
    r = checks["reachability"]
    check(r["values"]["outcome"] == "unresolved" and r["values"]["resolve_ms"] is None, r)
    check(r["advice"] == "--server: no host of this name is known here: check the name's "
          "spelling, or give the server's address (e.g. http://192.168.1.20:8096)", r)
    check(checks["address"]["status"] == "ok", checks["address"])
    # 192.0.2.1 (TEST-NET-1): a public address, unreachable from here.
    checks = isolated("--server", "http://192.0.2.1:8096", expect=14)
    a = checks["address"]
    check(a["status"] == "warning" and a["values"]["in_clear"] is True, a)
    check(a["advice"].startswith("passwords and tokens travel in clear over plain http"), a)
    check(checks["reachability"]["values"]["outcome"] == "unreachable", checks["reachability"])
    # A private address is no warning.
    checks = isolated("--server", "http://10.255.255.1:8096", expect=14)
    check(checks["address"]["status"] == "ok" and
          checks["address"]["values"]["in_clear"] is False, checks["address"])


def case_doctor_server(c):
    """A web server of files (404), one of a single page (200 HTML), a base
    path (redirected to its web pages; then given), a base path where there
    is none, a redirect to another server, a release outside the supported
    ones, 503, the round trip slow and failing."""
    with WebServer() as web:
        checks, lines = c.doctor("--server", web.url(), expect=15)
        s = checks["server"]
        check(s["status"] == "failed" and s["values"]["status"] == 404, lines)
        check(s["advice"] == "--server: no Jellyfin or Emby server answers at this address: " +
              PORTS, s)
        checks, lines = c.doctor("--server", web.url() + "/jf", expect=15)
        check(checks["server"]["advice"] == "--server: no Jellyfin or Emby server answers under "
              "the base path /jf: check it (the server's Base URL, in its Networking settings), "
              "or try the address without it", lines)
    with WebServer(page=True) as page:
        checks, lines = c.doctor("--server", page.url(), expect=15)
        s = checks["server"]
        check(s["found"] == "HTTP 200 with a web page", s)
        check(s["advice"] == "--server: this is a web server, not Jellyfin or Emby: " + PORTS, s)
    with Server("--profile", "10.10", "--base-path", "/jf") as srv:
        checks, lines = c.doctor(*c.login(srv), expect=15)
        s = checks["server"]
        check(s["values"]["redirected_to"] == srv.url() + "/jf/web/", s)
        check(s["advice"] == f"--server: the server lives under a base path: give "
              f"{srv.url()}/jf", s)
        checks, lines = c.doctor("--server", srv.url() + "/jf", "--user", "alice",
                                 "--password-file", c.pwfile)
        check(c.statuses(checks) == ["ok", "ok", "skipped", "ok", "ok", "ok", "ok"], lines)
        check(checks["address"]["values"]["base_path"] == "/jf", checks["address"])
    with Server("--profile", "10.10") as there:
        target = f"http://localhost:{there.port}"
        with Server("--profile", "10.10", "--fault", "redirect:info_public",
                    "--redirect-to", target) as srv:
            checks, lines = c.doctor("--server", srv.url())
            s = checks["server"]
            check(s["status"] == "warning" and s["values"]["redirected_to"] ==
                  target + "/System/Info/Public", lines)
            check(s["advice"] == f"the server answers at {target}: give that address (a sign-in, "
                  "which carries a body, does not follow a redirect)", s)
    # A release this tool is not checked against: a warning, the rest goes on.
    # Its name holds terminal controls: shown escaped, never as they are.
    class Old(InfoServer):
        INFO = json.dumps({"Id": "0123456789abcdef0123456789abcdef", "Version": "10.7.7",
                           "ProductName": "Jellyfin Server",
                           "ServerName": "Old\x1b]0;owned\x07\x1b[2J"}).encode()
    with Old() as old:
        out, _, _ = c.run("doctor", "--server", old.url())
        check("\x1b" not in out and "\x07" not in out, out)
        check('"Old\\x1B]0;owned\\x07\\x1B[2J"' in out, out)
        checks, lines = c.doctor("--server", old.url())
        check(checks["server"]["status"] == "warning" and
              checks["server"]["values"]["supported"] is False, lines)
        check("outside the releases this tool supports (10.8 to 12.0)" in
              checks["server"]["found"], lines)
        check(checks["round_trip"]["status"] == "ok", lines)
    with Server("--profile", "10.11", "--unavailable", "info_public") as srv:
        checks, lines = c.doctor("--server", srv.url(), expect=14)
        check(checks["server"]["values"]["status"] == 503, lines)
    # The round trip: slow, and failing after the first answer.
    with InfoServer(delay=0.3) as slow:
        checks, lines = c.doctor("--server", slow.url())
        r = checks["round_trip"]
        check(r["status"] == "warning" and r["values"]["median_ms"] >= 300, lines)
        check(r["advice"].startswith("a slow link: a folder of 100000 entries waits about "), r)
    with InfoServer(answers=1) as dying:
        checks, lines = c.doctor("--server", dying.url(), expect=14, lines=False)
        check(checks["server"]["status"] == "ok" and checks["round_trip"]["status"] == "failed",
              lines)
        check(checks["round_trip"]["found"].startswith("request 1 of 5 failed: "), lines)


def case_doctor_account(c):
    """No credentials (Quick Connect on and off), a wrong password, a
    disabled account, one without library access, a revoked saved login."""
    with Server("--profile", "10.10") as srv:
        checks, lines = c.doctor("--server", srv.url())
        a = checks["account"]
        check(a["status"] == "skipped" and a["found"] == "no credentials given; Quick Connect on",
              lines)
        check(a["advice"].endswith("or without a password, lcjelly login --quick-connect "
                                   "--server URL"), a)
        check(checks["playback"]["status"] == "skipped", lines)
        bad = c.secret_file("bad", "not-the-password\n")
        checks, lines = c.doctor("--server", srv.url(), "--user", "alice", "--password-file",
                                 bad, expect=11, secrets=("not-the-password",))
        a = checks["account"]
        check(a["status"] == "failed" and "answered HTTP 401" in a["found"], lines)
        check(a["advice"] == "the server refused the name or the password: check both (the name "
              "in any letter case, the password exactly)", a)
        # A saved login the server no longer takes.
        c.run("login", *c.login(srv))
        token = login_token(c)
        srv.get("/_test/revoke")
        checks, lines = c.doctor(expect=11, secrets=(token,))
        check(checks["account"]["advice"] == "the saved login default was refused by the "
              "server: run lcjelly login again", lines)
        c.run("logout")
    with Server("--profile", "10.10", "--quick-connect", "off") as srv:
        checks, lines = c.doctor("--server", srv.url())
        check(checks["account"]["found"] == "no credentials given; Quick Connect off", lines)
        check(checks["account"]["values"]["quick_connect"] is False, lines)
    with Server("--profile", "10.10", "--disabled") as srv:
        checks, lines = c.doctor(*c.login(srv), expect=11)
        a = checks["account"]
        check("answered HTTP 403" in a["found"], a)
        check(a["advice"] == "the account may not sign in (disabled, or not from this device): "
              "an administrator can allow it in the dashboard (Users)", a)
    with Server("--profile", "10.10", "--no-library") as srv:
        checks, lines = c.doctor(*c.login(srv), expect=11)
        a = checks["account"]
        check(a["found"] == "alice signed in, and sees no library (Quick Connect on)", a)
        check(a["values"]["views"] == 0 and a["values"]["view_names"] == [], a)
        check(a["advice"] == "the account has no library access: give it a library in the "
              "dashboard (Users, then the user's Access)", a)
        check(checks["playback"]["status"] == "skipped", lines)


def case_doctor_playback(c):
    """--item by path and one that names nothing; a stream anyone can fetch,
    one that ignores ranges, one redirected to another host, and the default
    stand-in, which has no stream route."""
    with Server("--profile", "10.11") as srv:
        checks, lines = c.doctor(*c.login(srv), "--item", "Shows/Series A/Season 1/S01E02")
        p = checks["playback"]
        check(p["status"] == "ok" and p["values"]["item"] == "S01E02", lines)
        checks, lines = c.doctor(*c.login(srv), "--item", "Movies/Nothing", expect=12)
        p = checks["playback"]
        check(p["found"] == "--item Movies/Nothing: no entry named Nothing in Movies/", p)
    with Server("--profile", "10.11", "--open-streams") as srv:
        checks, lines = c.doctor(*c.login(srv))
        p = checks["playback"]
        check(p["status"] == "warning" and p["values"]["none"] is True, lines)
        check(p["advice"].startswith("the stream plays for anyone who knows an item id, without "
                                     "a token"), p)
    with Server("--profile", "10.11", "--no-ranges") as srv:
        checks, lines = c.doctor(*c.login(srv))
        p = checks["playback"]
        check(p["status"] == "warning" and p["values"]["status"] == 200, lines)
        check(p["advice"].startswith("the server ignores ranges, so players cannot seek"), p)
    with Server("--profile", "10.11") as there:
        target = f"http://localhost:{there.port}"
        with Server("--profile", "10.11", "--fault", "redirect:stream", "--redirect-to",
                    target) as srv:
            checks, lines = c.doctor(*c.login(srv))
            p = checks["playback"]
            check(p["status"] == "warning" and p["values"]["redirected_to"] == target, lines)
            check(p["advice"].startswith("players that send the header (mpv, ffmpeg) carry it, and "
                                         f"its token, to {target}"), p)
            # The token went to no other host.
            check(all("tok" not in (e["authorization"] or "") and "api_key" not in e["path"]
                      for e in there.get("/_test/log") if "/Videos/" in e["path"]),
                  there.get("/_test/log"))
    with Server() as srv:
        checks, lines = c.doctor(*c.login(srv), expect=12)
        p = checks["playback"]
        check(p["status"] == "failed" and p["values"]["status"] == 404, lines)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    return run_case(CASES, Doctor, "lcjelly-doctor-")


if __name__ == "__main__":
    sys.exit(main())
