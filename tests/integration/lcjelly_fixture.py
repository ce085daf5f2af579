# SPDX-License-Identifier: MIT
"""What the lcjelly cases share (doctor_e2e.py and completion_e2e.py too):
the stand-in server a case starts and stops; the case, which runs lcjelly
under a time limit and checks that the password never shows; a saved
login's file as the tool must leave it; the certificates a TLS case serves;
and a web server that is no Jellyfin."""

import json
import os
import re
import subprocess
import sys
import time

from e2e_cases import Failure, ServerProcess, check

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "wonderland"
RUN_LIMIT = 60  # seconds for one lcjelly run
# The next step the tool gives where no server answers as Jellyfin or Emby.
PORTS = "check the port (8096 for http, 8920 for https) and any base path"


class Server(ServerProcess):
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


# ---- certificates, and a web server that is no Jellyfin --------------------------

def make_cert(tmp):
    key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=standin",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=30)
    return key, cert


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
