#!/usr/bin/env bash
# URL parse throughput against the reference JavaScript implementation, in one run.
#   tools/bench-url.sh [seconds per side]      default 3
# Builds url_bench in build-bench-url/ (override with BENCH_BUILD_DIR), installs the
# whatwg-url package from npm into that folder, and prints both rates and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3}"
build="${BENCH_BUILD_DIR:-build-bench-url}"
data="tests/data/url/urltestdata.json"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target url_bench >/dev/null

js="$build/whatwg-url-js"
if [ ! -d "$js/node_modules/whatwg-url" ]; then
  mkdir -p "$js"
  npm install --prefix "$js" --no-save --no-audit --no-fund --silent whatwg-url >/dev/null
fi

native=$("$build/bin/url_bench" "$data" "$seconds")
reference=$(node bench/url/whatwg_url_bench.js "$PWD/$js/node_modules" "$data" "$seconds")
field() { awk -v key="$1" '$1 == key {print $2}'; }
native_rate=$(field parses_per_second <<<"$native")
js_rate=$(field parses_per_second <<<"$reference")
version=$(node -p "require('$PWD/$js/node_modules/whatwg-url/package.json').version")
echo "url parser:      $native_rate parses/s over $(field cases <<<"$native") inputs"
echo "whatwg-url $version on node $(node --version): $js_rate parses/s"
if [ "$(field checksum <<<"$native")" != "$(field checksum <<<"$reference")" ]; then
  echo "note: the two parsers' results differ on some inputs (href length sums" \
    "$(field checksum <<<"$native") and $(field checksum <<<"$reference"));" \
    "whatwg-url 16 writes the last space before ? or # of an opaque path as %20," \
    "where the test data (and this parser) drops such spaces"
fi
awk -v a="$native_rate" -v b="$js_rate" 'BEGIN { printf "ratio:           %.1fx (target: at least 10x)\n", a / b }'
