# SPDX-License-Identifier: MIT
"""One client connection: HTTP/1.1 with keep-alive (TLS when the server has
a certificate), and the way every request goes: logged, sent to a /_test/
route or through the profile's route table, counted, answered 503 when
switched so, authenticated, checked against the release's refusals, faulted
when a fault is set on the route, and only then handed to the handler.

The state (st) is a class attribute, set once before serving; a server built
on this one subclasses Connection (media_server.py)."""

import json
import socket
import ssl
import urllib.parse
from http.server import BaseHTTPRequestHandler

from .control import CONTROL
from .profiles import AUTH_RE
from .routes import TOKEN, Request


class Connection(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1.0"
    st = None        # the State, set before serving
    control = CONTROL

    def log_message(self, fmt, *a):
        pass

    def setup(self):
        with self.st.lock:
            self.st.stats["connections"] += 1
        self.tls_failed = False
        sock = self.request
        # Headers and body go out in separate writes; without this the body
        # waits for the client's delayed acknowledgement.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if isinstance(sock, ssl.SSLSocket):
            sock.settimeout(10)
            try:
                sock.do_handshake()
            except (ssl.SSLError, OSError):
                self.tls_failed = True
            sock.settimeout(None)
        super().setup()

    def handle(self):
        if self.tls_failed:
            with self.st.lock:
                self.st.stats["tls_failures"] = self.st.stats.get("tls_failures", 0) + 1
            return
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            pass

    # ---- answering -------------------------------------------------------------

    def send(self, code, body, ctype="application/json; charset=utf-8", extra=()):
        if isinstance(body, (dict, list)):
            body = self.st.profile.outward_ids(body)
        data = body if isinstance(body, bytes) else (
            json.dumps(body, separators=(",", ":")).encode() if not isinstance(body, str)
            else body.encode())
        if code in (204, 304):
            data = b""  # these answers never carry a body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def fault(self, route):
        """Answers with the fault set up for route; True when it did."""
        kind = self.st.faults.get(route)
        if kind is None:
            return False
        if kind == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b'{"Items":[')
            self.wfile.flush()
            self.st.stop.wait(60)
            self.close_connection = True
            return True
        if kind == "drop":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "50000")
            self.end_headers()
            self.wfile.write(b'{"Items":[' + b" " * 2000)
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return True
        if kind == "huge":
            n = 33 * 1024 * 1024
            head, tail = b'{"Items":[],"TotalRecordCount":0,"Pad":"', b'"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            pad = n - len(head) - len(tail)
            try:
                self.wfile.write(head)
                chunk = b"x" * 65536
                while pad > 0:
                    self.wfile.write(chunk[:min(pad, len(chunk))])
                    pad -= min(pad, len(chunk))
                self.wfile.write(tail)
            except OSError:
                self.close_connection = True
            return True
        if kind == "redirect":
            # To the same path on --redirect-to: another server, where a
            # misconfigured reverse proxy might send its clients.
            self.send_response(302)
            self.send_header("Location", self.st.args.redirect_to + self.path)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        if kind.isdigit():
            self.send(int(kind), f"fault {kind}\n", "text/plain")
            return True
        return False

    # ---- authentication -----------------------------------------------------------

    def auth_parts(self):
        """The Authorization header's parts, as a sign-in reads them."""
        value = self.headers.get("Authorization", "")
        if not value.startswith("MediaBrowser "):
            return None
        return dict(AUTH_RE.findall(value))

    def client_ok(self, parts):
        return parts is not None and all(parts.get(k) for k in ("Client", "Device", "DeviceId",
                                                                "Version"))

    def authenticate(self, req):
        """Sets req.token and req.uid from the forms the release reads; after a
        401, False."""
        req.token = self.st.profile.token(self, req.qi)
        req.uid = self.st.user_of(req.token)
        if req.uid is None:
            self.send(401, "Unauthorized\n", "text/plain")
            return False
        return True

    # ---- routing --------------------------------------------------------------------

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def log_entry(self, raw):
        entry = {"method": self.command, "path": self.path,
                 "host": self.headers.get("Host", ""),
                 "authorization": self.headers.get("Authorization"),
                 "body": raw.decode("utf-8", "replace")}
        with self.st.lock:
            self.st.log.append(entry)
            del self.st.log[:-500]
        return entry

    def screen(self, entry):
        """A chance to answer before routing (a subclass refusing a request as
        a proxy in front would); True when it answered."""
        return False

    def under_base_path(self, path):
        """The path inside the base path; None once answered as a server with
        that Base URL answers: a request outside it is sent to BASE/web/, its
        web pages, which are a page of HTML."""
        base = self.st.args.base_path.rstrip("/")
        inside = path.lower().startswith(base.lower() + "/") and len(path) > len(base) + 1
        if not inside:
            self.send_response(302)
            self.send_header("Location", base + "/web/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        path = path[len(base):]
        if path.lower().startswith("/web/"):
            self.send(200, "<!DOCTYPE html><html><head><title>Jellyfin</title></head></html>\n",
                      "text/html; charset=utf-8")
            return None
        return path

    def route(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
        prof = self.st.profile
        path, q = prof.inward_request(u.path, q)
        qi = {k.lower(): v for k, v in q.items()}
        raw = self.body() if self.command == "POST" else b""
        entry = self.log_entry(raw)
        if self.screen(entry):
            return
        if self.st.args.base_path and not path.startswith("/_test/"):
            path = self.under_base_path(path)
            if path is None:
                return
        if path.startswith("/_test/"):
            answer = self.control.get(path)
            if answer is None:
                return self.send(404, "Not Found\n", "text/plain")
            return answer(self, q, raw)
        found = prof.routes.match(self.command, path, qi)
        if found is None:
            return self.send(404, "Not Found\n", "text/plain")
        route, params = found
        req = Request(self, route, params, q, qi, raw, entry)
        self.st.count(route.name)
        if self.st.is_unavailable(route):
            return self.send(503, "Service Unavailable\n", "text/plain")
        if route.auth == TOKEN:
            if not self.authenticate(req):
                return
            for check in (*route.checks, *prof.checks):
                refusal = check(req)
                if refusal:
                    return self.send(refusal[0], refusal[1], "text/plain")
        if self.fault(route.name):
            return
        return route.handler(req)
