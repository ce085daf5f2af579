# SPDX-License-Identifier: MIT
"""lcjelly's hints: a failure in the words of the flags, with a next step.
What a new user meets with a wrong address, scheme or certificate: the
library's message, the tool's next step on the line after it, and the exit
status of lcjelly(1); a refused setting in the words of the flag or key."""

import json
import os
import subprocess

from e2e_cases import SKIPPED, check
from lcjelly_fixture import PORTS, RUN_LIMIT, Server, WebServer, make_ca_signed, make_cert


NO_SERVER = "no Jellyfin or Emby server answers at this address: " + PORTS
WEB_SERVER = "this is a web server, not Jellyfin or Emby: " + PORTS
SELF_SIGNED = ("lcjelly: the server's certificate is self-signed: trust it with --cacert FILE "
               "(that certificate, in PEM form)\n")
NO_STORE = ("lcjelly: this system has no CA certificates to check the server's certificate "
            "with: install ca-certificates, or give --cacert FILE\n")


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
