#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the shell need. Quick when they are there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev nlohmann-json3-dev
  libwebkit2gtk-4.1-dev libssl-dev libbrotli-dev libicu-dev libstb-dev libcpp-httplib-dev
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick dbus-x11
  g++-mingw-w64-x86-64-posix wine64
  nodejs
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
