#!/usr/bin/env bash
# Sidecar line framing against only holding the same bytes (reading them and appending
# them to one string, the least any framing must do), in one run.
#   tools/bench-framing.sh [megabytes] [rounds]      default 64 and 5
# Builds framing_bench in build-bench-framing/ (override with BENCH_BUILD_DIR). Both sides
# read one line of that size through a pipe in 8 KiB reads; the best round of each counts.
# Reading into one reused buffer alone is no baseline: it never touches fresh memory, so
# the ratio against it measures the machine's page faults rather than the framing.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD_DIR:-build-bench-framing}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLUMACREST_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" --target framing_bench >/dev/null

result=$("$build/bin/framing_bench" "${1:-64}" "${2:-5}")
field() { awk -v key="$1" '$1 == key {print $2}' <<<"$result"; }
echo "line of $(field line_bytes) bytes"
echo "holding only:    $(field held_ms) ms"
echo "reading, framed: $(field framed_ms) ms"
echo "ratio:           $(field ratio)x (target: at most 1.5x)"
