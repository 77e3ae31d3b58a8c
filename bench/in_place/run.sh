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
invoke=$(realpath "${VELKARO_INVOKE:-build/velkaro-invoke}")
movie=$(realpath "$("$here/../media/make_movie.sh")")
folder=$(dirname "$movie")/in_place
mkdir -p "$folder/config/org.velkaro.Velkaro"
# Settings of their own, so the user's tool locations do not count.
export XDG_CONFIG_HOME=$folder/config
settings=$folder/config/org.velkaro.Velkaro/settings.json
printf '{"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null}}\n' >"$settings"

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

render_out=$folder/rendered.mkv
copy_out=$folder/copy.mkv
a="$invoke render $(request "$render_out")"
b="mkvmerge -o $copy_out $movie"

if [[ ${1:-} == --print ]]; then
  printf 'mute_and_card_vs_mkvmerge_copy\tenv XDG_CONFIG_HOME=%s %s\t%s\n' "$XDG_CONFIG_HOME" "$a" "$b"
  exit 0
fi

if [[ ${1:-} == --children ]]; then
  # Each tool is a wrapper that notes the wall time of the real program it runs.
  # The wrapper's own start (a bash, a few milliseconds) counts as outside.
  tools=$folder/timed-tools
  log=$folder/children.log
  mkdir -p "$tools"
  for name in ffmpeg ffprobe mkvmerge; do
    cat >"$tools/$name" <<WRAP
#!/bin/bash
s=\$EPOCHREALTIME
/usr/bin/$name "\$@"
rc=\$?
e=\$EPOCHREALTIME
printf '%s\t%s\t%s\n' "$name" "\$(awk -v s="\$s" -v e="\$e" 'BEGIN {printf "%.6f", e - s}')" "\$*" >>"$log"
exit \$rc
WRAP
    chmod +x "$tools/$name"
  done
  printf '{"tools":{"ffmpeg":"%s","ffprobe":"%s","mkvmerge":"%s"}}\n' "$tools/ffmpeg" "$tools/ffprobe" \
    "$tools/mkvmerge" >"$settings"
  : >"$log"
  s=$EPOCHREALTIME
  "$invoke" render "$(request "$render_out")" | tail -1 | cut -c1-200
  e=$EPOCHREALTIME
  printf '{"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null}}\n' >"$settings"
  awk -F'\t' -v total="$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')" '
    { n[$1]++; t[$1] += $2; sum += $2; runs++
      if ($1 == "ffmpeg" && $3 ~ /anullsrc/) silence += $2
      if ($1 == "ffmpeg" && $3 ~ /color=c=/) card += $2
      if ($1 == "mkvmerge" && $3 ~ /--split/) splits += $2
      if ($1 == "mkvmerge" && $3 ~ / \+ /) joins += $2
      if ($1 == "mkvmerge" && $3 !~ /--split/ && $3 !~ / \+ / && $3 !~ /^-J/) mux += $2 }
    END {
      printf "render wall                  %8.3f s\n", total
      for (k in n) printf "  %-8s %3d runs           %8.3f s\n", k, n[k], t[k]
      printf "children, all %3d runs       %8.3f s\n", runs, sum
      printf "outside the children         %8.3f s  (%.1f %% of the render)\n", total - sum, 100 * (total - sum) / total
      printf "mkvmerge splits (audio, video)  %8.3f s\n", splits
      printf "mkvmerge appends                %8.3f s\n", joins
      printf "mkvmerge final mux              %8.3f s\n", mux
      printf "the two silences (ffmpeg)       %8.3f s\n", silence
      printf "the 10 s card (ffmpeg)          %8.3f s\n", card
    }' "$log"
  exit 0
fi

runs=${1:-5}
now() { date +%s%N; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
read -r -a cmd_b <<<"$b"
"$invoke" render "$(request "$render_out")" >/dev/null && "${cmd_b[@]}" >/dev/null  # warm-up, and both must work
ta=() tb=() ratios=()
for ((i = 0; i < runs; i++)); do
  s=$(now); "$invoke" render "$(request "$render_out")" >/dev/null; e=$(now); x=$((e - s))
  s=$(now); "${cmd_b[@]}" >/dev/null; e=$(now); y=$((e - s))
  ta+=("$x") tb+=("$y") ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN {print x / y}')")
done
printf '%-32s %10s %10s %8s\n' benchmark "A (s)" "B (s)" "A/B"
printf '%-32s %10.3f %10.3f %8.2f\n' mute_and_card_vs_mkvmerge_copy \
  "$(printf '%s\n' "${ta[@]}" | median | awk '{print $1 / 1e9}')" \
  "$(printf '%s\n' "${tb[@]}" | median | awk '{print $1 / 1e9}')" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
