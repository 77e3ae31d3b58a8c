#!/bin/bash
# The render of the 10-minute 1080p movie (three cuts and one 10 s title card)
# next to one plain mkvmerge copy of the same file, and where the render's time
# goes: in its child programs or outside them, and in the card.
#
#   bench/render/run.sh [RUNS]     render and copy RUNS times each, in turn (default 5)
#   bench/render/run.sh --print    print the pair as NAME<TAB>A<TAB>B, for another timer
#   bench/render/run.sh --children one render with every child program timed
#
# VELKARO_INVOKE (default build/velkaro-invoke) and VELKARO_BENCH_DIR (default
# build/bench-media) say where the driver and the movie are.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/render_bench.sh"
render_bench_setup render

# Three cuts and a 10 s card in the card style of the default settings.
request() {  # OUTPUT
  printf '{"request":{"path":"%s","output":"%s","container":"mkv","edits":[' "$movie" "$1"
  printf '{"id":"r1","kind":"remove","start":60,"end":90},'
  printf '{"id":"r2","kind":"remove","start":200,"end":230},'
  printf '{"id":"c1","kind":"replace","start":300,"end":310,"text":"Ten seconds later","durationMode":"fixed","duration":10},'
  printf '{"id":"r3","kind":"remove","start":400,"end":415}],'
  printf '"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}'
}

# The card is the one ffmpeg run whose inputs are lavfi sources.
render_bench_main render_vs_mkvmerge_copy '
  $1 == "ffmpeg" && $4 ~ / lavfi / { card += t }
  END { printf "%-32s %8.3f s\n", "the 10 s card (ffmpeg)", card }' "$@"
