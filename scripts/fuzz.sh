#!/usr/bin/env bash
# Runs the fuzz targets, each for a given time, over its seed corpus.
#   bash scripts/fuzz.sh [SECONDS] [TARGET ...]
# SECONDS defaults to 60; without targets every target runs. FUZZ_JOBS
# (default 1) targets run at once. New inputs go to BUILD/fuzz/found/<target>
# (the committed corpus is only read); a finding is saved as
# BUILD/fuzz/crash-* (or leak-*, timeout-*) and makes the script fail. Each
# target's last status line (executions, coverage) is printed at the end and
# its whole log is kept in BUILD/fuzz/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
BUILD=${QUORVEL_SANITIZE_BUILD_DIR:-build-asan}
JOBS=${FUZZ_JOBS:-1}

if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_FUZZ=ON -DQUORVEL_BUILD_TESTS=ON
fi
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  mapfile -t TARGETS < <(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}"

run_one() {
  local t=$1
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # A target's seed corpus is named after it, or after it without "_fuzz"
  # (as fuzz/CMakeLists.txt names it).
  local corpus="fuzz/corpus/$t"
  [ -d "$corpus" ] || corpus="fuzz/corpus/${t%_fuzz}"
  mkdir -p "$BUILD/fuzz/found/$t"
  rm -f "$BUILD/fuzz/$t.rc"
  local rc=0
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp "$BUILD/fuzz/$t" "${dict[@]}" -max_total_time="$SECONDS_EACH" \
    -rss_limit_mb=2048 -timeout=25 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$BUILD/fuzz/" "$BUILD/fuzz/found/$t" "$corpus" \
    > "$BUILD/fuzz/$t.log" 2>&1 || rc=$?
  # The status goes to a file: the shell forgets a job's status once it has
  # reported the job done, which the wait for a free slot below makes it do.
  echo "$rc" > "$BUILD/fuzz/$t.rc"
}

status=0
for t in "${TARGETS[@]}"; do
  run_one "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
done
wait
for t in "${TARGETS[@]}"; do
  if [ "$(cat "$BUILD/fuzz/$t.rc" 2>/dev/null)" != 0 ]; then
    echo "FINDING in $t: see $BUILD/fuzz/$t.log"
    status=1
  fi
done
for t in "${TARGETS[@]}"; do
  printf '%-20s %s\n' "$t" "$(grep -E '^#[0-9]+' "$BUILD/fuzz/$t.log" | tail -1)"
  grep -E 'stat::number_of_executed_units' "$BUILD/fuzz/$t.log" | sed 's/^/                     /' || true
done
exit $status
