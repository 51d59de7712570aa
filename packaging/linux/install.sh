#!/usr/bin/env bash
# Installs KOV Driver Control for this user, without root, from the folder this script is in:
#   ./install.sh              checks the system's libraries, then installs into ~/.local
#   ./install.sh --uninstall  removes exactly what the last install put there (the driver's own
#                             data, settings and runs stay)
# The program updates itself by replacing its own file, so it lives where the user can write.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$HOME/.local
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
manifest=$prefix/libexec/kov-driver-control/installed-files
program=$prefix/bin/kov_driver_control
say() { echo "install.sh: $*"; }

usage() {
  echo "usage: ./install.sh [--uninstall]"
  echo "Installs KOV Driver Control into ~/.local (no root needed); --uninstall removes it again."
}

# --- Removing --------------------------------------------------------------------------------

# Removes the files and then the folders (those still empty) that the manifest names.
remove_installed() {
  [ -f "$manifest" ] || return 0
  local kind path dirs=()
  while IFS=' ' read -r kind path; do
    case "$kind" in
      f) rm -f -- "$path"
         # What an interrupted self-update leaves beside the program is ours too.
         [ "$path" != "$program" ] || rm -f -- "$path.new" "$path.old" "$path.ready" ;;
      d) dirs+=("$path") ;;
    esac
  done <"$manifest"
  rm -f -- "$manifest"
  local i
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do rmdir -- "${dirs[i]}" 2>/dev/null || true; done
}

# --- The system's libraries ------------------------------------------------------------------

# The system's shared-library cache: "name (libc6,x86-64) => path" lines.
library_cache() {
  if command -v ldconfig >/dev/null 2>&1; then ldconfig -p 2>/dev/null || true
  elif [ -x /sbin/ldconfig ]; then /sbin/ldconfig -p 2>/dev/null || true
  fi
}
cache=$(library_cache)
library() {  # the path of a 64-bit library by its name, empty when missing
  awk -v name="$1" '$1 == name && /x86-64/ { print $NF; exit }' <<<"$cache"
}

os_release=${KOV_OS_RELEASE:-/etc/os-release}  # another file only when testing
os_field() { [ -r "$os_release" ] && sed -n "s/^$1=//p" "$os_release" | tr -d '"' | head -1 || true; }
os_id=$(os_field ID)
os_like=" $os_id $(os_field ID_LIKE) "
os_variant=$(os_field VARIANT_ID)

read_only_system() {
  case "$os_like" in *" steamos "* | *" bazzite "*) return 0 ;; esac
  case "$os_variant" in *silverblue* | *kinoite* | *atomic*) return 0 ;; esac
  [ -z "${KOV_OS_RELEASE:-}" ] && [ -e /run/ostree-booted ]
}

family() {
  local word
  for word in $os_like; do
    case "$word" in
      debian | ubuntu) echo apt; return ;;
      fedora | rhel | centos | nobara) echo dnf; return ;;
      arch | cachyos | endeavouros | manjaro) echo pacman; return ;;
      opensuse* | suse | sles) echo zypper; return ;;
    esac
  done
  local tool
  for tool in apt-get:apt dnf:dnf pacman:pacman zypper:zypper; do
    if command -v "${tool%%:*}" >/dev/null 2>&1; then echo "${tool#*:}"; return; fi
  done
}

# The package of each part in each family, and the family's one install command.
package() {  # package FAMILY PART
  case "$1:$2" in
    apt:gtk) echo libgtk-3-0 ;;          apt:webkit) echo libwebkit2gtk-4.1-0 ;;
    apt:gstreamer) echo gstreamer1.0-plugins-good gstreamer1.0-libav ;;
    dnf:gtk) echo gtk3 ;;                dnf:webkit) echo webkit2gtk4.1 ;;
    dnf:gstreamer) echo gstreamer1-plugins-good ;;
    pacman:gtk) echo gtk3 ;;             pacman:webkit) echo webkit2gtk-4.1 ;;
    pacman:gstreamer) echo gst-plugins-good ;;
    zypper:gtk) echo libgtk-3-0 ;;       zypper:webkit) echo libwebkit2gtk-4_1-0 ;;
    zypper:gstreamer) echo gstreamer-plugins-good ;;
  esac
}
describe() {  # the parts by their names, comma-separated
  local part names=()
  for part in "$@"; do
    case "$part" in
      gtk) names+=("GTK 3") ;; webkit) names+=("WebKitGTK 4.1 (2.42 or later)") ;; gstreamer) names+=("GStreamer's MP3 decoder") ;;
    esac
  done
  local IFS=,
  echo "${names[*]}" | sed 's/,/, /g'
}
install_command() {  # install_command FAMILY PART...
  local fam=$1 part packages=()
  shift
  for part in "$@"; do read -ra more <<<"$(package "$fam" "$part")"; packages+=("${more[@]}"); done
  case "$fam" in
    apt) echo "sudo apt install ${packages[*]}" ;;
    dnf) echo "sudo dnf install ${packages[*]}" ;;
    pacman) echo "sudo pacman -S --needed ${packages[*]}" ;;
    zypper) echo "sudo zypper install ${packages[*]}" ;;
  esac
}

# The windows need GTK 3 and WebKitGTK 4.1, at least 2.42 (the first with the feature list the
# window module switches WebKit's features by: its symbol is the test); the spoken call-outs
# need GStreamer with an MP3 decoder.
missing_windows=()
missing_sound=()
check_libraries() {
  [ -n "$(library libgtk-3.so.0)" ] || missing_windows+=(gtk)
  local webkit
  webkit=$(library libwebkit2gtk-4.1.so.0)
  if [ -z "$webkit" ]; then
    missing_windows+=(webkit)
  elif ! grep -qa webkit_settings_get_all_features "$webkit" 2>/dev/null; then
    say "WebKitGTK 4.1 at $webkit is older than 2.42, the oldest the windows run on"
    missing_windows+=(webkit)
  fi
  local gst
  gst=$(library libgstreamer-1.0.so.0)
  local decoder='' plugin
  for plugin in mpg123 libav; do
    [ -z "$gst" ] || [ ! -f "$(dirname "$gst")/gstreamer-1.0/libgst$plugin.so" ] || decoder=$plugin
  done
  [ -n "$decoder" ] || missing_sound+=(gstreamer)
}

explain_read_only() {
  say "this system's /usr is read-only ($os_id): its own packages cannot be added here."
  say "Install inside a Fedora or Debian container, which shares your home, the display, /dev/shm"
  say "(the game's data) and the input devices with the desktop:"
  echo "  distrobox create --name kov --image fedora:latest"
  echo "  distrobox enter kov -- sudo dnf install -y $(package dnf gtk) $(package dnf webkit) $(package dnf gstreamer)"
  echo "  distrobox enter kov -- \"$here/install.sh\""
  say "The menu entry it writes starts the program in that container (toolbox works the same way:"
  say "toolbox create, then toolbox run to install)."
}

# --- Installing ------------------------------------------------------------------------------

# A path as one quoted argument of a desktop entry's Exec key: '"', '`', '$' and '\' take a
# backslash, and the file's own escaping doubles every backslash.
exec_argument() {
  local quoted
  quoted=$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
  printf '"%s"' "$quoted"
}

# The container this runs in, when it is a distrobox one: the menu entry then enters it.
container=${CONTAINER_ID:-}

do_install() {
  [ -f "$here/bin/kov_driver_control" ] || { say "no bin/kov_driver_control beside this script"; exit 1; }
  check_libraries
  local fam
  fam=$(family)
  if ((${#missing_windows[@]})); then
    if read_only_system && [ -z "$container" ]; then
      say "missing: $(describe "${missing_windows[@]}" "${missing_sound[@]}")"
      explain_read_only
    elif [ -n "$fam" ]; then
      say "missing: $(describe "${missing_windows[@]}" "${missing_sound[@]}"); install them, then run ./install.sh again:"
      echo "  $(install_command "$fam" "${missing_windows[@]}" "${missing_sound[@]}")"
    else
      say "the windows need GTK 3, WebKitGTK 4.1 (2.42 or later) and GStreamer from your distribution"
    fi
    exit 1
  fi
  if ((${#missing_sound[@]})); then
    say "no GStreamer with an MP3 decoder: the spoken call-outs stay silent until you install it"
    if [ -n "$fam" ] && ! read_only_system; then echo "  $(install_command "$fam" "${missing_sound[@]}")"; fi
  fi

  remove_installed  # an earlier install: this one takes its place
  local records=() src rel dest
  # Makes a folder and the ones above it that are missing, noting each (outermost first) so
  # that --uninstall takes away what the install made.
  make_dir() {
    local d=$1 made=()
    while [ ! -d "$d" ]; do made=("$d" "${made[@]}"); d=$(dirname "$d"); done
    for d in "${made[@]}"; do mkdir "$d" && records+=("d $d"); done
  }
  make_dir "$(dirname "$manifest")"
  while IFS= read -r -d '' src; do
    rel=${src#"$here"/}
    case "$rel" in
      share/*) dest=$data_home/${rel#share/} ;;
      *) dest=$prefix/$rel ;;
    esac
    make_dir "$(dirname "$dest")"
    if [ "$rel" = share/applications/kov-driver-control.desktop ]; then
      local exec_line
      exec_line=$(grep '^Exec=' "$src" | sed 's/ "[^"]*"$//')
      [ -z "$container" ] || exec_line="Exec=distrobox enter $container -- ${exec_line#Exec=}"
      { grep -v '^Exec=' "$src"; echo "$exec_line $(exec_argument "$program")"; } >"$dest.tmp"
      mv -f "$dest.tmp" "$dest"
      chmod 0644 "$dest"
    else
      cp -f "$src" "$dest.tmp" && mv -f "$dest.tmp" "$dest"
    fi
    records+=("f $dest")
  done < <(find "$here/bin" "$here/libexec" "$here/share" -type f -print0 2>/dev/null | sort -z)
  printf '%s\n' "${records[@]}" >"$manifest"

  local version
  version=$("$program" --version 2>/dev/null) || version="KOV Driver Control"
  say "installed $version: $program, with its menu entry, icon and the Proton launcher"
  case ":$PATH:" in *":$prefix/bin:"*) ;; *) say "$prefix/bin is not on your PATH: start it from the menu or by its full path" ;; esac
}

case "${1:-}" in
  "") do_install ;;
  --uninstall)
    if [ ! -f "$manifest" ]; then say "nothing installed here ($manifest is missing)"; exit 0; fi
    remove_installed
    say "removed KOV Driver Control from $prefix (your settings, runs and log stay in $data_home/kov-driver-control)" ;;
  --help | -h) usage ;;
  *) usage >&2; exit 2 ;;
esac
