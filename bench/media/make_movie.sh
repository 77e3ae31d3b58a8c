#!/bin/bash
# Makes the benchmark movie once: 10 minutes of 1920x1080 H.264 at 24 fps with
# AAC stereo, in Matroska. Prints its path. A 30 s stretch is encoded and then
# repeated by stream copy, which keeps the generation to a few seconds.
#
#   bench/media/make_movie.sh [FOLDER]     (default: build/bench-media)
set -euo pipefail

folder=${1:-${VELKARO_BENCH_DIR:-build/bench-media}}
movie=$folder/movie-1080p24-10min.mkv
if [[ -s $movie ]]; then
  echo "$movie"
  exit 0
fi
mkdir -p "$folder"
work=$(mktemp -d "$folder/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y \
  -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -b:v 1200k -g 48 -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ac 2 -f matroska "$work/stretch.mkv"
ffmpeg -nostdin -v error -y -stream_loop 19 -i "$work/stretch.mkv" -map 0 -c copy -f matroska "$work/movie.mkv"
# Renamed only when whole, so an interrupted run leaves nothing behind.
mv "$work/movie.mkv" "$movie"
echo "$movie"
