#!/usr/bin/env bash
# URL parse throughput, measured in one run:
#  - this parser against an earlier commit's parser (built from that commit's src/url/ with
#    the same compiler and flags) on the real-world URL lists and the web-platform test data;
#  - this parser against the reference JavaScript implementation (whatwg-url) on the test data.
#   tools/bench-url.sh [seconds per list and side]      default 2
# Environment: BENCH_BUILD_DIR (default build-bench-url/), URL_BASELINE_COMMIT (default: the
# parser before its speed work), URL_REALWORLD_DIR (default: ../shared/testdata/url/realworld
# beside the main checkout). The two native parsers run alternately, three times each, and
# the best rate of each counts, so a busy machine slows both alike.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-2}"
build="${BENCH_BUILD_DIR:-build-bench-url}"
baseline_commit="${URL_BASELINE_COMMIT:-37cac1767929520995421274bb3cb615189a89de}"
main_checkout="$(dirname "$(git rev-parse --path-format=absolute --git-common-dir)")"
realworld="${URL_REALWORLD_DIR:-$main_checkout/../shared/testdata/url/realworld}"
data="tests/data/url/urltestdata.json"

lists=()
for list in "$realworld"/*.txt; do [ -f "$list" ] && lists+=("$list"); done
[ ${#lists[@]} -gt 0 ] || echo "note: no real-world URL lists in $realworld; only the test data is measured"
lists+=("$data")

baseline_src="$(mktemp -d)"
trap 'rm -rf "$baseline_src"' EXIT
mkdir -p "$baseline_src/url"
for file in $(git ls-tree --name-only "$baseline_commit" src/url/); do
  git show "$baseline_commit:$file" >"$baseline_src/url/$(basename "$file")"
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DLUMACREST_URL_BENCH_BASELINE="$baseline_src" >/dev/null
cmake --build "$build" --target url_bench url_bench_baseline >/dev/null

# Best parses_per_second of each list over three alternating runs: "<file> <checksum> <rate>".
best_rates() {
  for _ in 1 2 3; do
    for side in "$@"; do "$build/bin/$side" "$seconds" "${lists[@]}" | sed "s/^/$side /"; done
  done | awk '{ key = $1 " " $2; if ($8 > best[key]) { best[key] = $8; sum[key] = $6 } }
              END { for (k in best) print k, sum[k], best[k] }'
}
rates=$(best_rates url_bench url_bench_baseline)

printf '%-18s %10s %14s %14s %7s\n' list urls "before (/s)" "after (/s)" speedup
for list in "${lists[@]}"; do
  name=$(basename "$list")
  read -r _ _ new_sum new_rate <<<"$(grep "^url_bench $name " <<<"$rates")"
  read -r _ _ old_sum old_rate <<<"$(grep "^url_bench_baseline $name " <<<"$rates")"
  count=$("$build/bin/url_bench" 0 "$list" | awk '{print $3}')
  awk -v n="$name" -v c="$count" -v a="$old_rate" -v b="$new_rate" \
    'BEGIN { printf "%-18s %10s %14.0f %14.0f %6.2fx\n", n, c, a, b, b / a }'
  if [ "$new_sum" != "$old_sum" ]; then
    echo "  ($name: href length sums differ, $old_sum before and $new_sum after: the parsers" \
      "disagree on some inputs, as expected where the standard changed)"
  fi
done
echo "target: at least 3x on each real-world list"

js="$build/whatwg-url-js"
if [ ! -d "$js/node_modules/whatwg-url" ]; then
  mkdir -p "$js"
  npm install --prefix "$js" --no-save --no-audit --no-fund --silent whatwg-url >/dev/null
fi
reference=$(node bench/url/whatwg_url_bench.js "$PWD/$js/node_modules" "$data" "$seconds")
field() { awk -v key="$1" '$1 == key {print $2}'; }
read -r _ _ native_sum native_rate <<<"$(grep "^url_bench $(basename "$data") " <<<"$rates")"
js_rate=$(field parses_per_second <<<"$reference")
version=$(node -p "require('$PWD/$js/node_modules/whatwg-url/package.json').version")
echo
echo "url parser on $(basename "$data"):      $native_rate parses/s"
echo "whatwg-url $version on node $(node --version): $js_rate parses/s"
if [ "$native_sum" != "$(field checksum <<<"$reference")" ]; then
  echo "note: the two parsers' results differ on some inputs (href length sums" \
    "$native_sum and $(field checksum <<<"$reference")). This parser matches the test data" \
    "(tests/url); whatwg-url $version may predate its newest rules, such as taking an" \
    "all-ASCII host as it is, lower-cased, even with an xn-- label that is not valid Punycode"
fi
awk -v a="$native_rate" -v b="$js_rate" 'BEGIN { printf "ratio:           %.1fx (target: at least 10x)\n", a / b }'
