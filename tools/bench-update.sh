#!/usr/bin/env bash
# The update helper's own time in a full update of a 300 MB install (2,000 files), as a ratio
# against `cp -r` followed by `sync` of the same folder, measured in the same run.
#
# The helper's own time is its whole run less the installer's own work (the test installer
# run again alone over the same folder) and less the one verdict poll it sleeps through; the
# new version's verdict is already in outcome.json, so what remains is exit detection, the
# installer digest, the snapshot, the verification and the launch. The helper runs from its
# copy in the helper folder with its clock 100 times faster, which shortens its poll pauses
# and nothing else.
#
# The scaled clock exists only in builds made for the tests, so this builds its own: a
# release build with the test hooks in build-bench-update/ (override with BENCH_BUILD_DIR).
#
# Usage: tools/bench-update.sh [scratch folder]   (default: a folder below /var/tmp, on a
# disk rather than a memory file system). BENCH_ROUNDS sets the rounds per side (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="${BENCH_BUILD_DIR:-build-bench-update}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMACREST_TEST_HOOKS=ON >/dev/null
cmake --build "$build" --target lumacrest-desktop test_installer test_app >/dev/null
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
request_id = "0123456789abcdef0123456789abcdef"
sidecar = os.path.join("sidecar", "tovel-sidecar")
scale = 100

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
env = dict(os.environ, LUMACREST_TEST_HELPER_TIME_SCALE=str(scale))
env.pop("DISPLAY", None)

def helper_run():
    old_version()
    shutil.rmtree(apply_dir, ignore_errors=True)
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
    return elapsed

def installer_run():
    begin = time.monotonic()
    subprocess.run([os.path.join(staging, "setup.exe"), "/S", "/UPDATE", "/D=" + install], cwd=updates, check=True)
    return time.monotonic() - begin

def cp_sync():
    copy = os.path.join(scratch, "copy")
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(["sync"], check=True)
    begin = time.monotonic()
    subprocess.run(["cp", "-r", install, copy], check=True)
    subprocess.run(["sync"], check=True)
    elapsed = time.monotonic() - begin
    shutil.rmtree(copy)
    return elapsed

cp_sync()  # warm the caches for both sides alike
first_times, later_times, installer_times, cp_times = [], [], [], []
for _ in range(rounds):
    # The first update has no earlier snapshot; every later one replaces it.
    shutil.rmtree(os.path.join(updates, "rollback"), ignore_errors=True)
    first_times.append(helper_run())
    later_times.append(helper_run())
    installer_times.append(installer_run())
    cp_times.append(cp_sync())
verdict_poll = 1.0 / scale
installer = statistics.median(installer_times)
baseline = statistics.median(cp_times)
print(f"install folder:  {files} files, {total / 1e6:.0f} MB")
print(f"not the helper's: installer alone {installer * 1000:.0f} ms, one verdict poll {verdict_poll * 1000:.0f} ms")
print(f"cp -r + sync:    {baseline:.3f} s")
for name, times in (("first update", first_times), ("later update", later_times)):
    own = statistics.median(times) - installer - verdict_poll
    print(f"{name}:    helper's own {own:.3f} s, ratio {own / baseline:.2f}"
          + ("" if name == "first update" else " (the earlier snapshot is deleted too)"))
PY
