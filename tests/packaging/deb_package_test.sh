#!/usr/bin/env bash
# The Debian package made from this build tree with `cpack -G DEB` (scripts/release makes the
# published one the same way from a Release tree): what it holds, what it depends on, and the
# program unpacked from it with dpkg-deb, which runs from there.
# Usage: deb_package_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "debian package: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1) || fail "cpack failed: $(tail -5 "$tmp/cpack.log")"
deb=$(ls "$tmp"/out/*.deb 2>/dev/null)
[ -f "$deb" ] || fail "no package in $tmp/out"
number=$(sed -n 's/.*kBuildNumber = "\(.*\)";/\1/p' "$build/generated/app/build_info.hpp")
[ "$(basename "$deb")" = "kov-driver-control_${number}_amd64.deb" ] || fail "named $(basename "$deb")"

# Depends: what dpkg-shlibdeps found the program to link (the C++ runtime, OpenSSL) and the
# windows' toolkit it loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libc6 libstdc++6 libssl3 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ $depends == *"$want"* ]] || fail "Depends lacks $want: $depends"
done
# The toolkit at the lowest version the window module's symbols need, as Debian's symbols files
# tell for the module itself.
module="$build/gui/libkov_gui.so"
if [ -f "$module" ]; then
  mkdir -p "$tmp/shlibs/debian" && : >"$tmp/shlibs/debian/control"
  needs=$(cd "$tmp/shlibs" && dpkg-shlibdeps -O "$module" 2>/dev/null | grep -o 'libwebkit2gtk-4\.1-0 ([^)]*)')
  [[ $needs == "libwebkit2gtk-4.1-0 (>= "* ]] || fail "dpkg-shlibdeps names no WebKitGTK version for the module: $needs"
  [[ $depends == *"$needs"* ]] || fail "Depends lacks $needs: $depends"
fi

root="$tmp/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed"
bridge=usr/libexec/kov-driver-control/kov-shm-bridge.exe
[ -f "$build/windows/kov-shm-bridge.exe" ] || bridge=  # a tree without the Windows programs has no bridge
for f in usr/bin/kov_driver_control usr/bin/kov-proton-launch $bridge \
         usr/share/applications/kov-driver-control.desktop usr/share/icons/hicolor/256x256/apps/kov-driver-control.png \
         usr/share/doc/kov-driver-control/examples/kov_driver_settings.json usr/share/doc/kov-driver-control/README.md \
         usr/share/doc/kov-driver-control/copyright usr/share/doc/kov-driver-control/changelog.gz; do
  [ -f "$root/$f" ] || fail "no /$f in the package"
done
grep -q '^Exec=.*"/usr/bin/kov_driver_control"$' "$root/usr/share/applications/kov-driver-control.desktop" ||
  fail "the menu entry does not start /usr/bin/kov_driver_control"
gzip -dc "$root/usr/share/doc/kov-driver-control/changelog.gz" | head -1 | grep -q "^kov-driver-control ($number) " ||
  fail "the changelog does not name build $number"

# The program runs from where it was unpacked, in a folder of its own.
work="$tmp/work"
mkdir -p "$work"
cd "$work"
export ASAN_OPTIONS=detect_leaks=0
version=$("$root/usr/bin/kov_driver_control" --version) || fail "--version failed"
[[ $version == "KOV Driver Control "*" (build $number)" ]] || fail "--version said: $version"
# No game, no league server here: the doctor reports each check and fails, without crashing.
doctor=$("$root/usr/bin/kov_driver_control" --doctor --shm-name "kov-deb-test-$$" --game-rest http://127.0.0.1:9 \
         --league-server http://127.0.0.1:9 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "--doctor ended with $code: $doctor"
[ "$(grep -c '^[✓✗] ' <<<"$doctor")" -eq 5 ] || fail "--doctor printed: $doctor"
grep -q "^✗ the block .*kov-deb-test-$$ does not exist" <<<"$doctor" || fail "--doctor printed: $doctor"
"$root/usr/bin/kov-proton-launch" --help >/dev/null || fail "kov-proton-launch --help failed"
echo "debian package: $(basename "$deb") holds the program, its menu entry, icon, bridge and documents, and runs unpacked"
