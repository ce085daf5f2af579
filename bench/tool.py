#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tool against a loopback server that answers from memory (page_server),
beside curl fetching the same answers over one connection.

    python3 bench/tool.py BUILD_DIR [REPETITIONS] [--delay-ms D] [--items N]
                          [--before OTHER_BUILD_DIR] [--json FILE]

Every figure is the median of REPETITIONS runs (one cold process each),
the commands interleaved run by run so they see the same machine. Time is
wall time around the process; memory is its peak resident set
(/usr/bin/time). With --before, the tool of another build (the library
before its pages grew, which asks pages of 500) runs in the same rounds
against the same server, beside curl making its requests. Prints a table
and the ratios; --json writes them too.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd, out=subprocess.DEVNULL):
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=out, stderr=subprocess.PIPE,
                       timeout=600)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode(errors="replace")[-2000:]))
    rss_kib = int(p.stderr.decode().strip().splitlines()[-1])
    return wall, rss_kib


def curl_config(info, path, pages="page_urls"):
    """Every request the tool makes for the listing, in its order: the
    sign-in, the folder's lookup and the pages (the library's, or pages of
    500 with pages="page_urls_500")."""
    s = info["settings"]
    auth = json.dumps({"Username": s["UserName"], "Pw": s["Password"]})
    lines = ['url = "%s"' % info["auth_url"], 'data = %s' % json.dumps(auth),
             'header = "Content-Type: application/json"', 'output = "/dev/null"', "next"]
    for u in [info["lookup_url"]] + info[pages]:
        lines += ['url = "%s"' % u, 'output = "/dev/null"']
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    args = sys.argv[1:]
    delay = 0
    items = 100000
    out_json = None
    before = None
    rest = []
    i = 0
    while i < len(args):
        if args[i] in ("--delay-ms", "--items", "--json", "--before"):
            v = args[i + 1]
            if args[i] == "--delay-ms":
                delay = int(v)
            elif args[i] == "--items":
                items = int(v)
            elif args[i] == "--before":
                before = os.path.join(v, "tools", "lcjelly")
            else:
                out_json = v
            i += 2
        else:
            rest.append(args[i])
            i += 1
    build = rest[0] if rest else "build/bench"
    reps = int(rest[1]) if len(rest) > 1 else 5
    tool = os.path.join(build, "tools", "lcjelly")
    server = os.path.join(build, "bench", "page_server")

    with tempfile.TemporaryDirectory(prefix="lcjelly-bench-") as tmp:
        info_path = os.path.join(tmp, "info.json")
        srv = subprocess.Popen([server, "--items", str(items), "--delay-ms", str(delay),
                                "--lifetime-s", "1800", "--info", info_path])
        try:
            for _ in range(600):
                if os.path.exists(info_path) and os.path.getsize(info_path) > 0:
                    break
                time.sleep(0.05)
            with open(info_path) as f:
                info = json.load(f)
            settings = os.path.join(tmp, "settings.json")
            fd = os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, json.dumps(info["settings"]).encode())
            os.close(fd)
            cfg = os.path.join(tmp, "curl.cfg")
            curl_config(info, cfg)
            folder = info["folder"]
            base = [tool, "--settings", settings]
            cmds = {"curl": ["curl", "-s", "-K", cfg]}
            if before:
                cfg500 = os.path.join(tmp, "curl-500.cfg")
                curl_config(info, cfg500, "page_urls_500")
                cmds["curl, pages of 500"] = ["curl", "-s", "-K", cfg500]
                cmds["before: ls --json"] = [before, "--settings", settings, "ls", "--json", folder]
            if delay or before:
                cmds["ls --json"] = base + ["ls", "--json", folder]
            else:
                cmds.update({
                    "ls --json": base + ["ls", "--json", folder],
                    "ls": base + ["ls", folder],
                    "tree": base + ["tree", folder],
                })
            # Both tools must write the same listing.
            if before:
                outs = []
                for c in (cmds["before: ls --json"], cmds["ls --json"]):
                    p = subprocess.run(c, stdout=subprocess.PIPE, timeout=600)
                    if p.returncode != 0:
                        sys.exit("failed: %s" % " ".join(c))
                    outs.append(p.stdout)
                if outs[0] != outs[1]:
                    sys.exit("the two tools wrote different listings")
            # One warm-up round (page cache, the server's first touches).
            for c in cmds.values():
                run(c)
            got = {k: [] for k in cmds}
            for _ in range(reps):
                for k, c in cmds.items():
                    got[k].append(run(c))
        finally:
            srv.terminate()
            srv.wait(timeout=10)

    med = {k: (statistics.median(w for w, _ in v), statistics.median(m for _, m in v))
           for k, v in got.items()}
    print("%d items, %d pages, %.1f MB of server JSON, %d ms added to every answer; "
          "medians of %d runs" % (info["items"], len(info["page_urls"]),
                                  info["page_bytes"] / 1e6, delay, reps))
    print("  %-20s %10s %12s" % ("", "ms", "peak MiB"))
    for k, (w, m) in med.items():
        print("  %-20s %10.1f %12.1f" % (k, w * 1e3, m / 1024))
    ratios = {"ls --json / curl (time)": med["ls --json"][0] / med["curl"][0]}
    if before:
        ratios["ls --json / before (time)"] = med["ls --json"][0] / med["before: ls --json"][0]
        ratios["ls --json / before (peak memory)"] = med["ls --json"][1] / med["before: ls --json"][1]
        ratios["before / curl, pages of 500 (time)"] = (med["before: ls --json"][0] /
                                                         med["curl, pages of 500"][0])
    if not delay and not before:
        for k in ("ls", "tree"):
            ratios["%s / ls --json (time)" % k] = med[k][0] / med["ls --json"][0]
            ratios["%s / ls --json (peak memory)" % k] = med[k][1] / med["ls --json"][1]
    for k, v in ratios.items():
        print("  %-34s %.2f" % (k, v))
    if out_json:
        with open(out_json, "w") as f:
            json.dump({"delay_ms": delay, "reps": reps, "medians": med, "ratios": ratios,
                       "runs": got}, f, indent=1)


if __name__ == "__main__":
    main()
