#!/bin/bash
# How long the keyframe snapping of many edits takes, through velkaro-invoke.
# A measurement, not a test: nothing passes or fails.
#
#   bench/snap/run.sh [RUNS]      RUNS timings (default 3) of each render below
#
# The movies are made once and kept in VELKARO_BENCH_DIR (default
# build/bench-media): 1920x1080 H.264 at 24 fps, 2 Mbit/s, a keyframe every
# 0.5 s, 2 minutes and 2 hours long (a 30 s stretch encoded, then repeated by
# stream copy). The renders:
#
#   tiny_removes_120s   10,000 removes of 6 ms, 12 ms apart, from 0 s, on the
#                       2-minute movie: the first one snaps to nothing.
#   tiny_removes_2h     the same 10,000 from 600 s on the 2-hour movie: the
#                       first search comes before the refusal.
#   snapped_2h          10,000 removes of 0.1 s on the 2-hour movie, one a
#                       keyframe interval, each snapping to a whole interval;
#                       the last one snaps to nothing, so the render is
#                       refused right after every edit has been snapped.
#
# Each run's time is that of the whole velkaro-invoke process, from the
# request to the refusal. VELKARO_INVOKE (default build/velkaro-invoke)
# chooses the driver.
set -euo pipefail

runs=${1:-3}
invoke=${VELKARO_INVOKE:-build/velkaro-invoke}
folder=${VELKARO_BENCH_DIR:-build/bench-media}
mkdir -p "$folder/snap/config"
config=$(cd "$folder/snap/config" && pwd)

movie() {  # MINUTES: prints the path, making the movie first when needed
  local path=$folder/snap-1080p24-gop12-$1min.mkv
  if [[ ! -s $path ]]; then
    local work
    work=$(mktemp -d "$folder/.work-XXXXXX")
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=30 \
      -c:v libx264 -preset ultrafast -b:v 2000k -g 12 -keyint_min 12 -sc_threshold 0 -pix_fmt yuv420p \
      -f matroska "$work/stretch.mkv"
    ffmpeg -nostdin -v error -y -stream_loop $(($1 * 2 - 1)) -i "$work/stretch.mkv" -c copy -f matroska "$work/movie.mkv"
    mv "$work/movie.mkv" "$path"
    rm -rf "$work"
  fi
  echo "$path"
}

edits() {  # KIND: the edit list as JSON
  awk -v kind="$1" 'BEGIN {
    printf "["
    for (k = 0; k < 10000; k++) {
      if (kind == "tiny_removes_120s") { s = 0.012 * k; e = s + 0.006 }
      else if (kind == "tiny_removes_2h") { s = 600 + 0.012 * k; e = s + 0.006 }
      else if (k < 9999) { s = 0.5 * k + 0.2; e = s + 0.1 }
      else { s = 0.5 * k + 0.05; e = s + 0.006 }
      printf "%s{\"id\":\"e%d\",\"kind\":\"remove\",\"start\":%.3f,\"end\":%.3f}", (k ? "," : ""), k, s, e
    }
    printf "]"
  }'
}

render() {  # NAME MOVIE: prints the seconds and the answer's first words
  local line
  line=$(printf '{"id":1,"cmd":"render","args":{"request":{"path":"%s","output":"%s","container":"mkv","edits":%s,"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}}\n' \
    "$2" "$folder/snap/out.mkv" "$(edits "$1")")
  local start end answer
  start=$(date +%s.%N)
  answer=$(printf '%s\n' "$line" | XDG_CONFIG_HOME=$config "$invoke" | grep -v '"event"' | tail -1)
  end=$(date +%s.%N)
  printf '%-20s %8.2f s  %s\n' "$1" "$(echo "$end - $start" | bc)" "${answer:0:110}"
}

short=$(movie 2)
long=$(movie 120)
for ((r = 1; r <= runs; r++)); do
  render tiny_removes_120s "$short"
  render tiny_removes_2h "$long"
  render snapped_2h "$long"
done
