#!/usr/bin/env bash
# Runs a command on a fresh virtual display (1920x1080) with the openbox window manager,
# so that fullscreen, size limits and focus behave as on a desktop.
set -u
if [ -z "${LUMACREST_ON_VIRTUAL_DISPLAY:-}" ]; then
  exec env LUMACREST_ON_VIRTUAL_DISPLAY=1 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi
export NO_AT_BRIDGE=1
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
"$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
