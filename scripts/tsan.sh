#!/usr/bin/env bash
# Builds the tests with clang under the thread sanitizer and runs them; run on
# demand (not part of scripts/test.sh).
#   bash scripts/tsan.sh [CTEST ARGUMENTS ...]
# Any report of a race or a lock-order inversion in our code fails its test;
# the suppressions in tests/tsan.supp cover only Qt's own libraries. Tests
# that start a program through QProcess are left out: the clang-14 runtime
# fails inside the fork under them (the ZIP export checks, the package
# page's ZIP and link commands, and the date test that runs the program
# under every locale).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUORVEL_TSAN_BUILD_DIR:-build-tsan}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_SANITIZE_THREAD=ON
cmake --build "$BUILD" -j "$(nproc)"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 900 \
  -E '^(ZipExport\.|PackageWindow\.(Zip|Link)|DateLocales\.Every)' "$@"
