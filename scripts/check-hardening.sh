#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-hardening.sh [--build DIR --flags "FLAG..."] ELF...
# Fails unless every ELF passes hardening-check (stack protector, fortified
# functions, PIE for executables, RELRO, immediate binding). With --build,
# also fails unless every compile command of DIR's compile_commands.json
# carries each of FLAGS (so no target escapes the hardening) and, when they
# include -fcf-protection, every object file in DIR is marked for IBT and
# shadow stacks.
set -euo pipefail
build="" flags=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --flags) flags=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--build DIR --flags FLAGS] ELF..." >&2; exit 2; }
fail=0
err() { printf 'hardening: %s\n' "$*" >&2; fail=1; }

# --nocfprotection: Debian 12's C start files (Scrt1.o, crti.o, crtn.o) carry
# no IBT/SHSTK mark, so the linker drops the mark from every program and
# library even when all of our code is built with -fcf-protection, and
# hardening-check reports "Control flow integrity: no". The object check below
# stands in for it. (Spelled out: its short letter is ambiguous.)
if ! hardening-check --nocfprotection "$@"; then
  err "hardening-check found a missing protection"
fi

if [ -n "$build" ]; then
  db=$build/compile_commands.json
  [ -f "$db" ] || err "no $db"
  total=$(grep -c '"command":' "$db" || true)
  [ "$total" -gt 0 ] || err "no compile commands in $db"
  for f in $flags; do
    lacking=$(grep '"command":' "$db" | grep -v -c -F -e " $f " || true)
    [ "$lacking" -eq 0 ] || err "$lacking of $total compile commands lack $f"
  done
  case " $flags " in
    *" -fcf-protection "*)
      n=0
      while IFS= read -r -d '' o; do
        n=$((n + 1))
        grep -q 'x86 feature: IBT, SHSTK' <<< "$(readelf -n "$o")" ||
          err "$o is not marked for IBT and shadow stacks"
      done < <(python3 - "$db" <<'PY'
# The objects this build's compile commands write (a tree that was built
# before may hold stale ones of targets that are gone).
import json, os, shlex, sys
for e in json.load(open(sys.argv[1])):
    args = shlex.split(e["command"])
    if "-o" in args:
        o = os.path.join(e["directory"], args[args.index("-o") + 1])
        if os.path.exists(o):
            sys.stdout.write(o + "\0")
PY
)
      [ "$n" -gt 0 ] || err "no object files under $build"
      ;;
  esac
fi
[ "$fail" -eq 0 ] && echo "hardening: $# binaries pass${build:+; every compile command has $flags}"
exit "$fail"
