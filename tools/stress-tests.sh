#!/usr/bin/env bash
# Runs the suites of the normal build and the ASan/UBSan build round after round on a busy
# machine: ctest with twice as many jobs as processors, in random order, beside a busy loop
# on every processor. At the end it prints every test that failed and in how many rounds.
#
#   tools/stress-tests.sh [rounds]      (default 10; BUILD_JOBS=n limits the build's jobs)
#
# Both builds are configured as tools/test.sh configures them and brought up to date first.
# The logs of every run stay in build/stress-logs/ until the next run of this script.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-10}
cpus=$(nproc)
jobs=$((2 * cpus))
build_jobs=${BUILD_JOBS:-$cpus}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACREST_WERROR=ON -DLUMACREST_TEST_HOOKS=ON >/dev/null
cmake --build build -j "$build_jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMACREST_WERROR=ON -DLUMACREST_TEST_HOOKS=ON \
  -DLUMACREST_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$build_jobs"

logs=build/stress-logs
rm -rf "$logs"
mkdir -p "$logs"
: >"$logs/failed.txt"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for ((i = 0; i < cpus; i++)); do
  (while :; do :; done) &
  busy+=($!)
done

# Runs one suite and appends "<build> <test>" to failed.txt for every test that failed.
run_suite() {
  local build=$1 round=$2 log
  shift 2
  log="$logs/$build-round-$round.log"
  local status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --schedule-random "$@" >"$log" 2>&1 || status=$?
  # ctest lists failures as "  123 - Suite.Name (Failed)" after "The following tests FAILED:".
  sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE "s/^[[:space:]]+[0-9]+ - ([^ ]+) \((.*)\)$/$build \1 (\2)/p" \
    >>"$logs/failed.txt"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (ctest ended with $status)")
  echo "round $round/$rounds $build: $summary"
}

for ((round = 1; round <= rounds; round++)); do
  run_suite build "$round"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan "$round" -LE gui
done

echo
if [ ! -s "$logs/failed.txt" ]; then
  echo "no test failed in $rounds rounds of both suites (ctest -j $jobs, random order, $cpus busy loops)"
  exit 0
fi
echo "failed tests, by how many of the $rounds rounds they failed in (logs in $logs):"
sort "$logs/failed.txt" | uniq -c | sort -rn
exit 1
