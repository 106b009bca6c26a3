#!/usr/bin/env bash
# Crash injection at scale: runs N seeded trials (default 200) of the end-to-end test
# CrashInjection against the build in build/, in a few shards side by side, and prints the
# trials by the journal phase the kill left behind, and every trial that ended otherwise
# than in the old or the new version.
#
#   tools/crash-trials.sh [N] [first seed]     (CRASH_SHARDS=4 shards by default)
set -euo pipefail
cd "$(dirname "$0")/.."

trials=${1:-200}
first_seed=${2:-1}
shards=${CRASH_SHARDS:-4}

# The trials run the helper on its fast test clock, which only builds with the test hooks have.
cmake -S . -B build -G Ninja -DLUMACREST_TEST_HOOKS=ON >/dev/null
cmake --build build --target e2e_tests
work=$(mktemp -d "${TMPDIR:-/tmp}/lumacrest-crash.XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
seed=$first_seed
for ((shard = 0; shard < shards; shard++)); do
  count=$(( trials / shards + (shard < trials % shards ? 1 : 0) ))
  [ "$count" -gt 0 ] || continue
  LUMACREST_CRASH_TRIALS=$count LUMACREST_CRASH_SEED=$seed \
    build/bin/e2e_tests --gtest_filter='CrashInjection.*' >"$work/shard-$shard.log" 2>&1 &
  pids+=($!)
  seed=$(( seed + count ))
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

cat "$work"/shard-*.log | grep '^trial ' | sort -t= -k2 -n >"$work/trials.txt" || true
echo "trials run: $(wc -l <"$work/trials.txt") (seeds $first_seed to $(( first_seed + trials - 1 )))"
echo "by the phase the kill left in the journal:"
sed -E 's/.* killed_in=(.*) starts=.*/\1/' "$work/trials.txt" | sort | uniq -c | sort -rn
echo "recoveries run: $(sed -E 's/.* recoveries=([0-9]+) .*/\1/' "$work/trials.txt" | awk '{ s += $1 } END { print s + 0 }')"
echo "installed afterwards:"
sed -E 's/.* installed=([^ ]*) .*/\1/' "$work/trials.txt" | sort | uniq -c
faults=$(grep -v ' result=ok$' "$work/trials.txt" || true)
if [ -n "$faults" ] || [ "$status" -ne 0 ]; then
  echo "trials that ended otherwise:"
  echo "${faults:-(see the shard logs)}"
  exit 1
fi
echo "every trial ended in the old or the new version, and the next update went through"
