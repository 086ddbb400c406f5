#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# over its seed corpus: scripts/fuzz.sh [SECONDS_EACH [HARNESS...]]
# Fails on any finding; the input that found it is kept under
# build-fuzz/findings/ and the harness's output says what went wrong.
# The seed corpus in tests/fuzz/corpus/ is only read; what a run learns stays
# in build-fuzz/corpus/ and is used again by the next run on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DGLEANER_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=($(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//'))
fi

mkdir -p "$build/findings"
failed=()
for h in "${harnesses[@]}"; do
  mkdir -p "$build/corpus/$h"
  echo "+ $h for ${seconds}s"
  # -timeout: an input that takes 10 s is a hang; -rss_limit_mb: a leak or a
  # runaway allocation is a finding too.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/bin/$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$h-" \
      "$build/corpus/$h" "tests/fuzz/corpus/$h" >"$build/$h.log" 2>&1; then
    failed+=("$h")
    tail -n 60 "$build/$h.log"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$h.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
echo "fuzzing: ${#harnesses[@]} harnesses, no finding"
