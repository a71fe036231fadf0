#!/usr/bin/env bash
# Runs one test binary's gtest filter again and again in parallel loops for a
# while and counts the runs that failed, with their messages: rare faults of
# the several-process tests show only under load and over many runs.
#   scripts/repeat_tests.sh BINARY FILTER [LOOPS=4] [SECONDS=150] [OUTDIR]
# Each failed run's output is kept as OUTDIR/fail-L-N.log; the summary lists
# every distinct message (child errors and gtest failure lines) with its count.
set -u
bin=$1 filter=$2 loops=${3:-4} seconds=${4:-150}
out=${5:-$(mktemp -d /tmp/repeat.XXXXXX)}
mkdir -p "$out"
end=$(($(date +%s) + seconds))
loop() {
  local l=$1 n=0 runs=0 fails=0
  while (($(date +%s) < end)); do
    n=$((n + 1))
    if "$bin" --gtest_filter="$filter" >"$out/run-$l.log" 2>&1; then
      runs=$((runs + 1))
    else
      runs=$((runs + 1)) fails=$((fails + 1))
      cp "$out/run-$l.log" "$out/fail-$l-$n.log"
    fi
  done
  echo "$runs $fails" >"$out/count-$l"
}
for ((l = 1; l <= loops; ++l)); do loop "$l" & done
wait
runs=0 fails=0
for ((l = 1; l <= loops; ++l)); do
  read -r r f <"$out/count-$l"
  runs=$((runs + r)) fails=$((fails + f))
done
echo "filter $filter: $runs runs, $fails failed (logs in $out); load: $(uptime)"
if ((fails > 0)); then
  cat "$out"/fail-*.log | grep -E '^child [0-9]+:|Failure|Expected|Which is|Value of' |
    sed -E 's/^child [0-9]+:/child:/; s#/tmp/[^" ]*/#…/#g' | sort | uniq -c | sort -rn | head -30
fi
