#!/usr/bin/env bash
# Installs what the build needs, configures, builds and runs every test; then
# builds everything again with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the fuzz targets) and runs every test once
# more there, the fuzz targets over their corpora and a short fixed number of
# new inputs included. Any sanitizer finding fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Every C++ file in the project's format (.clang-format).
bash scripts/check_format.sh
BUILD=${QUORVEL_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$(nproc)"
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

SANITIZE_BUILD=${QUORVEL_SANITIZE_BUILD_DIR:-build-asan}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$SANITIZE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON
cmake --build "$SANITIZE_BUILD" -j "$(nproc)"
# Only third-party caches (fontconfig) are suppressed; see the file.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
cd "$SANITIZE_BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --output-on-failure -j "$(nproc)" --timeout 900
