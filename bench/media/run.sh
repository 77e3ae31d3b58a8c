#!/bin/bash
# Latency of the media commands through velkaro-invoke, each next to the same
# work done by running ffmpeg or ffprobe directly, on the 10-minute 1080p movie.
#
#   bench/media/run.sh [RUNS]        time each pair RUNS times (default 7), A and B in turn
#   bench/media/run.sh --print       print the pairs as NAME<TAB>A<TAB>B, for another timer
#
# VELKARO_INVOKE (default build/velkaro-invoke) and VELKARO_BENCH_DIR (default
# build/bench-media) say where the driver and the movie are.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
invoke=$(realpath "${VELKARO_INVOKE:-build/velkaro-invoke}")
movie=$(realpath "$("$here/make_movie.sh")")
# Settings of their own, so the user's tool locations do not count.
config=${VELKARO_BENCH_CONFIG:-$(dirname "$movie")/config}
mkdir -p "$config"
export XDG_CONFIG_HOME=$config

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")

still() {  # TIME WIDTH ACCURATE: the still's ffmpeg command line
  local fast=""
  [[ $3 == false ]] && fast="-noaccurate_seek -skip_frame nokey"
  echo "ffmpeg -hide_banner -loglevel error -threads 8 $fast -ss $1 -i $movie -map 0:v:0 -frames:v 1" \
    "-vf scale=$2:-2:flags=fast_bilinear,format=yuv420p -f image2pipe -c:v mjpeg -q:v 4 -strict unofficial -"
}

pairs=(
  "frame_at_fast|$invoke frame_at {\"path\":\"$movie\",\"time\":300,\"width\":720,\"accurate\":false}|$(still 300.000 720 false)"
  "frame_at_accurate|$invoke frame_at {\"path\":\"$movie\",\"time\":301.5,\"width\":1280,\"accurate\":true}|$(still 301.500 1280 true)"
  "preview_clip_8s_360p|$invoke preview_clip {\"path\":\"$movie\",\"start\":300,\"duration\":8,\"height\":360,\"audioIndex\":1}|ffmpeg -hide_banner -loglevel error -ss 300.000 -i $movie -t 8.000 -map 0:v:0 -map 0:1 -sn -dn -vf scale=-2:360:flags=fast_bilinear,format=yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -crf 27 -g 48 -c:a aac -b:a 128k -ac 2 -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 -"
  "probe_media|$invoke probe_media {\"path\":\"$movie\"}|ffprobe -v error -print_format json -show_format -show_streams -show_chapters $movie"
  "nearest_keyframe|$invoke nearest_keyframe {\"path\":\"$movie\",\"time\":301,\"duration\":$duration}|ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags -read_intervals 286.000%316.000 -of csv=p=0 $movie"
)

if [[ ${1:-} == --print ]]; then
  for p in "${pairs[@]}"; do
    IFS='|' read -r name a b <<<"$p"
    printf '%s\tenv XDG_CONFIG_HOME=%s %s\t%s\n' "$name" "$config" "$a" "$b"
  done
  exit 0
fi

runs=${1:-7}
now() { date +%s%N; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

printf '%-22s %10s %10s %8s\n' benchmark "A (s)" "B (s)" "A/B"
for p in "${pairs[@]}"; do
  IFS='|' read -r name a b <<<"$p"
  # Neither side has a shell; words split as written (no path holds a blank).
  read -r -a cmd_a <<<"$a"
  read -r -a cmd_b <<<"$b"
  "${cmd_a[@]}" >/dev/null 2>&1 && "${cmd_b[@]}" >/dev/null 2>&1  # warm-up, and both must work
  ta=() tb=() ratios=()
  for ((i = 0; i < runs; i++)); do
    s=$(now); "${cmd_a[@]}" >/dev/null 2>&1; e=$(now); x=$((e - s))
    s=$(now); "${cmd_b[@]}" >/dev/null 2>&1; e=$(now); y=$((e - s))
    ta+=("$x") tb+=("$y") ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN {print x / y}')")
  done
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  mr=$(printf '%s\n' "${ratios[@]}" | median)
  printf '%-22s %10.3f %10.3f %8.3f\n' "$name" "$(awk -v n="$ma" 'BEGIN {print n / 1e9}')" \
    "$(awk -v n="$mb" 'BEGIN {print n / 1e9}')" "$mr"
  if [[ $name == preview_clip_8s_360p ]]; then
    awk -v n="$ma" 'BEGIN {printf "%-22s %10.2f x real time (8 s of movie / median A)\n", "", 8 / (n / 1e9)}'
  fi
done
