#!/usr/bin/env bash
# The menu entry, installed under a prefix chosen at install time: it names the program under
# that prefix, and the desktop's launcher starts it in the driver's data folder (made when
# missing) with XDG_DATA_HOME set or not.
# Usage: desktop_entry_test.sh BUILD_DIR
set -uo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "desktop entry: $*"; exit 1; }

prefix="$tmp/my prefix"
cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null || fail "install failed"
entry="$prefix/share/applications/kov-driver-control.desktop"
[ -f "$entry" ] || fail "no $entry"
grep -q "^Exec=.*\"$prefix/bin/kov_driver_control\"\$" "$entry" || fail "Exec does not name $prefix/bin: $(grep ^Exec= "$entry")"

# A stand-in for the program that notes where it was started.
mkdir -p "$prefix/bin"
printf '#!/bin/sh\npwd -P > "%s/started.txt"\n' "$tmp" > "$prefix/bin/kov_driver_control"
chmod +x "$prefix/bin/kov_driver_control"

launch() {  # launch WANTED_FOLDER ENV...
  local want=$1
  shift
  rm -f "$tmp/started.txt"
  env "$@" timeout 20 gio launch "$entry" 2>/dev/null || fail "gio launch failed"
  for _ in $(seq 100); do [ -s "$tmp/started.txt" ] && break; sleep 0.1; done
  [ "$(cat "$tmp/started.txt" 2>/dev/null)" = "$want" ] || fail "started in '$(cat "$tmp/started.txt" 2>/dev/null)', not '$want'"
}
launch "$tmp/data/kov-driver-control" XDG_DATA_HOME="$tmp/data"
mkdir -p "$tmp/home"
launch "$tmp/home/.local/share/kov-driver-control" -u XDG_DATA_HOME HOME="$tmp/home"
echo "desktop entry: follows the prefix and starts in the data folder"
