#!/usr/bin/env bash
# Runs a command on a fresh virtual display (1920x1080) with the openbox window manager,
# so that fullscreen, size limits and focus behave as on a desktop.
#
# Runs side by side share nothing: the X server picks a free display number itself and
# reports it (-displayfd), clients need this run's cookie, and HOME, the XDG folders and
# the runtime folder, where the engine keeps its caches and storage, are this run's own.
# Every process of the run carries LUMACREST_DISPLAY_RUN in its environment, detached ones
# and the engine's helpers included; when the command ends, those still running are
# stopped before the run's folder is removed, so none writes into a folder that is gone.
#
#   tools/with-display.sh <command> [arguments...]
set -u

run=$(mktemp -d "${TMPDIR:-/tmp}/lumacrest-display.XXXXXX") || exit 1
export LUMACREST_DISPLAY_RUN="$run"

# Lists in `left` the processes of this run other than this shell; a zombie has no
# environment left. The pattern is expanded here, before grep starts, so that grep is
# not among them.
run_processes() {
  local file pid
  left=()
  grep -lzxF "LUMACREST_DISPLAY_RUN=$run" /proc/[0-9]*/environ >"$run/left" 2>/dev/null
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] && left+=("$pid")
  done <"$run/left"
}
cleanup() {
  local round
  for round in $(seq 200); do
    run_processes
    [ ${#left[@]} -eq 0 ] && break
    # Asked first; after five seconds, ended.
    if [ "$round" -le 100 ]; then kill "${left[@]}" 2>/dev/null; else kill -9 "${left[@]}" 2>/dev/null; fi
    sleep 0.05
  done
  wait 2>/dev/null
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server loads every cookie of its file whatever display it names; clients look theirs
# up by display number, added once the number is known.
cookie=$(mcookie)
export XAUTHORITY="$run/Xauthority"
: >"$XAUTHORITY"
xauth -q add :0 . "$cookie"
mkfifo "$run/displayfd"
# -noreset: the server would start afresh whenever its last client leaves, dropping a client
# that connects meanwhile (the window manager, while wmctrl looks for it).
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$run/displayfd" \
  >"$run/xvfb.log" 2>&1 &
read -r number <"$run/displayfd"
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start:" >&2
  cat "$run/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
xauth -q add "$DISPLAY" . "$cookie"

export HOME="$run/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$run/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No session bus: nothing may reach one another run shares, or start one that outlives us.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
export LUMACREST_ON_VIRTUAL_DISPLAY=1

openbox >"$run/openbox.log" 2>&1 &
wm=$!
until wmctrl -m >/dev/null 2>&1; do
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "with-display.sh: openbox did not start:" >&2
    cat "$run/openbox.log" "$run/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
status=$?
exit "$status"
