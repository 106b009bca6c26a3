#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (ASan and UBSan on) and runs it.
#   tools/fuzz-url.sh [seconds]      default 600
# Build output and the growing corpus live in build-fuzz-url/ (override with
# FUZZ_BUILD_DIR); the corpus is seeded with the web-platform test inputs. A crash,
# hang or non-idempotent href stops the run and leaves the input in that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
out="${FUZZ_BUILD_DIR:-build-fuzz-url}"
mkdir -p "$out/corpus"

clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc fuzz/url_fuzz.cpp src/url/url.cpp src/url/host.cpp src/url/encoding.cpp src/url/punycode.cpp src/url/idna_icu.cpp \
  -licuuc -o "$out/url_fuzz"

if [ -z "$(ls -A "$out/corpus")" ] && command -v python3 >/dev/null; then
  python3 - "$out/corpus" <<'PY'
import json, sys, os
data = json.load(open("tests/data/url/urltestdata.json"))
for i, case in enumerate(c for c in data if isinstance(c, dict)):
    text = case["input"].encode("utf-8", "surrogatepass")
    with open(os.path.join(sys.argv[1], "wpt-%04d" % i), "wb") as f:
        f.write(b"\x00" + text)
    if case.get("base"):
        base = case["base"].encode("utf-8", "surrogatepass")
        with open(os.path.join(sys.argv[1], "wpt-%04d-base" % i), "wb") as f:
            f.write(bytes([((len(base) % 128) << 1) | 1]) + base + text)
PY
fi

cd "$out"
exec ./url_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus
