#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end cases of the lcjelly tool against the stand-in server over real
HTTP (and HTTPS) on loopback.

    lcjelly_e2e.py --lcjelly PATH CASE

Each case starts its own server on 127.0.0.1 and a free port, runs lcjelly
with a time limit, checks exit status and output, and stops the server
(killing it if it does not go). Exit status 0 when the case passed.

The cases live by concern in modules of their own; this script runs one:

    lcjelly_signin    validate, API keys, the first hour, saved logins, Quick Connect
    lcjelly_listing   ls, tree, stream, paths and search
    lcjelly_hostile   secrets, TLS, the walk's bounds, faulty servers, the tool's own failures
    lcjelly_hints     refused settings and failures with a next step
    lcjelly_profiles  the whole job against each release, and the shelves

and lcjelly_fixture holds what they share.
"""

import sys

import lcjelly_hints
import lcjelly_hostile
import lcjelly_listing
import lcjelly_profiles
import lcjelly_signin
from e2e_cases import cases_of, run_case
from lcjelly_fixture import Case

CASES = cases_of(lcjelly_signin, lcjelly_listing, lcjelly_hostile, lcjelly_hints,
                 lcjelly_profiles)


def main():
    return run_case(CASES, Case, "lcjelly-e2e-")


if __name__ == "__main__":
    sys.exit(main())
