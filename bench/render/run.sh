#!/bin/bash
# Three renders of the 10-minute 1080p movie at 8 Mbit/s next to one plain
# mkvmerge copy of the same file, and where a render's time goes: in its child
# programs or outside them, and in the card.
#
#   bench/render/run.sh [RUNS]               RUNS rounds (default 5) of the three renders and the copy, in turn
#   bench/render/run.sh --print [RENDER]     print a render and the copy as NAME<TAB>A<TAB>B, for another timer
#   bench/render/run.sh --children [RENDER]  one render with every child program timed
#
# The renders: three_removes, removes_and_card (the same three and a 10 s title
# card), two_mutes; --print and --children take removes_and_card unless told.
# VELKARO_INVOKE (default build/velkaro-invoke), VELKARO_BENCH_DIR (default
# build/bench-media), VELKARO_BENCH_BITRATE (default 8000) and
# VELKARO_BENCH_MINUTES (default 10) say where the driver is and which movie;
# VELKARO_BENCH_OUTPUT where the renders write (default beside the movie).
# VELKARO_INVOKE_BEFORE, another build of the driver: every round runs each
# render with both builds, side by side, and adds their ratio.
#
# Each round also times what a user without Velkaro does for the three
# removes (segments_concat): one `ffmpeg -ss START -i SOURCE -t LENGTH -map 0
# -c copy` per kept range, one after the other, then the concat demuxer's
# `ffmpeg -f concat -i list.txt -map 0 -c copy`, all written as Matroska.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
export VELKARO_BENCH_BITRATE=${VELKARO_BENCH_BITRATE:-8000}
source "$here/../lib/render_bench.sh"
render_bench_setup render

renders=(three_removes removes_and_card two_mutes)
render_kind=removes_and_card

edit() {  # ID KIND START END [CARD TEXT]
  if [[ $# -gt 4 ]]; then
    printf '{"id":"%s","kind":"%s","start":%s,"end":%s,"text":"%s","durationMode":"fixed","duration":10}' "$@"
  else
    printf '{"id":"%s","kind":"%s","start":%s,"end":%s}' "$@"
  fi
}

# The card style is that of the default settings.
request() {  # OUTPUT
  local edits
  case $render_kind in
    three_removes) edits="$(edit r1 remove 60 90),$(edit r2 remove 200 230),$(edit r3 remove 400 415)" ;;
    removes_and_card)
      edits="$(edit r1 remove 60 90),$(edit r2 remove 200 230),$(edit c1 replace 300 310 'Ten seconds later'),$(edit r3 remove 400 415)"
      ;;
    two_mutes) edits="$(edit m1 mute 120 135),$(edit m2 mute 400 420)" ;;
    *) echo "unknown render: $render_kind (${renders[*]})" >&2; exit 2 ;;
  esac
  printf '{"request":{"path":"%s","output":"%s","container":"mkv","edits":[%s],' "$movie" "$1" "$edits"
  printf '"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}'
}

# The peer of three_removes: the same kept ranges, cut and joined by ffmpeg.
render_bench_peers=(segments_concat)
peer_segments_concat() {  # OUTPUT
  local dir=$1.parts n=0 from length
  rm -rf "$dir"
  mkdir -p "$dir"
  : >"$dir/list.txt"
  for range in 0:60 90:110 230:170 415:; do
    from=${range%%:*} length=${range#*:} n=$((n + 1))
    ffmpeg -nostdin -v error -y -ss "$from" -i "$movie" ${length:+-t "$length"} -map 0 -c copy -f matroska \
      "$dir/seg-$n.mkv"
    printf "file '%s'\n" "$dir/seg-$n.mkv" >>"$dir/list.txt"
  done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$dir/list.txt" -map 0 -c copy -f matroska "$1"
  rm -rf "$dir"  # as a user's script would, once the movie is whole
}

case ${1:-} in
  --print | --children)
    render_kind=${2:-removes_and_card}
    # The card is the one ffmpeg run whose inputs are lavfi sources.
    render_bench_main "$render_kind" '
      $1 == "ffmpeg" && $4 ~ / lavfi / { card += t }
      END { printf "%-32s %8.3f s\n", "the 10 s card (ffmpeg)", card }' "$1"
    ;;
  *) render_bench_rounds "${1:-5}" "${renders[@]}" ;;
esac
