# SPDX-License-Identifier: MIT
"""What lcjelly holds to whatever a server or the system does: secret files
kept private, no secret in an address or a core file, a certificate it
cannot check refused; a server that invents folders without end, stalls,
drops the connection, lets tokens go stale or answers too much; a full
disk and a capped address space under the tool itself."""

import json
import os
import subprocess
import time

from e2e_cases import SKIPPED, check
from lcjelly_fixture import PASSWORD, RUN_LIMIT, Server, make_cert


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
