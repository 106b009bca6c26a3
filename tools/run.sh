#!/usr/bin/env bash
# Sets up, builds and starts Lumacrest Desktop with the development sidecar (the test
# sidecar installed beside the executable), from an install folder made from build-run/bin
# (built as users get it, without the test hooks) in a temporary folder, with its own
# updates folder. Without a display ($DISPLAY empty) it starts Xvfb and openbox itself,
# saves a screenshot once the session page shows, prints where, and keeps the shell running
# until Ctrl-C.
#
# The session page's "Apply update" button stages a real update to the next version (a build
# of the same shell that reports 1.4.4, installed by the test installer): the shell closes,
# the update helper applies the update, and the new version comes up.
#
#   tools/run.sh                      build and run
#   tools/run.sh --screenshot-only    build, run until the screenshot is saved, then quit
#   tools/run.sh --update-screenshots build, run headless, save a screenshot, press "Apply
#                                     update", save a screenshot of the new version, quit
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot_only=0
update_screenshots=0
for argument in "$@"; do
  case "$argument" in
    --screenshot-only) screenshot_only=1 ;;
    --update-screenshots) update_screenshots=1 ;;
    *) echo "usage: $0 [--screenshot-only | --update-screenshots]" >&2; exit 2 ;;
  esac
done
if [ "$update_screenshots" = 1 ]; then unset DISPLAY; fi

tools/setup-deps.sh
# What users get: its own build folder, without the hooks that only tests use (the test
# build in build/ has them), and only the programs a session needs.
build=build-run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACREST_TEST_HOOKS=OFF
cmake --build "$build" --target lumacrest-desktop bundled_config test_sidecar lumacrest-desktop-next test_installer

for built in "$build/bin/lumacrest-desktop.exe" "$build/bin/sidecar/tovel-sidecar/tovel-sidecar.exe" \
             "$build/next-version/lumacrest-desktop.exe" "$build/bin/update-fixtures/setup.exe"; do
  if [ ! -x "$built" ]; then
    echo "run.sh: the build did not produce $built" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumacrest-run.XXXXXX")
record="$work/sidecar-record.jsonl"
export TOVEL_TEST_SIDECAR_RECORD="$record"
unset TOVEL_TEST_SIDECAR_SCRIPT TOVEL_SIDECAR_EXE

# An install folder as the installer lays it out, and the next version as an update.
install_tree() {  # <folder> <shell executable> <version>
  mkdir -p "$1/sidecar/tovel-sidecar"
  cp "$2" "$1/lumacrest-desktop.exe"
  cp -r "$build"/bin/lumacrest-webview-* "$1/"
  cp -r "$build/bin/config" "$1/config"
  cp "$build/bin/sidecar/tovel-sidecar/tovel-sidecar.exe" "$1/sidecar/tovel-sidecar/"
  printf '{"version":"%s"}\n' "$3" >"$1/sidecar/tovel-sidecar/install_manifest.json"
}
install_tree "$work/install" "$build/bin/lumacrest-desktop.exe" 1.4.3
install_tree "$work/next-update/payload" "$build/next-version/lumacrest-desktop.exe" 1.4.4
cp "$build/bin/update-fixtures/setup.exe" "$work/next-update/"
echo '{"target_version":"1.4.4"}' >"$work/next-update/update.json"
exe="$work/install/lumacrest-desktop.exe"
export LOCALAPPDATA="$work/local"
export TOVEL_TEST_SIDECAR_UPDATE="$work/next-update"
journal="$LOCALAPPDATA/Lumacrest Updates/apply/helper.json"

# From the sidecar record: how many sidecars started, and the shell (parent) of the last one.
sidecar_starts() { local n; n=$(grep -c '"kind":"started"' "$record" 2>/dev/null) || true; echo "${n:-0}"; }
last_shell() { grep '"kind":"started"' "$record" | tail -n 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["parent_pid"])'; }
phase() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("phase",""))' "$journal" 2>/dev/null || true; }
sessions() { local n; n=$(grep -c '"path":"/__session"' "$record" 2>/dev/null) || true; echo "${n:-0}"; }

pids=()
cleanup() {
  # Last started, first stopped: the shell, then openbox, then Xvfb.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "run.sh: Xvfb did not start; see its log:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  export NO_AT_BRIDGE=1
  openbox >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
  echo "run.sh: virtual display $DISPLAY"
  headless=1
else
  headless=0
fi

"$exe" &
shell=$!
pids+=("$shell")

# Waits until `count` session pages have shown (the page is drawn a moment later), then
# saves a screenshot named with `label`.
screenshot_after_sessions() {  # <count> <label>
  for _ in $(seq 600); do
    [ "$(sessions)" -ge "$1" ] && break
    sleep 0.1
  done
  if [ "$(sessions)" -lt "$1" ]; then
    echo "run.sh: the session page did not show within 60 s" >&2
    exit 1
  fi
  sleep 1.5
  mkdir -p "$build/screenshots"
  shot="$PWD/$build/screenshots/lumacrest-$(date -u +%Y%m%dT%H%M%SZ)$2.png"
  import -window root "$shot"
  echo "run.sh: screenshot saved to $shot"
}

if [ "$headless" = 1 ] || [ "$screenshot_only" = 1 ]; then
  for _ in $(seq 600); do
    [ "$(sessions)" -ge 1 ] && break
    kill -0 "$shell" 2>/dev/null || { echo "run.sh: the shell ended before the session page showed" >&2; exit 1; }
    sleep 0.1
  done
  screenshot_after_sessions 1 "$([ "$update_screenshots" = 1 ] && echo -before-update)"
fi

if [ "$screenshot_only" = 1 ]; then
  exit 0
fi
if [ "$update_screenshots" = 1 ]; then
  port=$(grep '"kind":"ready"' "$record" | head -n 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])')
  python3 -c 'import sys,urllib.request; urllib.request.urlopen(urllib.request.Request(sys.argv[1], data=b"", method="POST"))' \
    "http://127.0.0.1:$port/__dev/apply-update"
  echo "run.sh: update requested; waiting for the helper"
  for _ in $(seq 1200); do
    [ "$(phase)" = LAUNCHED ] && break
    sleep 0.05
  done
  # The new version's splash page shows while its sidecar gets ready.
  sleep 1.5
  shot="$PWD/$build/screenshots/lumacrest-$(date -u +%Y%m%dT%H%M%SZ)-new-version-splash.png"
  import -window root "$shot"
  echo "run.sh: screenshot saved to $shot"
  for _ in $(seq 1200); do
    case "$(phase)" in SUCCESS | FAILED | ROLLED_BACK) break ;; esac
    sleep 0.1
  done
  echo "run.sh: the helper ended in $(phase); its log:"
  sed 's/^/  /' "$LOCALAPPDATA/Lumacrest Updates/apply/helper.log"
  pids+=("$(last_shell)")
  screenshot_after_sessions 2 -after-update
  exit 0
fi

echo "run.sh: Lumacrest Desktop is running (Ctrl-C to stop)"
# A shell that closes for an update comes back as the new version, started by the helper:
# follow it through the sidecar it starts.
own_child=1
while true; do
  starts=$(sidecar_starts)
  if [ "$own_child" = 1 ]; then
    wait "$shell" || true
    own_child=0
  else
    while kill -0 "$shell" 2>/dev/null; do sleep 0.5; done
  fi
  [ -f "$journal" ] || break
  case "$(phase)" in SUCCESS | FAILED | ROLLED_BACK) [ "$(sidecar_starts)" -gt "$starts" ] || break ;; esac
  echo "run.sh: the shell closed for an update (helper phase $(phase)); waiting for the next version"
  for _ in $(seq 1200); do
    [ "$(sidecar_starts)" -gt "$starts" ] && break
    sleep 0.1
  done
  [ "$(sidecar_starts)" -gt "$starts" ] || break
  shell=$(last_shell)
  pids+=("$shell")
  echo "run.sh: the shell runs again (helper phase $(phase)); Ctrl-C to stop"
done
