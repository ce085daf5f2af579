# SPDX-License-Identifier: MIT
"""The /_test/ routes: unauthenticated, never part of any release. They
report what the server saw (stats, log), switch 503s at run time, end every
token as a dashboard would (revoke), and make the awkward answers the
transport tests need (redirects, chunks, stalls, drops, hand-made status and
header lines).

CONTROL maps each path to a function of the connection, the query and the
request body; a server built on this one (media_server.py) adds its own."""

import socket
import time
import zlib


def stats(conn, q, raw):
    with conn.st.lock:
        return conn.send(200, dict(conn.st.stats))


def log(conn, q, raw):
    with conn.st.lock:
        return conn.send(200, list(conn.st.log))


def unavailable(conn, q, raw):
    """?set=PATTERN[,PATTERN...] makes those routes answer 503 in place of the
    ones before (an empty set ends them); the answer lists the operations
    that answer 503 now."""
    if "set" in q:
        try:
            conn.st.set_unavailable([p for p in q["set"].split(",") if p])
        except ValueError as e:
            return conn.send(400, f"{e}\n", "text/plain")
    with conn.st.lock:
        now = sorted(r.operation + (f" ?{r.when}" if r.when else "") for r in conn.st.unavailable)
    return conn.send(200, {"unavailable": now})


def revoke(conn, q, raw):
    """Ends every token handed out, as an administrator would in the
    dashboard; answers how many were live."""
    return conn.send(200, {"revoked": conn.st.revoke_all()})


def quick_connect(conn, q, raw):
    """?set=on|off turns Quick Connect on or off as the dashboard would (off
    ends the pending requests); ?expire=1 ends the pending requests as their
    time running out would. The answer says whether it is on and how many
    requests are pending."""
    if "set" in q:
        if q["set"] not in ("on", "off"):
            return conn.send(400, "set=on or set=off\n", "text/plain")
        conn.st.set_quick(q["set"] == "on")
    if q.get("expire"):
        with conn.st.lock:
            conn.st.quick.clear()
    with conn.st.lock:
        return conn.send(200, {"enabled": conn.st.quick_enabled, "pending": len(conn.st.quick)})


def echo(conn, q, raw):
    hdrs = [[k, v] for k, v in conn.headers.items()]
    return conn.send(200, {"method": conn.command, "path": conn.path, "headers": hdrs,
                           "body": raw.decode("utf-8", "replace")},
                     extra=[("X-Echo", "one"), ("X-Echo", "two")])


def redirect(conn, q, raw):
    """?code= (302) to ?to= (/_test/echo), with a short body, or with
    body=endless one without end (gzip=1: compressed zeros)."""
    conn.send_response(int(q.get("code", "302")))
    conn.send_header("Location", q.get("to", "/_test/echo"))
    if q.get("body") == "endless":
        return endless_body(conn, q.get("gzip") == "1")
    conn.send_header("Content-Length", "9")
    conn.end_headers()
    conn.wfile.write(b"redirect\n")


def endless_body(conn, gzipped):
    """Ends the header block and writes a chunked body until the client
    goes; the bytes that went out are added to the stats' "endless_bytes"."""
    conn.send_header("Transfer-Encoding", "chunked")
    if gzipped:
        conn.send_header("Content-Encoding", "gzip")
    conn.end_headers()
    conn.close_connection = True
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    piece = b"x" * 65536
    sent = 0
    try:
        while not conn.st.stop.is_set():
            data = z.compress(zeros) if gzipped else piece
            if not data:
                continue
            conn.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            sent += len(data)
    except OSError:
        pass
    with conn.st.lock:
        conn.st.stats["endless_bytes"] = conn.st.stats.get("endless_bytes", 0) + sent


def loop(conn, q, raw):
    n = int(q.get("n", "0"))
    conn.send_response(302)
    conn.send_header("Location", f"/_test/loop?n={n + 1}")
    conn.send_header("Content-Length", "0")
    conn.end_headers()


def status(conn, q, raw):
    return conn.send(int(q.get("code", "200")), q.get("body", ""), "text/plain")


def chunked(conn, q, raw):
    """Several pieces with a pause between them, in chunked encoding."""
    pieces = int(q.get("pieces", "4"))
    conn.send_response(200)
    conn.send_header("Content-Type", "text/plain")
    conn.send_header("Transfer-Encoding", "chunked")
    conn.end_headers()
    for i in range(pieces):
        piece = f"piece {i};".encode()
        conn.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        conn.wfile.flush()
        time.sleep(float(q.get("pause", "0.02")))
    conn.wfile.write(b"0\r\n\r\n")


def nbytes(conn, q, raw):
    return conn.send(200, b"a" * int(q.get("n", "0")), "application/octet-stream")


def stall(conn, q, raw):
    conn.send_response(200)
    conn.send_header("Content-Length", "1000")
    conn.end_headers()
    conn.wfile.write(b"x" * 10)
    conn.wfile.flush()
    conn.st.stop.wait(float(q.get("s", "60")))
    conn.close_connection = True


def silent(conn, q, raw):
    """Reads the request and never answers."""
    conn.st.stop.wait(float(q.get("s", "60")))
    conn.close_connection = True


def drop(conn, q, raw):
    conn.send_response(200)
    conn.send_header("Content-Length", "1000")
    conn.end_headers()
    conn.wfile.write(b"y" * 100)
    conn.wfile.flush()
    conn.close_connection = True
    conn.connection.shutdown(socket.SHUT_RDWR)


def raw_answer(conn, q, raw):
    """Answers with hand-made bytes: kind "odd" a status line with two
    blanks, "long" a header line of n bytes, "slow" a header line whose n
    value bytes come one every `every` seconds; "trailers" a chunked 200
    whose trailers hold a status line and a field, "status-inside" a 302
    with a status-like line after its Location, "redirect-trailers" a
    chunked 302 whose trailers hold a status line and another Location."""
    kind = q.get("kind", "odd")
    body = b"raw body\n"
    chunked_body = b"%x\r\n%s\r\n0\r\n" % (len(body), body)
    canned = {
        "trailers": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                    b"Trailer: X-Trailer\r\n\r\n" + chunked_body +
                    b"HTTP/1.1 500 Oops: x\r\nX-Trailer: t\r\n\r\n",
        "status-inside": b"HTTP/1.1 302 Found\r\nLocation: /_test/echo?good\r\n"
                         b"HTTP/1.1 302 X: y\r\nContent-Length: 9\r\n\r\nredirect\n",
        "redirect-trailers": b"HTTP/1.1 302 Found\r\nLocation: /_test/echo?good\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n" + chunked_body +
                             b"HTTP/1.1 302 Found: x\r\nLocation: /_test/echo?trailer\r\n\r\n",
    }
    if kind in canned:
        conn.close_connection = True
        try:
            conn.wfile.write(canned[kind])
        except OSError:
            pass
        return
    if kind == "odd":
        head = b"HTTP/1.1  200 OK\r\nX-Odd: yes\r\n"
    elif kind == "long":
        head = b"HTTP/1.1 200 OK\r\nX-Long: " + b"l" * int(q.get("n", "200000")) + b"\r\n"
    else:
        head = b"HTTP/1.1 200 OK\r\nX-Slow: "
    tail = b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    conn.close_connection = True
    try:
        conn.wfile.write(head)
        if kind == "slow":
            # The value of X-Slow, byte by byte: the line completes late.
            every = float(q.get("every", "0.2"))
            for _ in range(int(q.get("n", "10"))):
                conn.wfile.flush()
                if conn.st.stop.wait(every):
                    return
                conn.wfile.write(b"s")
            conn.wfile.write(b"\r\n")
        conn.wfile.write(tail + body)
    except OSError:
        pass


CONTROL = {
    "/_test/stats": stats,
    "/_test/log": log,
    "/_test/unavailable": unavailable,
    "/_test/revoke": revoke,
    "/_test/quick-connect": quick_connect,
    "/_test/echo": echo,
    "/_test/redirect": redirect,
    "/_test/loop": loop,
    "/_test/status": status,
    "/_test/chunked": chunked,
    "/_test/bytes": nbytes,
    "/_test/stall": stall,
    "/_test/silent": silent,
    "/_test/drop": drop,
    "/_test/raw": raw_answer,
}
