#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the normal build, the build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACREST_WERROR=ON -DLUMACREST_TEST_HOOKS=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMACREST_WERROR=ON -DLUMACREST_TEST_HOOKS=ON -DLUMACREST_SANITIZE=ON
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE gui

if [ -f cmake/mingw-w64.cmake ]; then
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMACREST_WERROR=ON -DLUMACREST_TEST_HOOKS=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
  cmake --build build-win
  ctest --test-dir build-win --output-on-failure -j "$jobs"
fi
