#!/bin/bash
# A render of the 10-minute 1080p movie with two mutes and one 10 s card over
# the picture, next to one plain mkvmerge copy of the same file, and where the
# render's time goes: in its child programs or outside them, in the silences
# and in the card.
#
#   bench/in_place/run.sh [RUNS]     render and copy RUNS times each, in turn (default 5)
#   bench/in_place/run.sh --print    print the pair as NAME<TAB>A<TAB>B, for another timer
#   bench/in_place/run.sh --children one render with every child program timed
#
# VELKARO_INVOKE (default build/velkaro-invoke) and VELKARO_BENCH_DIR (default
# build/bench-media) say where the driver and the movie are.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/render_bench.sh"
render_bench_setup in_place

# Two mutes (15 s and 20 s) and a 10 s card over the picture, in the card
# style of the default settings. The movie has a keyframe every 2 s, so the
# card stays at 250-260 s.
request() {  # OUTPUT
  printf '{"request":{"path":"%s","output":"%s","container":"mkv","edits":[' "$movie" "$1"
  printf '{"id":"m1","kind":"mute","start":120,"end":135},'
  printf '{"id":"t1","kind":"textOverVideo","start":250,"end":260,"text":"Intermission"},'
  printf '{"id":"m2","kind":"mute","start":400,"end":420}],'
  printf '"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}'
}

# The silences are the ffmpeg runs with an anullsrc input, the card the one
# with a color source; mkvmerge splits, appends (" + ") or muxes.
render_bench_main mute_and_card_vs_mkvmerge_copy '
  $1 == "ffmpeg" && $4 ~ /anullsrc/ { silence += t }
  $1 == "ffmpeg" && $4 ~ /color=c=/ { card += t }
  $1 == "mkvmerge" && $4 ~ /--split/ { splits += t }
  $1 == "mkvmerge" && $4 ~ / \+ / { joins += t }
  $1 == "mkvmerge" && $4 !~ /--split/ && $4 !~ / \+ / && $4 !~ /^-J/ { mux += t }
  END {
    printf "%-32s %8.3f s\n", "mkvmerge splits (audio, video)", splits
    printf "%-32s %8.3f s\n", "mkvmerge appends", joins
    printf "%-32s %8.3f s\n", "mkvmerge final mux", mux
    printf "%-32s %8.3f s\n", "the two silences (ffmpeg)", silence
    printf "%-32s %8.3f s\n", "the 10 s card (ffmpeg)", card
  }' "$@"
