#!/bin/bash
# Makes a benchmark movie once: 1920x1080 H.264 at 24 fps with AAC stereo, in
# Matroska, 10 minutes at 1.2 Mbit/s unless asked otherwise. Prints its path. A
# 30 s stretch is encoded and then repeated by stream copy, which keeps the
# generation to a few seconds.
#
#   bench/media/make_movie.sh [FOLDER]     (default: build/bench-media)
#
# VELKARO_BENCH_BITRATE (video kbit/s, default 1200) and VELKARO_BENCH_MINUTES
# (a multiple of half a minute, default 10) choose another movie; it gets a
# name of its own: movie-1080p24-10min.mkv is the default one,
# movie-1080p24-10min-8000k.mkv the one at 8 Mbit/s.
set -euo pipefail

folder=${1:-${VELKARO_BENCH_DIR:-build/bench-media}}
bitrate=${VELKARO_BENCH_BITRATE:-1200}
minutes=${VELKARO_BENCH_MINUTES:-10}
suffix=""
[[ $bitrate == 1200 ]] || suffix=-${bitrate}k
movie=$folder/movie-1080p24-${minutes}min$suffix.mkv
if [[ -s $movie ]]; then
  echo "$movie"
  exit 0
fi
repeats=$(awk -v m="$minutes" 'BEGIN { n = m * 2; if (n < 1 || n != int(n)) exit 1; print n - 1 }') || {
  echo "VELKARO_BENCH_MINUTES must be a multiple of 0.5" >&2
  exit 2
}
mkdir -p "$folder"
work=$(mktemp -d "$folder/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -y \
  -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
  -map 0 -map 1 -c:v libx264 -preset ultrafast -b:v "${bitrate}k" -g 48 -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ac 2 -f matroska "$work/stretch.mkv"
ffmpeg -nostdin -v error -y -stream_loop "$repeats" -i "$work/stretch.mkv" -map 0 -c copy -f matroska "$work/movie.mkv"
# Renamed only when whole, so an interrupted run leaves nothing behind.
mv "$work/movie.mkv" "$movie"
echo "$movie"
