#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-abi.sh SO EXPORTS SONAME
# Fails when the shared object's dynamic symbol table exports anything but the
# names in EXPORTS (all in version node LCJELLY_1.0), when it needs a library
# beyond the platform's C runtime, when BIND_NOW is missing, or when its
# SONAME is not SONAME.
set -euo pipefail
so=$1 list=$2 want_soname=$3
fail=0
err() { printf 'abi: %s\n' "$*" >&2; fail=1; }

[ "$(basename "$so")" = "$want_soname" ] || err "file name $(basename "$so") is not $want_soname"

want=$(grep -E '^[a-z]' "$list" | sort -u)
# Defined, non-local symbols of the dynamic table, with their versions.
syms=$(readelf -W --dyn-syms "$so" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" { print $8 }')
got=$(printf '%s\n' "$syms" | sed 's/@.*//' | grep -v '^LCJELLY_1.0$' | sort -u)
if [ "$got" != "$want" ]; then
  err "exported set differs from $list:"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/    /' >&2 || true
fi
while read -r s; do
  [ -z "$s" ] && continue
  case "$s" in
    *@@LCJELLY_1.0|LCJELLY_1.0|LCJELLY_1.0@@LCJELLY_1.0) ;;
    *) err "symbol $s is not in version node LCJELLY_1.0" ;;
  esac
done <<< "$syms"

dyn=$(readelf -W -d "$so")
needed=$(printf '%s\n' "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.*|libm.so.*|libdl.so.*|ld-linux*.so.*) ;;
    *) err "needs $n beyond the platform runtime" ;;
  esac
done
soname=$(printf '%s\n' "$dyn" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "$want_soname" ] || err "SONAME is '$soname', not '$want_soname'"
if ! printf '%s\n' "$dyn" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW'; then
  err "BIND_NOW is missing"
fi
# The C++ runtime must be linked in: no undefined C++ or unwinder symbol.
und=$(readelf -W --dyn-syms "$so" | awk '$7 == "UND" && $5 == "GLOBAL" { print $8 }' | sed 's/@.*//' |
      grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
[ -z "$und" ] || err "undefined C++ runtime symbols: $(echo $und)"

[ $fail -eq 0 ] && echo "abi: $(printf '%s\n' "$want" | wc -l) symbols in LCJELLY_1.0, needs: $(echo $needed), BIND_NOW, SONAME $soname"
exit $fail
