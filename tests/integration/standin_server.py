#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Jellyfin-compatible stand-in server for the integration tests.

It serves a synthetic library over HTTP/1.1 with keep-alive (optionally TLS)
on 127.0.0.1 (or ::1), signs one user in, hands out tokens and checks them on
every authenticated route. --profile makes it behave like one server release where
releases differ; faults (stalls, dropped connections, oversized bodies,
stale tokens, 503s) are switched on from the command line, and unauthenticated
/_test/ routes report what the server saw. The parts live in standin/; --help
lists the options, the accounts and the profiles.

It prints "listening PORT" on standard output once it accepts connections and
runs until SIGTERM or SIGINT, or --max-seconds; with --exit-with-stdin also
until its standard input ends, so that it never outlives a test that holds a
pipe to it.
"""

import argparse
import os
import signal
import socket
import ssl
import sys
import textwrap
import threading
from http.server import ThreadingHTTPServer

from standin.connection import Connection
from standin.profiles import PROFILES
from standin.state import State

ACCOUNTS = """\
accounts and tokens:
  One user: --user (default alice) with --password (default wonderland). Its id
  is the MD5 of "user:NAME" in hex (alice: md5("user:alice")). Signing in
  (POST /Users/AuthenticateByName {"Username","Pw"}, with an Authorization
  header naming Client, Device, DeviceId and Version) hands out a token
  "tok" + a four-digit serial + 12 random hex digits (tok0001a1b2c3d4e5f6),
  valid until --token-uses authenticated requests have used it, a sign-out
  (POST /Sessions/Logout with it), a later sign-in of the user from the same
  DeviceId, or /_test/revoke; else forever. GET /Users/Me answers the token's
  user (400 for the API key; the emby profile has no /Users/Me and reads a
  user at /Users/{id}). --api-key KEY adds an API key (no user of its own); there is none by default.
  Quick Connect (every Jellyfin profile; Initiate is GET on 10.8, POST later):
  Initiate hands a device (named by its Authorization header) a six-digit code
  and a 64-hex secret, alive for --quick-connect-seconds; the user's token (not
  the API key) approves the code at POST /QuickConnect/Authorize?code=; then
  POST /Users/AuthenticateWithQuickConnect {"Secret"} gives a token bound to
  the device's id and uses the request up. --quick-connect off (or
  /_test/quick-connect?set=off) turns it off: Enabled answers false, the rest 401.
  The suites pass their own: --user bob --password builder (the libcurl
  transport's tests); --api-key K3y-for-tests and --api-key Pr0file-key-0123
  (the tool's end-to-end cases); --user bob --password "" (an account without
  a password) and --user carol --password 'pa"ss\\wo","APIKey":"rd' (quotes, a
  backslash and a would-be key) for the installed examples. Which forms of a
  token are read (the Authorization header, X-Emby-Token, ?ApiKey=, ?api_key=,
  ...) is the profile's.
"""

CONTROL_HELP = """\
test routes (no token, in no release):
  /_test/stats  counters: connections, requests, logins, refused, stale, per route
  /_test/log    the last 500 requests: method, path, host, Authorization, body
  /_test/unavailable?set=PATTERN[,...]  the routes answering 503 now (empty: none)
  /_test/revoke ends every token handed out, as the dashboard would
  /_test/quick-connect?set=on|off&expire=1  Quick Connect on or off, the pending
                requests ended as if expired; answers {"enabled", "pending"}
  /_test/echo, redirect?code=&to=[&body=endless[&gzip=1]], loop, status?code=&body=,
  chunked?pieces=&pause=, bytes?n=, stall?s=, silent?s=, drop,
  raw?kind=odd|long|slow|trailers|status-inside|redirect-trailers: awkward answers
"""


def profiles_help():
    lines = ["profiles (--profile; --print-routes shows each one's routes):"]
    for name, p in PROFILES.items():
        lines += textwrap.wrap(f"{name}: {p.summary}", 78, initial_indent="  ",
                               subsequent_indent="    ")
    return "\n".join(lines) + "\n"


def route_names():
    """Every route name of every profile, in their first table order."""
    names = {}
    for p in PROFILES.values():
        names.update((r.name, None) for r in p.routes)
    return list(names)


def parser(prog=None, description=None):
    """The stand-in's options; a server built on it adds its own group."""
    ap = argparse.ArgumentParser(
        prog=prog, description=description or __doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="\n".join((ACCOUNTS, profiles_help(), CONTROL_HELP)))
    ap.add_argument("--port", type=int, default=0,
                    help="port (default 0: a free one, printed on start)")
    ap.add_argument("--host", default="127.0.0.1", choices=("127.0.0.1", "::1"),
                    help="the loopback address to listen on (default 127.0.0.1)")
    who = ap.add_argument_group("sign-in")
    who.add_argument("--user", default="alice", help="the user's name (default alice)")
    who.add_argument("--password", default="wonderland",
                     help="the user's password (default wonderland)")
    who.add_argument("--api-key", default="", metavar="KEY",
                     help="an API key the server accepts (default: none)")
    who.add_argument("--token-uses", type=int, default=0, metavar="N",
                     help="authenticated requests a token serves before it goes stale "
                          "(default 0: forever)")
    who.add_argument("--quick-connect", choices=("on", "off"), default="on",
                     help="the server's Quick Connect setting (default on; the emby profile "
                          "has no Quick Connect at all)")
    who.add_argument("--quick-connect-seconds", type=float, default=300, metavar="S",
                     help="how long a Quick Connect request lives (default 300)")
    lib = ap.add_argument_group("library")
    lib.add_argument("--big", type=int, default=10000, metavar="N",
                     help="items in the Big view (default 10000)")
    lib.add_argument("--endless", type=int, default=0, metavar="N",
                     help="sub-folders of every folder in an Endless view, without end "
                          "(default 0: no such view)")
    lib.add_argument("--names", action="store_true",
                     help="add a Names view of names that need the tool's path rules: "
                          "Heat (1986) and Heat (1995), Solaris (1972) twice, AC/DC: Live, "
                          "Alien, Up and UP, and the folder Making Of/Behind")
    rel = ap.add_argument_group("release")
    rel.add_argument("--profile", choices=sorted(PROFILES), default="default",
                     help="behave like one server release where releases differ "
                          "(default: default; see profiles below)")
    rel.add_argument("--legacy-authorization", choices=("on", "off"),
                     help="the EnableLegacyAuthorization setting of 10.11 and 12.0 (default: "
                          "the release's, on for 10.11, off for 12.0): whether api_key, "
                          "X-Emby-Token, X-MediaBrowser-Token, X-Emby-Authorization and the "
                          "Emby scheme are read")
    rel.add_argument("--print-routes", action="store_true",
                     help="print the profile's route table and exit")
    bad = ap.add_argument_group("faults")
    bad.add_argument("--fault", action="append", default=[], metavar="KIND:ROUTE",
                     help="KIND stall (headers, then nothing for 60 s), drop (half a body, "
                          "then the connection closes), huge (a 33 MiB body), redirect (a 302 "
                          "to the same path on --redirect-to) or an HTTP "
                          "status, on the routes of that name (see --print-routes: "
                          f"{', '.join(route_names())})")
    bad.add_argument("--redirect-to", default="", metavar="URL",
                     help="the server the redirect fault sends its clients to")
    bad.add_argument("--unavailable", action="append", default=[], metavar="PATTERN",
                     help="answer 503 on the routes a glob matches, by name or by "
                          "\"METHOD /template\" ('page', 'GET /Items', '*'): only where the "
                          "profile's description declares 503 (10.11, 12.0)")
    setup = ap.add_argument_group("set-ups a server can be in (what lcjelly doctor names)")
    setup.add_argument("--base-path", default="", metavar="PATH",
                       help="serve under a base path (\"/jf\"), as a server whose Base URL is "
                            "set: a request outside it is sent to PATH/web/, a web page")
    setup.add_argument("--no-library", action="store_true",
                       help="the user sees no library view (an account without library access)")
    setup.add_argument("--disabled", action="store_true",
                       help="the user's account is disabled: its sign-in answers 403")
    setup.add_argument("--open-streams", action="store_true",
                       help="the stream route takes no token, as real servers declare it")
    setup.add_argument("--no-ranges", action="store_true",
                       help="the stream route ignores Range and answers 200 with the whole body")
    run = ap.add_argument_group("running")
    run.add_argument("--tls-cert", metavar="PEM", help="serve HTTPS with this certificate")
    run.add_argument("--tls-key", metavar="PEM", help="the certificate's private key")
    run.add_argument("--max-seconds", type=float, default=900, metavar="S",
                     help="exit with status 3 after S seconds, whatever happens (default 900)")
    run.add_argument("--exit-with-stdin", action="store_true",
                     help="also exit when standard input ends: a test holds a pipe to it, and "
                          "its end means the test is gone. Without it, standard input is never "
                          "read (it may be closed or /dev/null)")
    return ap


def route_lines(profile):
    for r in profile.routes:
        notes = [r.name]
        if r.when:
            notes.append(f"with ?{r.when}")
        if r.auth != "token":
            notes.append(r.auth)
        if r.hidden:
            notes.append("hidden")
        if profile.may_be_unavailable(r):
            notes.append("may 503")
        yield f"{r.method:5} {r.template:40} {', '.join(notes)}"


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that vanish mid-answer are part of the tests


class QuietServer6(QuietServer):
    address_family = socket.AF_INET6


def serve(ap, args, connection=Connection, prepare=None):
    """Runs the server for parsed args until it is told to stop; prepare(state)
    runs before the first connection."""
    if args.exit_with_stdin and sys.stdin is None:
        ap.error("--exit-with-stdin: standard input is closed")
    try:
        st = State(args)
    except ValueError as e:
        ap.error(str(e))
    if prepare:
        prepare(st)
    if args.print_routes:
        print("\n".join(route_lines(st.profile)))
        return
    connection.st = st
    server = QuietServer6 if ":" in args.host else QuietServer
    srv = server((args.host, args.port), connection)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)

    def leave(*_):
        st.stop.set()
        os._exit(0)

    signal.signal(signal.SIGTERM, leave)
    if args.exit_with_stdin:
        def watch_stdin():
            try:
                sys.stdin.buffer.read()
            except OSError:
                pass
            leave()

        threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(args.max_seconds, lambda: os._exit(3))
    timer.daemon = True
    timer.start()
    if sys.stdout is not None:
        print(f"listening {srv.server_address[1]}", flush=True)
    try:
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


def main():
    ap = parser()
    serve(ap, ap.parse_args())


if __name__ == "__main__":
    main()
