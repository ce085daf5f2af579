#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-abi.sh SO EXPORTS SONAME
# Fails when the shared object's dynamic symbol table differs from EXPORTS
# (every name listed under a "NODE:" line exported as name@@NODE, nothing
# else), when its version definitions are not the nodes that hold names, each
# after the first inheriting the one before, when it needs a library beyond
# the platform's C runtime, when BIND_NOW is missing, or when its SONAME is
# not SONAME.
set -euo pipefail
so=$1 list=$2 want_soname=$3
fail=0
err() { printf 'abi: %s\n' "$*" >&2; fail=1; }

[ "$(basename "$so")" = "$want_soname" ] || err "file name $(basename "$so") is not $want_soname"

# The list read as the version script generator reads it: "name node" lines.
listed=$(awk '
  /^[ \t]*(#|$)/ { next }
  /^[A-Z][A-Z0-9_]*_[0-9]+\.[0-9]+:$/ { node = substr($0, 1, length($0) - 1); next }
  /^[a-z_][a-z0-9_]*$/ && node != "" { print $0, node; next }
  { printf "%s:%d: not understood: %s\n", FILENAME, FNR, $0 > "/dev/stderr"; exit 1 }
' "$list") || { err "cannot read $list"; exit 1; }
want=$(printf '%s\n' "$listed" | awk 'NF { print $1 "@@" $2 }' | sort)
# The nodes that hold names, in the list's order: the versions the library defines.
nodes=$(printf '%s\n' "$listed" | awk 'NF && !seen[$2]++ { print $2 }')

# Defined, non-local symbols of the dynamic table, with their versions; the
# nodes' own absolute symbols are the version definitions, checked below.
got=$(readelf -W --dyn-syms "$so" |
      awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" { print $7, $8 }' |
      while read -r ndx s; do
        bare=${s%%@*}
        if [ "$ndx" = ABS ] && grep -qxF "$bare" <<< "$nodes" &&
           { [ "$s" = "$bare" ] || [ "$s" = "$bare@@$bare" ]; }; then
          continue
        fi
        printf '%s\n' "$s"
      done | sort)
if [ "$got" != "$want" ]; then
  err "exported set differs from $list (< listed only, > exported only):"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]' | sed 's/^/    /' >&2 || true
fi

# Version definitions: "NODE" or "NODE < PARENT", the library's base left out.
want_defs=$(printf '%s\n' "$nodes" | awk 'NF { print (prev == "" ? $1 : $1 " < " prev); prev = $1 }')
got_defs=$(readelf -W -V "$so" | awk '
  /^Version definition section/ { on = 1; next }
  /^Version (needs|symbols) section/ { on = 0 }
  on && /Name:/ { if (name != "") print name; name = /Flags: BASE/ ? "" : $NF; next }
  on && /Parent 1:/ && name != "" { name = name " < " $NF }
  END { if (name != "") print name }')
if [ "$got_defs" != "$want_defs" ]; then
  err "version definitions are '$(echo $got_defs)', not '$(echo $want_defs)'"
fi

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
if ! grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<< "$dyn"; then
  err "BIND_NOW is missing"
fi
# The C++ runtime must be linked in: no undefined C++ or unwinder symbol.
und=$(readelf -W --dyn-syms "$so" | awk '$7 == "UND" && $5 == "GLOBAL" { print $8 }' | sed 's/@.*//' |
      grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
[ -z "$und" ] || err "undefined C++ runtime symbols: $(echo $und)"

if [ $fail -eq 0 ]; then
  counts=$(printf '%s\n' "$listed" | awk 'NF { n[$2]++; if (!($2 in o)) o[$2] = ++k; name[o[$2]] = $2 }
    END { for (i = 1; i <= k; i++) printf "%s%d%s in %s", (i > 1 ? ", " : ""), n[name[i]],
                                          (i == 1 ? " symbols" : ""), name[i] }')
  echo "abi: $counts, needs: $(echo $needed), BIND_NOW, SONAME $soname"
fi
exit $fail
