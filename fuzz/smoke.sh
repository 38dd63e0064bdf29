#!/usr/bin/env bash
# One short afl++ run of a fuzz target; fails when afl saved a crash or a hang.
# Usage: smoke.sh <target binary> <seed dir> <work dir> <seconds> [dictionary]
set -euo pipefail
bin=$1 seeds=$2 work=$3 seconds=$4 dict=${5:-}
name=$(basename "$bin")

rm -rf "$work"
mkdir -p "$work"
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_FAST_CAL=1
# What afl-fuzz wants of the sanitizers: abort on a finding, no symbolizing while fuzzing.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0
export UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:symbolize=0
args=(-i "$seeds" -o "$work/out" -m none -t 5000 -V "$seconds")
if [ -n "$dict" ]; then args+=(-x "$dict"); fi
if ! afl-fuzz "${args[@]}" -- "$bin" >"$work/afl.log" 2>&1; then
  tail -n 30 "$work/afl.log"
  echo "$name: afl-fuzz failed"
  exit 1
fi

stats="$work/out/default/fuzzer_stats"
stat() { awk -v k="$1" '$1 == k { print $3 }' "$stats"; }
echo "$name: $(stat execs_done) executions in ${seconds} s, corpus $(stat corpus_count)," \
     "coverage $(stat bitmap_cvg), crashes $(stat saved_crashes), hangs $(stat saved_hangs)" | tee "$work/summary"

found=$(find "$work/out/default/crashes" "$work/out/default/hangs" -type f -name 'id:*' 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "$name: inputs that crash or hang (keep them under fuzz/regressions/ once fixed):"
  echo "$found"
  first=$(echo "$found" | head -n 1)
  ASAN_OPTIONS=symbolize=1 UBSAN_OPTIONS=print_stacktrace=1 timeout 10 "$bin" "$first" || true  # its report
  exit 1
fi
