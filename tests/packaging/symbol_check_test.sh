#!/usr/bin/env bash
# scripts/check-symbols passes this tree's program and window module, and names what would keep
# a file off older distributions: a symbol of a newer glibc than Ubuntu 22.04's, a run path, a
# library that distributions name differently.
# Usage: symbol_check_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "symbol check: $*"; exit 1; }
check=$src/scripts/check-symbols

"$check" --sanitized "$build/src/kov_driver_control" "$build/gui/libkov_gui.so" || fail "the tree's files do not pass"

# arc4random came with glibc 2.36; zlib's soname is common; a run path is this machine's.
printf '#include <stdlib.h>\nint main(void) { return (int)(arc4random() & 1); }\n' >"$tmp/new.c"
cc -o "$tmp/new" "$tmp/new.c" -Wl,-rpath,/opt/kov/lib -Wl,--no-as-needed "$(ldconfig -p | awk '/libboost_json.so.1.81.0 .*x86-64/ {print $NF; exit}')" ||
  fail "could not build the fixture"
"$check" "$tmp/new" >"$tmp/said" && fail "a file past the line passed"
for want in "arc4random needs GLIBC_2.36, past GLIBC_2.35" "has a run path: /opt/kov/lib" \
            "links libboost_json.so.1.81.0, which distributions name differently or lack" "3 problem(s)"; do
  grep -qF "$want" "$tmp/said" || fail "did not say '$want': $(cat "$tmp/said")"
done
echo "symbol check: the tree's files pass; a newer symbol, a run path and an odd library are named"
