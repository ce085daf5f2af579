# SPDX-License-Identifier: MIT
"""What the end-to-end scripts share: the failure a check raises, the cases
gathered from the modules that hold them, and the runner that takes a case's
name from the command line, gives it a scratch directory of its own and
reports passed, skipped or FAILED."""

import argparse
import shutil
import subprocess
import sys
import tempfile
import traceback

# The exit status ctest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class ServerProcess:
    """A stand-in running as a child, stopped by closing its standard input
    (the end of input is its sign to exit), killed if it will not go."""

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except (subprocess.TimeoutExpired, OSError):
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def cases_of(*modules):
    """name -> function of every case_NAME function the modules define (not
    import); a name two of them define is a mistake, not an override."""
    cases = {}
    for m in modules:
        for name, fn in vars(m).items():
            if name.startswith("case_") and getattr(fn, "__module__", None) == m.__name__:
                if name[5:] in cases:
                    raise ValueError(f"two cases named {name[5:]}")
                cases[name[5:]] = fn
    return cases


def run_case(cases, make_case, prefix, lcjelly=True):
    """cases: name -> function of a case object; make_case(lcjelly, tmp) makes it
    (lcjelly None for scripts that do not run the tool)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--lcjelly", required=lcjelly)
    ap.add_argument("case", choices=sorted(cases))
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        if cases[a.case](make_case(a.lcjelly, tmp)) == SKIPPED:
            print(f"skipped {a.case}")
            return SKIPPED
    except Failure as f:
        print(f"FAILED {a.case}: {f}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"passed {a.case}")
    return 0
