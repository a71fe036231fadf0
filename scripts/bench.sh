#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs the ones named (all when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON
cmake --build build-bench -j "$(nproc)"
if [ $# -eq 0 ]; then set -- build-bench/bench/bench_*; fi
for b in "$@"; do
  [ -x "$b" ] || b=build-bench/bench/$b
  "$b"
done
