#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The shell completion end to end: the scripts as CMake installs them,
loaded by a real bash (through bash-completion's loader when it is there),
zsh and fish, against the stand-in with a saved login.

    completion_e2e.py --lcjelly PATH --build DIR CASE

bash, zsh and fish: Tab typed in an interactive shell on a terminal of its
own (a pty) completes a command, an option, an option's value, a login's
name and remote paths, names full of shell characters included; each line
Tab made is then read back by the same shell, and run, and must name what
was offered. bash also has its candidates listed (complete -p, the
function with COMP_LINE as bash sets it) and fish its (complete -C).
bounds: lcjelly __complete itself: nothing at all on any failure, within
2 s whatever the server does, no request without a token or an API key,
standard input never read, no token in its output.
"""

import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from e2e_cases import SKIPPED, Failure, check, run_case
from lcjelly_fixture import PASSWORD, Case, Server



class Shells(Case):
    """A case with the completion installed under a prefix of its own and
    the tool on PATH as lcjelly."""

    def __init__(self, lcjelly, tmp, build):
        super().__init__(lcjelly, tmp)
        self.prefix = os.path.join(tmp, "prefix")
        subprocess.run(["cmake", "--install", build, "--component", "tools", "--prefix",
                        self.prefix], check=True, capture_output=True, timeout=120)
        self.share = os.path.join(self.prefix, "share")
        self.bin = os.path.join(tmp, "bin")
        os.makedirs(self.bin)
        os.symlink(os.path.abspath(lcjelly), os.path.join(self.bin, "lcjelly"))
        self.home = os.path.join(tmp, "home")
        os.makedirs(self.home)
        with open(os.path.join(self.home, "settings-file.json"), "w") as f:
            f.write("{}")
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, HOME=self.home, TERM="dumb",
                        PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                        LC_ALL="C.UTF-8", XDG_DATA_DIRS=self.share + os.pathsep + "/usr/share",
                        XDG_DATA_HOME=os.path.join(self.home, "data"), EDITOR="", VISUAL="")
        self.env.pop("BASH_COMPLETION_USER_DIR", None)

    def installed(self, *parts):
        path = os.path.join(self.share, *parts)
        check(os.path.isfile(path), f"not installed: {path}")
        return path

    def complete(self, *words, stdin=subprocess.DEVNULL, env=None, limit=10):
        """lcjelly __complete zsh WORDS...: (status, stdout, stderr, seconds)."""
        t0 = time.monotonic()
        p = subprocess.run([self.lcjelly, "__complete", "zsh", *words], stdin=stdin,
                           capture_output=True, timeout=limit, env=env or self.env)
        return p.returncode, p.stdout, p.stderr, time.monotonic() - t0


# ---- a shell on a terminal ---------------------------------------------------

SHOW = {  # a key (C-x C-p) that prints the line between \x01 and \x02
    "bash": ['bind -x \'"\\C-x\\C-p": printf "\\001%s\\002\\n" "$READLINE_LINE"\''],
    "zsh": ['show() { printf "\\001%s\\002\\n" "$BUFFER" > /dev/tty }', 'zle -N show',
            'bindkey "^X^P" show'],
    "fish": ['bind \\cx\\cp \'printf "\\x01%s\\x02\\n" (commandline)\''],
}


# Printing each word of the line between \x01 and \x02, then \x03 at the end.
WORDS = {"bash": ("printf '\\001%s\\002' ", "printf '\\003'"),
         "zsh": ("printf '\\001%s\\002' ", "printf '\\003'"),
         "fish": ("printf '\\x01%s\\x02' ", "printf '\\x03'")}


def interactive(c, shell, keys):
    """What typing keys (Tab among them) into an interactive shell that loads
    the installed completion leaves on the line, and the words that shell
    then reads from it, as it reads a line typed (history expansion and
    all): (line, words)."""
    if shell == "bash":
        argv = ["bash", "--norc", "--noprofile", "-i"]
        loader = "/usr/share/bash-completion/bash_completion"
        if os.path.isfile(loader):
            setup = [f"source {loader}"]  # which finds the file by the command's name
        else:
            setup = ["source " + c.installed("bash-completion", "completions", "lcjelly")]
    elif shell == "zsh":
        argv = ["zsh", "-f", "-i"]
        setup = ["fpath=(%s $fpath)" % os.path.dirname(
                     c.installed("zsh", "vendor-completions", "_lcjelly")),
                 "autoload -U compinit", "compinit -u -D"]
    else:
        argv = ["fish", "--no-config", "-i"]
        setup = ["set fish_complete_path %s $fish_complete_path" % os.path.dirname(
                     c.installed("fish", "vendor_completions.d", "lcjelly.fish"))]
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(c.home)
        os.execvpe(argv[0], argv, c.env)
    out = b""

    def read_quiet(most, quiet, until=None):
        """Reads until the terminal has been quiet a while, or until()."""
        nonlocal out
        end = time.monotonic() + most
        last = time.monotonic()
        while time.monotonic() < end and time.monotonic() - last < quiet:
            if until and until(out):
                return
            r, _, _ = select.select([fd], [], [], 0.02)
            if r:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                out += data
                last = time.monotonic()

    try:
        read_quiet(3.0, 0.5)
        for line in setup + SHOW[shell]:
            os.write(fd, line.encode() + b"\n")
            read_quiet(3.0, 0.2)
        for k in keys:
            os.write(fd, k.encode())
            # A Tab asks lcjelly: its answer has come once the terminal has
            # been quiet for a while.
            read_quiet(3.0 if k == "\t" else 0.5, 0.4 if k == "\t" else 0.1)
        mark = len(out)
        os.write(fd, b"\x18\x10")
        read_quiet(5.0, 5.0, lambda o: re.search(rb"\x01(.*?)\x02", o[mark:], re.S))
        shown = re.findall(rb"\x01(.*?)\x02", out[mark:], re.S)
        if not shown:
            raise Failure(f"{shell} showed no line after {keys!r}: {out[-2000:]!r}")
        # The same line run with printf in front of its words, then a mark.
        before, after = WORDS[shell]
        start = len(out)
        os.write(fd, b"\x01" + before.encode() + b"\r")
        read_quiet(3.0, 0.3)
        mark = len(out)
        os.write(fd, after.encode() + b"\r")
        read_quiet(5.0, 5.0, lambda o: b"\x03" in o[mark:])
        # The words printed (the line's echo shows its escapes as text).
        words = [w.decode() for w in re.findall(rb"\x01(.*?)\x02", out[start:mark], re.S)]
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
    return shown[-1].decode(), words


# What Tab completes, in every shell: keys typed, the words the line must
# hold (as the shell reads them back), whether the line ends in a space
# (a folder's does not), and whether the completed line is run.
ODD = "Shell/Odd $dir (1)/"
TYPED_ODD = {"bash": "Shell/O\t", "zsh": "Shell/O\t", "fish": "Shell/O\t"}
INTERACTIVE = [
    (["lcjelly va", "\t"], ["lcjelly", "validate"], True, False),
    (["lcjelly tree --max-d", "\t"], ["lcjelly", "tree", "--max-depth"], True, False),
    (["lcjelly play --player ff", "\t"], ["lcjelly", "play", "--player", "ffplay"], True, False),
    (["lcjelly search --kind=musicv", "\t"], ["lcjelly", "search", "--kind=musicvideo"], True,
     False),
    (["lcjelly ls --login t", "\t"], ["lcjelly", "ls", "--login", "tv"], True, False),
    (["lcjelly logout d", "\t"], ["lcjelly", "logout", "default"], True, False),
    (["lcjelly ls Mo", "\t"], ["lcjelly", "ls", "Movies/"], False, True),
    (["lcjelly ls mu", "\t"], ["lcjelly", "ls", "Music/"], False, True),
    (["lcjelly ls Shows/Series\\ B/Season\\ 2", "\t"],
     ["lcjelly", "ls", "Shows/Series B/Season 2/"], False, True),
    (["lcjelly play --dry-run Names/Al", "\t"], ["lcjelly", "play", "--dry-run", "Names/Alien"],
     True, True),
    (["lcjelly stream Names/AC", "\t"], ["lcjelly", "stream", "Names/AC\u2215DC: Live"], True,
     True),
    (["lcjelly stream \"Names/AC", "\t"], ["lcjelly", "stream", "Names/AC\u2215DC: Live"], True,
     True),
    (["lcjelly stream 'Names/Mak", "\t", "P", "\t"],
     ["lcjelly", "stream", "Names/Making Of\u2215Behind/Part 1"], True, True),
    (["lcjelly stream Names/Heat\\ \\(19", "\t", "9", "\t"],
     ["lcjelly", "stream", "Names/Heat (1995)"], True, True),
    # Within double quotes: a "!" there is history expansion in bash and zsh.
    (["lcjelly stream \"Shell/Odd \\$dir (1)/ba", "\t"],
     ["lcjelly", "stream", ODD + "bang!here"], True, True),
    (["lcjelly ls @r", "\t"], ["lcjelly", "ls", "@resume/"], False, True),
    # A local file, where one is wanted.
    (["lcjelly ls --settings ./settings-f", "\t"],
     ["lcjelly", "ls", "--settings", "./settings-file.json"], True, False),
    (["lcjelly ls --settings=./settings-f", "\t"],
     ["lcjelly", "ls", "--settings=./settings-file.json"], True, False),
    (["lcjelly play --dry-run @resume/Feature\\ 0", "\t"],
     ["lcjelly", "play", "--dry-run", "@resume/Feature 07"], True, True),
    (["lcjelly ls -- -D", "\t"], ["lcjelly", "ls", "--", "path:-Dash/"], False, True),
    (["lcjelly ls path:-D", "\t"], ["lcjelly", "ls", "path:-Dash/"], False, True),
]
# Names a shell would read as something else, each reached from the first
# characters after the folder Tab completed.
ODD_NAMES = [
    ("it", "it's $HOME & `uname`"),
    ("q", 'quote "double" \\\\ back'),
    ("st", "star*?[x]{a,b}"),
    ("se", "semi;colon|pipe<in>out"),
    ("ba", "bang!here"),
    ("bi", "bidi\\u202Eevil"),
    ("a", "a\u2215b slash"),
    ("ne", "new_line"),
    ("ca", "caf\u00e9 \u65e5\u672c"),
]


def run_words(c, words):
    """Runs the tool with the words a shell read: [] when it succeeded."""
    p = subprocess.run([c.lcjelly, *words[1:]], capture_output=True, text=True, timeout=60,
                       env=c.env, stdin=subprocess.DEVNULL)
    return [] if p.returncode == 0 else [f"{words!r} ran with status {p.returncode}: "
                                         f"{p.stderr.strip()}"]


def setup_logins(c, srv):
    c.run("login", *c.login(srv)[0:4], "--password-file", c.pwfile, "--name", "tv")
    c.run("login", *c.login(srv)[0:4], "--password-file", c.pwfile)


def shell_case(shell):
    def case(c):
        if not shutil.which(shell):
            return SKIPPED
        with Server("--names", "--shell-names") as srv:
            setup_logins(c, srv)
            failures = []
            for keys, want, space, run in INTERACTIVE:
                line, got = interactive(c, shell, keys)
                if got != want or line.endswith(" ") != space:
                    failures.append(f"{keys!r}: {line!r} reads as {got!r}, wanted {want!r} "
                                    f"{'with' if space else 'without'} a space after")
                elif run:
                    failures += run_words(c, got)
            for start, name in ODD_NAMES:
                line, got = interactive(c, shell, ["lcjelly stream Shell/O", "\t", start, "\t"])
                want = ["lcjelly", "stream", ODD + name]
                if got != want:
                    failures.append(f"{start!r}: {line!r} reads as {got!r}, wanted {want!r}")
                else:
                    failures += run_words(c, got)
            if shell == "bash":
                failures += bash_lists(c)
            if shell == "fish":
                failures += fish_lists(c)
            check(not failures, "\n".join(failures))
    return case


def bash_lists(c):
    """complete -p, and the candidates of the function as bash calls it."""
    failures = []
    script = c.installed("bash-completion", "completions", "lcjelly")
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                        f"source {script}; complete -p lcjelly"],
                       capture_output=True, text=True, timeout=30, env=c.env)
    if p.stdout.strip() != "complete -F _lcjelly lcjelly":
        failures.append(f"complete -p lcjelly: {p.stdout!r} {p.stderr!r}")
    cases = [
        ("lcjelly lo", ["login", "logins", "logout"]),
        ("lcjelly logout ", ["default", "tv"]),
        ("lcjelly --login=", ["default", "tv"]),
        ("lcjelly search --kind movie,e", ["movie,episode"]),
        ("lcjelly stream Names/Heat", ["Names/Heat\\ \\(1986\\)", "Names/Heat\\ \\(1995\\)"]),
        ("lcjelly stream path:Names/Heat\\ \\(1986", ["Names/Heat\\ \\(1986\\)"]),
        ("lcjelly stream \"Names/U", ["Names/Up", "Names/UP"]),
        ("lcjelly ls ", ["Movies/", "Shows/", "Music/", "Big/", "Names/", "Shell/",
                         "path:-Dash/", "@resume/", "@next-up/", "@latest/"]),
        ("lcjelly tree ", ["Movies/", "Shows/", "Music/", "Big/", "Names/", "Shell/",
                           "path:-Dash/"]),
        ("lcjelly ls Names/", ["Names/Making\\ Of\u2215Behind/"]),
        ("lcjelly --settings ", []),
    ]
    for line, want in cases:
        # What bash sets before it calls the function; the function reads the
        # line, and the first word for the program.
        script_text = (f"source {script}; COMP_WORDBREAKS=$' \\t\\n\"\\'@><=;|&(:'; "
                       "COMP_LINE=$1; COMP_POINT=${#1}; COMP_WORDS=(lcjelly); COMP_CWORD=1; "
                       "_lcjelly 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"")
        p = subprocess.run(["bash", "--norc", "--noprofile", "-c", script_text, "bash", line],
                           capture_output=True, text=True, timeout=30, env=c.env)
        got = [w for w in p.stdout.split("\n") if w]
        if got != want:
            failures.append(f"bash {line!r}: {got!r}, wanted {want!r}")
    return failures


def fish_lists(c):
    """fish's own listing of the candidates (complete -C)."""
    failures = []
    path = os.path.dirname(c.installed("fish", "vendor_completions.d", "lcjelly.fish"))
    for line, want in [("lcjelly lo", ["login", "logins", "logout"]),
                       ("lcjelly logout ", ["default", "tv"]),
                       ("lcjelly stream Names/Heat", ["Names/Heat (1986)", "Names/Heat (1995)"]),
                       ("lcjelly ls @", ["@latest/", "@next-up/", "@resume/"])]:
        script = (f"set fish_complete_path {path} $fish_complete_path; "
                  f"complete -C {json.dumps(line)}")
        p = subprocess.run(["fish", "--no-config", "-c", script], capture_output=True,
                           text=True, timeout=30, env=c.env)
        got = sorted(w.split("\t")[0] for w in p.stdout.split("\n") if w)
        if got != sorted(want):
            failures.append(f"fish {line!r}: {got!r}, wanted {want!r}")
    return failures


# ---- __complete's promises ---------------------------------------------------

def case_bounds(c):
    with Server("--names", "--shell-names") as srv:
        setup_logins(c, srv)
        with open(os.path.join(c.config, "lcjelly", "logins", "default.json")) as f:
            token = json.load(f)["APIKey"]
        before = srv.stats()
        st, out, err, took = c.complete("ls", "")
        check(st == 0 and b"Movies/" in out and b"@resume/" in out, (st, out, err))
        check(err == b"", err)
        after = srv.stats()
        check(after["logins"] == before["logins"], "a saved login signs in no more")
        check(token.encode() not in out, "no token in the candidates")
        # One listing a level: the top level, Shows, Series A, then Season 1.
        st, out, err, took = c.complete("stream", "Shows/Series A/Season 1/S01E0")
        check(st == 0 and out.decode().split("\n")[:-1] ==
              [f"Shows/Series A/Season 1/S01E0{n}" for n in range(1, 6)], out)
        # Server text is made visible: no control byte, one candidate a line.
        st, out, err, took = c.complete("stream", ODD)
        lines = out.decode().split("\n")[:-1]
        check(st == 0 and len(lines) == 12, lines)
        check(all(not re.search(r"[\x00-\x1f\x7f]", w) for w in lines), lines)
        check(ODD + "bidi\\u202Eevil" in lines and ODD + "new_line" in lines, lines)
        # A token and a saved login of that name: --login chooses.
        st, out, _, _ = c.complete("--login", "tv", "ls", "Na")
        check(st == 0 and out == b"Names/\n", out)
        st, out, _, _ = c.complete("--login", "nosuch", "ls", "Na")
        check(st == 1 and out == b"", out)

        # No request, nothing said, without a token or an API key.
        pw_settings = c.secret_file("pw.json", json.dumps(
            {"FullUrl": srv.url(), "UserName": "alice", "Password": PASSWORD}))
        user_only = c.secret_file("user.json", json.dumps(
            {"FullUrl": srv.url(), "UserName": "alice"}))
        key_and_pw = c.secret_file("both.json", json.dumps(
            {"FullUrl": srv.url(), "APIKey": token, "Password": PASSWORD}))
        for words in (["--settings", pw_settings, "ls", ""],
                      ["--settings", key_and_pw, "ls", ""],
                      ["--server", srv.url(), "--user", "alice", "--password-file", c.pwfile,
                       "ls", ""],
                      ["--settings", user_only, "ls", ""],
                      ["--server", srv.url(), "--user", "alice", "ls", ""]):
            n = srv.stats()["requests"]
            # Standard input is a pipe that never ends: it is never read.
            r, w = os.pipe()
            os.write(w, (PASSWORD + "\n").encode())
            try:
                st, out, err, took = c.complete(*words, stdin=r)
            finally:
                os.close(w)
                left = os.read(r, 100)
                os.close(r)
            check(st == 1 and out == b"" and err == b"", (words, st, out, err))
            check(srv.stats()["requests"] == n, f"{words}: a request without a token")
            check(left == (PASSWORD + "\n").encode(), f"{words}: standard input was read")
            check(took < 2.5, f"{words}: took {took:.2f} s")

    # The server gone: nothing, at once.
    st, out, err, took = c.complete("ls", "Mo")
    check(st == 1 and out == b"" and err == b"", (st, out, err))
    check(took < 2.5, f"took {took:.2f} s")

    # A server that stalls: nothing, within the bound.
    with Server("--fault", "stall:views", "--fault", "stall:page") as srv:
        setup_logins(c, srv)
        for words in (["ls", ""], ["ls", "Movies/"]):
            st, out, err, took = c.complete(*words)
            check(st == 1 and out == b"" and err == b"", (words, st, out, err))
            check(1.0 < took < 2.5, f"{words}: took {took:.2f} s")

    # An API key: the views, no shelves (they are a user's).
    with Server("--api-key", "K3y-for-tests") as srv:
        key = c.secret_file("key.json", json.dumps({"FullUrl": srv.url(),
                                                    "APIKey": "K3y-for-tests"}))
        st, out, err, took = c.complete("--settings", key, "ls", "")
        check(st == 0 and out == b"Movies/\nShows/\nMusic/\nBig/\n", (st, out, err))
        kf = c.secret_file("keyfile", "K3y-for-tests\n")
        st, out, err, took = c.complete("--server", srv.url(), "--api-key-file", kf, "ls", "M")
        check(st == 0 and out == b"Movies/\nMusic/\n", (st, out, err))


CASES = {"bash": shell_case("bash"), "zsh": shell_case("zsh"), "fish": shell_case("fish"),
         "bounds": case_bounds}


def main():
    build = None
    argv = sys.argv[1:]
    if "--build" in argv:
        i = argv.index("--build")
        build = argv[i + 1]
        del argv[i:i + 2]
    sys.argv[1:] = argv
    return run_case(CASES, lambda lcjelly, tmp: Shells(lcjelly, tmp, build), "lcjelly-complete-")


if __name__ == "__main__":
    sys.exit(main())
