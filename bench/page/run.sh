#!/usr/bin/env bash
# Time from the window's start to the editor's welcome screen, in the real
# WebKitGTK window with the real back end, under a private Xvfb.
#
#   bench/page/run.sh [RUNS] [BUILD_DIR]      (defaults: 10, build)
set -euo pipefail

runs=${1:-10}
build=$(realpath "${2:-build}")
host_test="$build/velkaro-host-test"
[[ -x $host_test ]] || { echo "missing $host_test: build first" >&2; exit 1; }

source "$(dirname "$0")/../private_display.sh"

# The check can only start once the page has loaded; when the welcome screen
# is already there by then, the time taken is an upper bound ("late").
cat >"$work/welcome.js" <<'EOF'
const late = document.querySelector(".welcome") !== null;
while (document.querySelector(".welcome") === null) await new Promise((r) => requestAnimationFrame(r));
const seen = Date.now();
const inPage = performance.now();
return { seen, inPage: Math.round(inPage), late };
EOF

one_run() {
  local started result
  started=$(date +%s%3N)
  result=$("$host_test" --script "$work/welcome.js" --page editor --timeout 60 | sed -n 's/^RESULT //p')
  [[ -n $result ]] || { echo "no result from the page" >&2; exit 1; }
  local seen in_page late
  seen=$(sed -E 's/.*"seen":([0-9]+).*/\1/' <<<"$result")
  in_page=$(sed -E 's/.*"inPage":([0-9]+).*/\1/' <<<"$result")
  late=$(sed -E 's/.*"late":(true|false).*/\1/' <<<"$result")
  echo "$((seen - started)) $in_page $late"
}

stats() { sort -n | awk '{ v[NR] = $1 } END { printf "min %d  median %d  max %d", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

one_run >/dev/null  # warm-up: WebKit's caches, the disk
: >"$work/runs"
for _ in $(seq "$runs"); do one_run >>"$work/runs"; done

echo "== window start to welcome screen, $runs runs (ms)"
echo "from the program's start:  $(awk '{ print $1 }' "$work/runs" | stats)"
echo "from the page's own start: $(awk '{ print $2 }' "$work/runs" | stats)"
echo "runs where the welcome screen was there before the check could look: $(grep -c ' true$' "$work/runs" || true) of $runs"
echo "runs: $(awk '{ printf "%s ", $1 }' "$work/runs")"
