#!/usr/bin/env bash
# GUI start-up benchmark, as ratios against baselines measured in the same run:
#   - exec to splash loaded, and the UI process's resident memory then, against
#     bench/gui/minimal_webkit showing the same page (targets: 1.1x time, 1.2x memory);
#   - the diagnostic mode's whole run against /bin/true (target: 5x).
# Usage: tools/bench-gui.sh [build folder]   (default: build). Runs on a virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${LUMACREST_ON_VIRTUAL_DISPLAY:-}" ]; then
  exec "$root/tools/with-display.sh" "$0" "$build"
fi
rounds=${BENCH_ROUNDS:-5}
exe="$build/bin/lumacrest-desktop.exe"
baseline="$build/bin/minimal_webkit"
for f in "$exe" "$baseline"; do [ -x "$f" ] || { echo "missing $f: build it first" >&2; exit 1; }; done

python3 - "$exe" "$baseline" "$root/web/index.html" "$rounds" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
exe, baseline, page, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, LUMACREST_WEBVIEW_TRACE_LOAD="1", TOVEL_SIDECAR_EXE="/nonexistent/sidecar")

def start_to_load(cmd):
    """Seconds from exec to the first page loaded, and the process's resident KiB then."""
    begin = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    try:
        deadline = begin + 60
        for line in proc.stderr:
            if "first page loaded" in line:
                elapsed = time.monotonic() - begin
                rss = 0
                with open(f"/proc/{proc.pid}/status") as status:
                    for entry in status:
                        if entry.startswith("VmRSS:"):
                            rss = int(entry.split()[1])
                return elapsed, rss
            if time.monotonic() > deadline:
                break
        raise SystemExit(f"{cmd[0]} never reported its page")
    finally:
        proc.kill()
        proc.wait()

def median_run(cmd):
    runs = [start_to_load(cmd) for _ in range(rounds)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)

def whole_run(cmd):
    times = []
    for _ in range(rounds * 4):
        begin = time.monotonic()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.monotonic() - begin)
    return statistics.median(times)

start_to_load([baseline, page])  # warm the caches for both alike
app_time, app_rss = median_run([exe])
base_time, base_rss = median_run([baseline, page])
print(f"splash loaded: {app_time*1000:.0f} ms vs {base_time*1000:.0f} ms  ratio {app_time/base_time:.2f} (target <= 1.10)")
print(f"resident memory: {app_rss} KiB vs {base_rss} KiB  ratio {app_rss/base_rss:.2f} (target <= 1.20)")
with tempfile.TemporaryDirectory() as tmp:
    diag = whole_run([exe, "--print-config", os.path.join(tmp, "out.json")])
true_time = whole_run(["/bin/true"])
print(f"diagnostic run: {diag*1000:.1f} ms vs /bin/true {true_time*1000:.1f} ms  ratio {diag/true_time:.2f} (target <= 5.00)")
PY
