#!/usr/bin/env bash
# install.sh's look at the system's libraries before it installs anything, against a stand-in
# library cache (ldconfig first on PATH) and a stand-in os-release: for what is missing it prints
# the one install command of the distribution's family, or, on a read-only system, the container
# route; it installs nothing then. GStreamer alone missing only warns.
# Usage: install_checks_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install checks: $*"; exit 1; }

# A release folder with a stand-in program.
rel=$tmp/release
mkdir -p "$rel/bin" "$tmp/libs/gstreamer-1.0" "$tmp/stand-in"
cp "$src/packaging/linux/install.sh" "$rel/"
printf '#!/bin/sh\necho "KOV Driver Control 9.9 (build 99)"\n' >"$rel/bin/kov_driver_control"
chmod +x "$rel/bin/kov_driver_control"
# Libraries as the cache names them: a WebKit with the feature list, one without (older than 2.42).
printf 'ELF... webkit_settings_get_all_features ...' >"$tmp/libs/libwebkit2gtk-4.1.so.0"
printf 'ELF... webkit_settings_new ...' >"$tmp/libs/old-libwebkit2gtk-4.1.so.0"
touch "$tmp/libs/libgtk-3.so.0" "$tmp/libs/libgstreamer-1.0.so.0" "$tmp/libs/gstreamer-1.0/libgstmpg123.so"

run() {  # run OS_RELEASE_LINES LIBRARIES... : install.sh's output in $out, its code in $code
  local os=$1
  shift
  printf '%b\n' "$os" >"$tmp/os-release"
  {
    echo '#!/bin/sh'
    echo 'cat <<LIST'
    echo "$# libs found in the cache"
    local lib
    for lib in "$@"; do
      local name=${lib#old-}
      echo "	$name (libc6,x86-64) => $tmp/libs/$lib"
      echo "	$name (libc6) => /usr/lib32/$name"  # the 32-bit one does not count
    done
    echo 'LIST'
  } >"$tmp/stand-in/ldconfig"
  chmod +x "$tmp/stand-in/ldconfig"
  rm -rf "${tmp:?}/home" && mkdir "$tmp/home"
  out=$(env -u XDG_DATA_HOME -u CONTAINER_ID HOME="$tmp/home" PATH="$tmp/stand-in:$PATH" KOV_OS_RELEASE="$tmp/os-release" \
        bash "$rel/install.sh" 2>&1)
  code=$?
}
installed() { [ -x "$tmp/home/.local/bin/kov_driver_control" ]; }
all=(libgtk-3.so.0 libwebkit2gtk-4.1.so.0 libgstreamer-1.0.so.0)

# OS_RELEASE | LIBRARIES | THE LINE IT MUST PRINT
cases=(
  "ID=fedora|libgstreamer-1.0.so.0|sudo dnf install gtk3 webkit2gtk4.1"
  "ID=nobara\nID_LIKE=\"rhel centos fedora\"|libgtk-3.so.0 libgstreamer-1.0.so.0|sudo dnf install webkit2gtk4.1"
  "ID=cachyos\nID_LIKE=arch|libgtk-3.so.0|sudo pacman -S --needed webkit2gtk-4.1 gst-plugins-good"
  "ID=endeavouros\nID_LIKE=arch|libgtk-3.so.0 old-libwebkit2gtk-4.1.so.0 libgstreamer-1.0.so.0|sudo pacman -S --needed webkit2gtk-4.1"
  "ID=ubuntu\nID_LIKE=debian||sudo apt install libgtk-3-0 libwebkit2gtk-4.1-0 gstreamer1.0-plugins-good gstreamer1.0-libav"
  "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"|libgstreamer-1.0.so.0 libgtk-3.so.0|sudo zypper install libwebkit2gtk-4_1-0"
  "ID=bazzite\nID_LIKE=\"fedora\"|libgstreamer-1.0.so.0|distrobox create --name kov --image fedora:latest"
  "ID=steamos\nID_LIKE=arch|libgtk-3.so.0|distrobox enter kov -- sudo dnf install -y gtk3 webkit2gtk4.1 gstreamer1-plugins-good"
)
for c in "${cases[@]}"; do
  IFS='|' read -r os libs want <<<"$c"
  read -ra libs <<<"$libs"
  run "$os" "${libs[@]}"
  [ "$code" -eq 1 ] || fail "[$os / ${libs[*]}] ended with $code: $out"
  grep -qxF "  $want" <<<"$out" || fail "[$os / ${libs[*]}] did not print '$want': $out"
  installed && fail "[$os / ${libs[*]}] installed all the same"
done
run "ID=endeavouros\nID_LIKE=arch" libgtk-3.so.0 old-libwebkit2gtk-4.1.so.0 libgstreamer-1.0.so.0
grep -q "is older than 2.42" <<<"$out" || fail "an old WebKitGTK went unnamed: $out"

# Only the call-outs' sound missing: a warning with its command, and the install goes on.
run "ID=fedora" libgtk-3.so.0 libwebkit2gtk-4.1.so.0
[ "$code" -eq 0 ] || fail "without GStreamer the install ended with $code: $out"
grep -qxF "  sudo dnf install gstreamer1-plugins-good" <<<"$out" || fail "without GStreamer: $out"
installed || fail "without GStreamer nothing was installed: $out"

# Everything there, on a read-only system too: installed into the home, which it can write.
run "ID=bazzite\nID_LIKE=fedora" "${all[@]}"
[ "$code" -eq 0 ] && installed || fail "with every library: $code $out"
grep -q "installed KOV Driver Control 9.9 (build 99)" <<<"$out" || fail "with every library: $out"
echo "install checks: each family's install line, the container route on read-only systems, nothing installed while the windows lack a library"
