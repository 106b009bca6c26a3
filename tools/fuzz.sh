#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/ with clang (ASan and UBSan on) and runs it.
#   tools/fuzz.sh <target> [seconds]      seconds default to 600
#   tools/fuzz.sh --list                  the targets
# Targets are declared in fuzz/CMakeLists.txt. Build output lives in build-fuzz/ (override
# with FUZZ_BUILD_DIR); each target's growing corpus in build-fuzz/corpus/<target>/, seeded
# on first use from the files the target names. A crash, hang or broken property stops the
# run and leaves the input in build-fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out="${FUZZ_BUILD_DIR:-build-fuzz}"
case "$out" in /*) ;; *) out="$root/$out" ;; esac

targets() { sed -n 's/^lumacrest_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt; }
if [ "${1:-}" = "--list" ]; then targets; exit 0; fi
target="${1:?usage: tools/fuzz.sh <target> [seconds] (tools/fuzz.sh --list)}"
seconds="${2:-600}"
if ! targets | grep -qx "$target"; then
  echo "fuzz.sh: no target '$target'; there are: $(targets | tr '\n' ' ')" >&2
  exit 2
fi

# The default clang cannot compile std::expected with this libstdc++; Debian's clang 19 can.
if ! command -v clang++-19 >/dev/null || [ ! -f /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  echo "fuzz.sh: installing clang-19 and libclang-rt-19-dev"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends clang-19 libclang-rt-19-dev
fi

if [ ! -f "$out/build.ninja" ]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
    -DBUILD_TESTING=OFF -DLUMACREST_FUZZ=ON >/dev/null
fi
cmake --build "$out" --target "${target}_fuzz" -j "${FUZZ_JOBS:-4}"

corpus="$out/corpus/$target"
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus"
  while IFS= read -r seed; do
    [ -n "$seed" ] || continue
    if [ -d "$seed" ]; then find "$seed" -type f -exec cp -t "$corpus" {} +; else cp -t "$corpus" "$seed"; fi
  done < "$out/fuzz/$target.seeds"
  if [ "$target" = url ]; then
    # The URL target's first byte says whether a base comes first, and where it ends.
    python3 - "$corpus" <<'PY'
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
fi

mkdir -p "$out/$target"
cd "$out/$target"
exec "$out/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
