#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the shell need, then checks that every
# command the scripts call is there. Quick when they are.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev nlohmann-json3-dev
  libwebkit2gtk-4.1-dev libssl-dev libbrotli-dev libicu-dev libstb-dev libcpp-httplib-dev
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick dbus-x11
  g++-mingw-w64-x86-64-posix wine64 wine
  nodejs python3 strace coreutils binutils util-linux
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  # apt needs root: a user who is not gets it through sudo, which may ask for a password.
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup-deps: installing packages needs root, and sudo is not installed. Run as root:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
      echo "then run this script again." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A package can be installed and still not bring the command a script calls (wine64 without
# its recommendations has no `wine`), so the commands themselves are checked.
commands=(
  cmake ninja ctest g++ pkg-config
  Xvfb xauth mcookie openbox xdotool wmctrl xprop xwininfo import dbus-launch
  x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres
  wine wineboot wineserver flock
  node python3 sha256sum strace strip setsid
)
absent=()
for c in "${commands[@]}"; do
  command -v "$c" >/dev/null 2>&1 || absent+=("$c")
done
if [ ${#absent[@]} -gt 0 ]; then
  echo "setup-deps: command not found after installing: ${absent[*]}" >&2
  exit 1
fi
