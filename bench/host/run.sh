#!/usr/bin/env bash
# Host benchmarks: start to first paint, command round trips, a large answer,
# and resident memory at rest. Runs the real window under a private Xvfb.
#
#   bench/host/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=$(realpath "${1:-build}")
host_test="$build/velkaro-host-test"
velkaro="$build/velkaro"
for program in "$host_test" "$velkaro"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 1; }
done

source "$(dirname "$0")/../private_display.sh"

# Runs a check in the page and prints its result.
check() {
  local script=$work/check.js
  printf '%s\n' "$1" > "$script"
  shift
  "$host_test" --script "$script" --timeout 120 "$@" | sed -n 's/^RESULT //p'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== start to first paint (5 runs each; ms)"
paint='await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return Date.now();'
for page in test editor; do
  times=()
  for _ in 1 2 3 4 5; do
    started=$(date +%s%3N)
    painted=$(check "$paint" --page "$page")
    times+=($((painted - started)))
  done
  echo "$page page: median $(printf '%s\n' "${times[@]}" | median) ms (runs: ${times[*]})"
done

echo "== round trip page -> get_settings -> page, 1000 calls"
check '
  const bridge = window.__VELKARO__;
  for (let i = 0; i < 50; i++) await bridge.invoke("get_settings", {});
  // The page clock is coarse, so calls are also timed in groups of ten.
  const times = [];
  const groups = [];
  const begin = performance.now();
  for (let group = 0; group < 100; group++) {
    const groupStart = performance.now();
    for (let i = 0; i < 10; i++) {
      const start = performance.now();
      await bridge.invoke("get_settings", {});
      times.push(performance.now() - start);
    }
    groups.push((performance.now() - groupStart) / 10);
  }
  const total = performance.now() - begin;
  times.sort((a, b) => a - b);
  groups.sort((a, b) => a - b);
  return { median_ms: times[500], median_of_groups_ms: groups[50], mean_ms: total / 1000, p95_ms: times[950],
           max_ms: times[999] };
'

echo "== 300 KB string answer (read_text_file, 50 calls)"
awk 'BEGIN { line = "00:00:01,000 --> 00:00:02,000 subtitle text with some words in it ok\n"; for (i = 0; i < 4400; i++) printf "%s", line }' \
  | head -c 307200 > "$work/300k.srt"
check "
  const bridge = window.__VELKARO__;
  const args = { path: \"$work/300k.srt\" };
  const first = await bridge.invoke(\"read_text_file\", args);
  const times = [];
  for (let i = 0; i < 50; i++) {
    const start = performance.now();
    await bridge.invoke(\"read_text_file\", args);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { bytes: first.length, median_ms: times[25], max_ms: times[49] };
"

echo "== resident memory at rest (velkaro and its WebKit processes)"
"$velkaro" >/dev/null 2>&1 &
app=$!
sleep 8
rss_of_tree() {
  local pid=$1 total=0 child
  total=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  for child in $(ps -o pid= --ppid "$pid"); do
    total=$((total + $(rss_of_tree "$child")))
  done
  echo "$total"
}
ps -o pid=,rss=,comm= --ppid "$app" | sed 's/^/  child: /'
echo "velkaro: $(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status") KiB; total: $(( $(rss_of_tree "$app") / 1024 )) MiB"
kill "$app"
wait "$app" 2>/dev/null || true
