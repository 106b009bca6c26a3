#!/usr/bin/env bash
# The update helper's own time in a full update of a 300 MB install (2,000 files), as a ratio
# against the least the same work needs, measured in the same run:
#   - a first update (no earlier snapshot) against `cp -r` of the install folder + `sync`;
#   - a later update, which deletes the earlier snapshot too, against `rm -rf` of a copy of
#     the same size + `cp -r` + `sync`.
#
# The helper is a build that users get (no test hooks), run as the shell's hand-over runs
# it: from its copy in the helper folder, on the system clock. The test builds' fast clock
# would speed up its heartbeats with its pauses (at 100 times, a COPYING heartbeat with two
# fsync calls every 50 ms of the snapshot), so it is not used: the heartbeats come as in a
# user's update (one every 5 s or more of a copy, none in a copy that ends sooner) and every
# limit keeps its length. The new version's verdict is already in outcome.json, so the
# helper waits for nothing but its own polls. Those pauses (the 500 ms polls of the
# installer, which cover the installer's whole run, the 200 ms polls of the version query,
# the 1 s before the verdict is read) are its own sleep calls, timed by
# bench/updater/call_tally.cpp (preloaded: it counts without stopping the helper at every
# call as a tracer does, which on a busy machine costs more than the calls), and are taken
# off its whole run. What remains is the helper's own work: starting, the journal entries,
# the installer digest, the snapshot with its flush (and, in a later update, the earlier
# snapshot's deletion), the verification and the two launches.
#
# Beside each run: the helper's heartbeats (from helper.log) and its durable writes (its
# fsync and syncfs calls, all threads; the installer's and the new version's not counted).
#
# Builds its own folder: a release build without the test hooks in build-bench-update/
# (override with BENCH_BUILD_DIR).
#
# Usage: tools/bench-update.sh [scratch folder]   (default: a folder below /var/tmp, on a
# disk rather than a memory file system). BENCH_ROUNDS sets the rounds per side (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BENCH_BUILD_DIR:-build-bench-update}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" --target lumacrest-desktop test_installer test_app call_tally >/dev/null
build=$(cd "$build" && pwd)
scratch="${1:-/var/tmp/lumacrest-bench-update-$$}"
rounds=${BENCH_ROUNDS:-3}
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

python3 - "$build" "$scratch" "$rounds" <<'PY'
import hashlib, json, os, shutil, statistics, subprocess, sys, time
build, scratch, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
exe = os.path.join(build, "bin", "lumacrest-desktop.exe")
fixtures = os.path.join(build, "bin", "update-fixtures")
install = os.path.join(scratch, "install")
updates = os.path.join(scratch, "updates")
staging = os.path.join(updates, "staging")
apply_dir = os.path.join(updates, "apply")
tally_dir = os.path.join(scratch, "tally")
request_id = "0123456789abcdef0123456789abcdef"
sidecar = os.path.join("sidecar", "tovel-sidecar")
heartbeat_reasons = {"WAITING", "COPYING", "RUNNING", "WAITING_FOR_NEW_VERSION"}

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest(), os.path.getsize(path)

def old_version():
    write(os.path.join(install, "test-app.json"), '{"version":"1.4.3"}')
    write(os.path.join(install, sidecar, "install_manifest.json"), '{"version":"1.4.3"}')

def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

# The install folder: the shell and sidecar (test applications) and 1,998 data files.
os.makedirs(os.path.join(install, sidecar))
shutil.copy(os.path.join(fixtures, "test_app.exe"), os.path.join(install, "lumacrest-desktop.exe"))
shutil.copy(os.path.join(fixtures, "test_app.exe"), os.path.join(install, sidecar, "tovel-sidecar.exe"))
old_version()
data_files = 1998
size = (300 * 1000 * 1000 - 2 * os.path.getsize(os.path.join(fixtures, "test_app.exe"))) // data_files
for i in range(data_files):
    write(os.path.join(install, "resources", f"pack-{i % 20:02}", f"file-{i:04}.bin"), os.urandom(size))
total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(install) for f in fs)
files = sum(len(fs) for _, _, fs in os.walk(install))

# The update: the new version changes the shell's report and the sidecar's manifest.
os.makedirs(staging, exist_ok=True)
shutil.copy(os.path.join(fixtures, "setup.exe"), os.path.join(staging, "setup.exe"))
write(os.path.join(staging, "payload", "test-app.json"), '{"version":"1.4.4"}')
write(os.path.join(staging, "payload", sidecar, "install_manifest.json"), '{"version":"1.4.4"}')
installer_sha, installer_size = sha256(os.path.join(staging, "setup.exe"))
manifest_sha, _ = sha256(os.path.join(staging, "payload", sidecar, "install_manifest.json"))
request = {"schema": 1, "request_id": request_id, "from_version": "1.4.3", "target_version": "1.4.4",
           "channel": "stable", "sequence": 1, "installer_path": os.path.join(staging, "setup.exe"),
           "installer_sha256": installer_sha, "installer_size": installer_size,
           "sidecar_manifest_sha256": manifest_sha, "created_at": "2026-12-15T00:00:00Z"}
helper_folder = os.path.join(updates, "helper", request_id)
os.makedirs(helper_folder)
helper = os.path.join(helper_folder, "tovel-update-helper.exe")
shutil.copy(exe, helper)
env = dict(os.environ, LD_PRELOAD=os.path.join(build, "bin", "libcall_tally.so"), LUMACREST_BENCH_TALLY_DIR=tally_dir)
env.pop("DISPLAY", None)

def tally(pid):
    """The helper's own sleeps and durable writes, as the preloaded library counted them."""
    try:
        with open(os.path.join(tally_dir, str(pid))) as f:
            words = f.read().split()
    except FileNotFoundError:
        raise SystemExit("bench-update: the helper left no tally (was the library preloaded?)")
    calls = {key: float(value) for key, value in zip(words[::2], words[1::2])}
    # The second before the verdict is read is always slept: less means sleeps went unseen.
    if calls["slept_s"] < 1.0:
        raise SystemExit(f"bench-update: the tally saw only {calls['slept_s']:.3f} s of sleeps")
    return calls

def helper_run():
    old_version()
    shutil.rmtree(apply_dir, ignore_errors=True)
    shutil.rmtree(tally_dir, ignore_errors=True)
    os.makedirs(tally_dir)
    write(os.path.join(apply_dir, "request.json"), json.dumps(request))
    write(os.path.join(apply_dir, "outcome.json"),
          json.dumps({"request_id": request_id, "phase": "READY", "status": "OK"}))
    subprocess.run(["sync"], check=True)
    begin = time.monotonic()
    code = subprocess.run([helper, "--apply-update", "--updates-dir", updates, "--install-dir", install,
                           "--main-exe", "lumacrest-desktop.exe", "--from-version", "1.4.3"],
                          cwd=helper_folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    elapsed = time.monotonic() - begin
    state = json.load(open(os.path.join(apply_dir, "helper.json")))
    if code != 0 or state["phase"] != "SUCCESS":
        raise SystemExit(f"the helper ended with {code} in {state['phase']} {state['reason']}")
    calls = tally(state["helper_pid"])
    with open(os.path.join(apply_dir, "helper.log")) as f:
        heartbeats = sum(1 for line in f if line.rstrip("\n").split(" ")[-1] in heartbeat_reasons)
    return {"own": elapsed - calls["slept_s"], "elapsed": elapsed, "slept": calls["slept_s"],
            "heartbeats": heartbeats, "fsync": int(calls["fsync"] + calls["fdatasync"]),
            "syncfs": int(calls["syncfs"] + calls["sync"])}

def timed(*commands):
    subprocess.run(["sync"], check=True)
    begin = time.monotonic()
    for command in commands:
        subprocess.run(command, check=True)
    return time.monotonic() - begin

def baselines():
    copy, earlier = os.path.join(scratch, "copy"), os.path.join(scratch, "earlier")
    first = timed(["cp", "-r", install, copy], ["sync"])
    shutil.rmtree(copy)
    subprocess.run(["cp", "-r", install, earlier], check=True)
    later = timed(["rm", "-rf", earlier], ["cp", "-r", install, copy], ["sync"])
    shutil.rmtree(copy)
    return first, later

print(f"install folder:  {files} files, {total / 1e6:.0f} MB; load average {load()} "
      f"on {os.cpu_count()} processors")
baselines()  # warm the caches for both sides alike
runs = {"first": [], "later": []}
bases = {"first": [], "later": []}
for _ in range(rounds):
    # The first update has no earlier snapshot; every later one replaces it.
    shutil.rmtree(os.path.join(updates, "rollback"), ignore_errors=True)
    runs["first"].append(helper_run())
    runs["later"].append(helper_run())
    first, later = baselines()
    bases["first"].append(first)
    bases["later"].append(later)

names = {"first": ("first update", "cp -r + sync"), "later": ("later update", "rm -rf + cp -r + sync")}
for kind in ("first", "later"):
    name, baseline_name = names[kind]
    baseline = statistics.median(bases[kind])
    print(f"{name}:    against {baseline_name}, median {baseline:.3f} s "
          f"({', '.join(f'{b:.3f}' for b in bases[kind])})")
    for i, run in enumerate(runs[kind], 1):
        print(f"  round {i}: helper's own {run['own']:.3f} s (run {run['elapsed']:.3f} s less "
              f"{run['slept']:.3f} s of polls), ratio {run['own'] / baseline:.2f}; "
              f"heartbeats {run['heartbeats']}, fsync {run['fsync']}, syncfs {run['syncfs']}")
    own = statistics.median(run["own"] for run in runs[kind])
    print(f"  median: helper's own {own:.3f} s, ratio {own / baseline:.2f} (target: at most 1.5)")
print(f"load average at the end: {load()}")
PY
