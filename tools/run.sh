#!/usr/bin/env bash
# Sets up, builds and starts Lumacrest Desktop from build/bin with the development sidecar
# (the test sidecar installed beside the executable). Without a display ($DISPLAY empty) it
# starts Xvfb and openbox itself, saves a screenshot once the session page shows, prints
# where, and keeps the shell running until Ctrl-C.
#
#   tools/run.sh                    build and run
#   tools/run.sh --screenshot-only  build, run until the screenshot is saved, then quit
set -euo pipefail
cd "$(dirname "$0")/.."

screenshot_only=0
for argument in "$@"; do
  case "$argument" in
    --screenshot-only) screenshot_only=1 ;;
    *) echo "usage: $0 [--screenshot-only]" >&2; exit 2 ;;
  esac
done

tools/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

exe="$PWD/build/bin/lumacrest-desktop.exe"
if [ ! -x "$exe" ] || [ ! -x build/bin/sidecar/tovel-sidecar/tovel-sidecar.exe ]; then
  echo "run.sh: the build did not produce the shell and the development sidecar in build/bin" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumacrest-run.XXXXXX")
record="$work/sidecar-record.jsonl"
export TOVEL_TEST_SIDECAR_RECORD="$record"
unset TOVEL_TEST_SIDECAR_SCRIPT TOVEL_SIDECAR_EXE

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

if [ "$headless" = 1 ] || [ "$screenshot_only" = 1 ]; then
  # The sidecar records the session request; the page is drawn a moment later.
  for _ in $(seq 600); do
    grep -q '"path":"/__session"' "$record" 2>/dev/null && break
    kill -0 "$shell" 2>/dev/null || { echo "run.sh: the shell ended before the session page showed" >&2; exit 1; }
    sleep 0.1
  done
  if ! grep -q '"path":"/__session"' "$record" 2>/dev/null; then
    echo "run.sh: the session page did not show within 60 s" >&2
    exit 1
  fi
  sleep 1.5
  mkdir -p build/screenshots
  shot="$PWD/build/screenshots/lumacrest-$(date -u +%Y%m%dT%H%M%SZ).png"
  import -window root "$shot"
  echo "run.sh: screenshot saved to $shot"
fi

if [ "$screenshot_only" = 1 ]; then
  exit 0
fi
echo "run.sh: Lumacrest Desktop is running (Ctrl-C to stop)"
wait "$shell" || true
