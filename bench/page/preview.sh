#!/usr/bin/env bash
# The preview on the 10-minute 1080p benchmark movie, in the real WebKitGTK
# window with the real back end under a private Xvfb: stills per second while
# the scrub bar is dragged, the time from letting it go to the exact still,
# and the time from Space to the first frame of the preview clip. Then the
# same ffmpeg commands run directly, so the ratios show what the page adds.
#
#   bench/page/preview.sh [RUNS] [BUILD_DIR]      (defaults: 5, build)
#   BUSY=N bench/page/preview.sh ...               the same beside N busy loops
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-5}
build=$(realpath "${2:-build}")
host_test="$build/velkaro-host-test"
[[ -x $host_test ]] || { echo "missing $host_test: build first" >&2; exit 1; }
movie=$(realpath "$("$here/../media/make_movie.sh" "$build/bench-media")")
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")

# The drag: from 5 % to 95 % of the bar in 5 s, about 108 s of movie a second.
from=0.05 to=0.95 drag_ms=5000

source "$here/../private_display.sh"

page_run() {
  local home="$work/home"
  rm -rf "$home"
  mkdir -p "$home"/{config,data,cache,runtime,work}
  chmod 700 "$home/runtime"
  { printf 'const T = {"movie":"%s","from":%s,"to":%s,"dragMs":%s};\n' "$movie" "$from" "$to" "$drag_ms"
    cat "$here/preview.js"; } >"$home/check.js"
  (cd "$home/work" && env -i PATH="$PATH" DISPLAY=":$number" HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" NO_AT_BRIDGE=1 \
    GSETTINGS_BACKEND=memory DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" LANG=C.UTF-8 \
    "$host_test" --script "$home/check.js" --page editor --timeout 120 2>/dev/null) |
    sed -n 's/^RESULT "\(.*\)"$/\1/p'
}

# The back end's commands, word for word (core/src/preview/preview.cpp).
still() {  # TIME WIDTH ACCURATE
  local fast=()
  [[ $3 == false ]] && fast=(-noaccurate_seek -skip_frame nokey)
  ffmpeg -hide_banner -loglevel error -threads 8 "${fast[@]}" -ss "$1" -i "$movie" -map 0:v:0 -frames:v 1 \
    -vf "scale=$2:-2:flags=fast_bilinear,format=yuv420p" -f image2pipe -c:v mjpeg -q:v 4 -strict unofficial - >/dev/null
}
clip() {  # START
  ffmpeg -hide_banner -loglevel error -ss "$1" -i "$movie" -t 8.000 -map 0:v:0 -map 0:1 -sn -dn \
    -vf scale=-2:360:flags=fast_bilinear,format=yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -crf 27 \
    -g 48 -c:a aac -b:a 128k -ac 2 -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 - >/dev/null
}
export -f still
export movie

now() { date +%s%N; }
ms_since() { echo $(( ($(now) - $1) / 1000000 )); }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -E "s/.*(^| )$1=([^ ]+).*/\\2/"; }

# The times of the fast stills: 20 spread over the dragged stretch.
times=$(awk -v d="$duration" -v a="$from" -v b="$to" 'BEGIN { for (i = 0; i < 20; i++) printf "%.3f\n", d * (a + (b - a) * i / 19) }')
release_time=$(awk -v d="$duration" -v b="$to" 'BEGIN { printf "%.3f", d * b }')

direct_run() {
  local start seq par
  start=$(now); for t in $times; do still "$t" 720 false; done; seq=$(ms_since "$start")
  start=$(now); xargs -P 2 -I{} bash -c 'still {} 720 false' <<<"$times"; par=$(ms_since "$start")
  start=$(now); still "$release_time" 1280 true; local exact; exact=$(ms_since "$start")
  start=$(now); clip "$release_time"; local clip_ms; clip_ms=$(ms_since "$start")
  awk -v s="$seq" -v p="$par" -v e="$exact" -v c="$clip_ms" \
    'BEGIN { printf "fast_seq_per_second=%.2f fast_two_per_second=%.2f exact_ms=%d clip_ms=%d\n", 20000 / s, 20000 / p, e, c }'
}

page_run >/dev/null  # warm-up: WebKit's caches, the disk
direct_run >/dev/null
# A busy machine: N loops that never wait, for the measured runs only.
busy=()
stop_busy() { ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null; busy=(); }
trap 'stop_busy; cleanup' EXIT
for ((i = 0; i < ${BUSY:-0}; i++)); do
  (while :; do :; done) &
  busy+=($!)
done
: >"$work/page" ; : >"$work/direct"
for i in $(seq "$runs"); do
  line=$(page_run)
  [[ -n $line ]] || { echo "no result from the page in run $i" >&2; exit 1; }
  echo "$line" >>"$work/page"
  direct_run >>"$work/direct"
done

load=$(cut -d' ' -f1 /proc/loadavg)
stop_busy
echo "== the preview on $(basename "$movie") ($duration s), $runs runs, medians; ${BUSY:-0} busy loops, load $load"
echo "page: drag from $from to $to of the bar in $drag_ms ms, a move every 16 ms"
m() { field "$1" <"$2" | grep -v none | median; }
page_stills=$(m stills_per_second "$work/page")
page_exact=$(m release_to_exact_ms "$work/page")
page_frame=$(m space_to_first_frame_ms "$work/page")
page_playing=$(m space_to_playing_ms "$work/page")
page_clip=$(m space_to_clip_ms "$work/page")
seq_stills=$(m fast_seq_per_second "$work/direct")
two_stills=$(m fast_two_per_second "$work/direct")
direct_exact=$(m exact_ms "$work/direct")
direct_clip=$(m clip_ms "$work/direct")
printf '%-44s %10s %10s %8s\n' "" page direct ratio
printf '%-44s %10s %10s %8s\n' "fast stills per second (direct: 2 at a time)" "$page_stills" "$two_stills" \
  "$(awk -v a="$page_stills" -v b="$two_stills" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %10s %10s\n' "fast stills per second (direct: one by one)" "" "$seq_stills"
printf '%-44s %10s %10s %8s\n' "release to exact still, ms" "$page_exact" "$direct_exact" \
  "$(awk -v a="$page_exact" -v b="$direct_exact" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %10s %10s %8s\n' "Space to first clip frame, ms (direct: clip)" "$page_frame" "$direct_clip" \
  "$(awk -v a="$page_frame" -v b="$direct_clip" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %10s\n' "  of it: Space to the clip asked for, ms" "$(m space_to_asked_ms "$work/page")"
printf '%-44s %10s\n' "  of it: Space to the clip decoded, ms" "$page_clip"
printf '%-44s %10s\n' "  of it: Space to the video's playing event, ms" "$page_playing"
echo "refused plays: $(field refusals <"$work/page" | grep -vc none || true) of $runs runs"
echo "page runs:"; sed 's/^/  /' "$work/page"
echo "direct runs:"; sed 's/^/  /' "$work/direct"
