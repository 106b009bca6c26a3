#!/usr/bin/env bash
# The update helper's file work, as ratios against baselines measured in the same run:
#   - sha256_file on a 1 GiB file against OpenSSL EVP through the same 1 MiB buffer
#     (target: at least 0.9 of its throughput), and against sha256sum;
#   - the snapshot step on 2,000 files / 300 MB against cp -r followed by sync
#     (target: at most 1.2 times its time).
# Usage: tools/bench-updater.sh [scratch folder]   (default: a folder below /var/tmp, on
# a disk rather than a memory file system). Builds in build-bench-updater/ (override with
# BENCH_BUILD_DIR); BENCH_ROUNDS sets the rounds per side (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD_DIR:-build-bench-updater}"
rounds="${BENCH_ROUNDS:-3}"
scratch="${1:-/var/tmp/lumacrest-bench-updater-$$}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLUMACREST_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" --target sha256_bench snapshot_bench >/dev/null

mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
file="$scratch/one-gib.bin"
head -c $((1 << 30)) /dev/urandom >"$file"
field() { awk -v key="$1" '$1 == key {print $2}'; }

digest=$("$build/bin/sha256_bench" "$file" "$rounds")
ours=$(field ours_mib_per_s <<<"$digest")
evp=$(field evp_mib_per_s <<<"$digest")
best=0
for _ in $(seq "$rounds"); do
  start=$(date +%s.%N)
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  end=$(date +%s.%N)
  best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { r = 1024 / (e - s); print (r > b ? r : b) }')
done
[ "$sum" = "$(field digest <<<"$digest")" ] || { echo "sha256sum disagrees" >&2; exit 1; }
rm -f "$file"
echo "sha256_file:     $ours MiB/s"
echo "OpenSSL EVP:     $evp MiB/s"
echo "sha256sum:       $best MiB/s"
awk -v a="$ours" -v b="$evp" 'BEGIN { printf "ratio to EVP:    %.2f (target: at least 0.9)\n", a / b }'
awk -v a="$ours" -v b="$best" 'BEGIN { printf "ratio to sha256sum: %.2f\n", a / b }'

snapshot=$("$build/bin/snapshot_bench" "$scratch/snapshot" "$rounds")
ours_s=$(field snapshot_s <<<"$snapshot")
cp_s=$(field cp_sync_s <<<"$snapshot")
echo "snapshot step:   $ours_s s for $(field files <<<"$snapshot") files"
echo "cp -r + sync:    $cp_s s"
awk -v a="$ours_s" -v b="$cp_s" 'BEGIN { printf "ratio:           %.2f (target: at most 1.2)\n", a / b }'
