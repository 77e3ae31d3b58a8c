#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for SECONDS
# (default 30), starting from its committed corpus. Fails when any target
# finds a crash, a leak, undefined behaviour, a slow input or runs out of
# memory; the input is then in build-fuzz/findings/TARGET/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz
targets=(dispatch settings render_request probe keyframes mkvmerge_identify matroska_frames retime_srt retime_ass chapters)

CC=clang-19 CXX=clang++-19 cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
cmake --build "$build" -j3 >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer

failed=()
printf '%-18s %12s %8s  %s\n' target executions seconds result
for t in "${targets[@]}"; do
  # New inputs go to the build tree; the committed corpus is only read.
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  started=$SECONDS
  status=0
  "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  result=ok
  if [ "$status" -ne 0 ]; then
    result="FAILED (exit $status, see $log)"
    failed+=("$t")
  fi
  printf '%-18s %12s %8s  %s\n' "$t" "${executions:-?}" "$((SECONDS - started))" "$result"
done

if [ "${#failed[@]}" -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "--- $t: $build/logs/$t.log" >&2
    grep -E -A40 '^==[0-9]+==|property failed|runtime error|^SUMMARY|ERROR: libFuzzer' "$build/logs/$t.log" | head -60 >&2
  done
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
