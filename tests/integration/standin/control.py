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


def echo(conn, q, raw):
    hdrs = [[k, v] for k, v in conn.headers.items()]
    return conn.send(200, {"method": conn.command, "path": conn.path, "headers": hdrs,
                           "body": raw.decode("utf-8", "replace")},
                     extra=[("X-Echo", "one"), ("X-Echo", "two")])


def redirect(conn, q, raw):
    conn.send_response(int(q.get("code", "302")))
    conn.send_header("Location", q.get("to", "/_test/echo"))
    conn.send_header("Content-Length", "9")
    conn.end_headers()
    conn.wfile.write(b"redirect\n")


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
    value bytes come one every `every` seconds."""
    kind = q.get("kind", "odd")
    body = b"raw body\n"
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
