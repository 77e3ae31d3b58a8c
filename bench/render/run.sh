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
invoke=$(realpath "${VELKARO_INVOKE:-build/velkaro-invoke}")
movie=$(realpath "$("$here/../media/make_movie.sh")")
folder=$(dirname "$movie")/render
mkdir -p "$folder/config/org.velkaro.Velkaro"
# Settings of their own, so the user's tool locations do not count.
export XDG_CONFIG_HOME=$folder/config
printf '{"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null}}\n' >"$folder/config/org.velkaro.Velkaro/settings.json"

# Three cuts and a 10 s card in the card style of the default settings.
request() {  # OUTPUT
  printf '{"request":{"path":"%s","output":"%s","container":"mkv","edits":[' "$movie" "$1"
  printf '{"id":"r1","kind":"remove","start":60,"end":90},'
  printf '{"id":"r2","kind":"remove","start":200,"end":230},'
  printf '{"id":"c1","kind":"replace","start":300,"end":310,"text":"Ten seconds later","durationMode":"fixed","duration":10},'
  printf '{"id":"r3","kind":"remove","start":400,"end":415}],'
  printf '"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}'
}

render_out=$folder/rendered.mkv
copy_out=$folder/copy.mkv
b="mkvmerge -o $copy_out $movie"

if [[ ${1:-} == --print ]]; then
  # A as a shell command line: the request is one word, in single quotes.
  printf "render_vs_mkvmerge_copy\tenv XDG_CONFIG_HOME=%s %s render '%s'\t%s\n" "$XDG_CONFIG_HOME" "$invoke" \
    "$(request "$render_out")" "$b"
  exit 0
fi

if [[ ${1:-} == --children ]]; then
  # Each tool is a wrapper that notes when the real program started and ended.
  # What the wrapper costs itself (its bash, a few milliseconds a run) is
  # measured on /bin/true and taken off the time outside the children.
  tools=$folder/timed-tools
  log=$folder/children.log
  mkdir -p "$tools"
  for name in ffmpeg ffprobe mkvmerge true; do
    real=/usr/bin/$name
    [[ $name == true ]] && real=/bin/true
    cat >"$tools/$name" <<WRAP
#!/bin/bash
s=\$EPOCHREALTIME
$real "\$@"
rc=\$?
e=\$EPOCHREALTIME
printf '%s\t%s\t%s\t%s\n' "$name" "\$s" "\$e" "\$*" >>"\$TIMED_LOG"
exit \$rc
WRAP
    chmod +x "$tools/$name"
  done
  export TIMED_LOG=$log
  : >"$log"
  s=$EPOCHREALTIME
  for ((i = 0; i < 50; i++)); do "$tools/true"; done
  e=$EPOCHREALTIME
  overhead=$(awk -F'\t' -v w="$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')" '{i += $3 - $2} END {print (w - i) / NR}' "$log")

  printf '{"tools":{"ffmpeg":"%s","ffprobe":"%s","mkvmerge":"%s"}}\n' "$tools/ffmpeg" "$tools/ffprobe" \
    "$tools/mkvmerge" >"$folder/config/org.velkaro.Velkaro/settings.json"
  : >"$log"
  s=$EPOCHREALTIME
  "$invoke" render "$(request "$render_out")" | tail -1 | cut -c1-120
  e=$EPOCHREALTIME
  printf '{"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null}}\n' >"$folder/config/org.velkaro.Velkaro/settings.json"
  awk -F'\t' -v total="$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')" -v overhead="$overhead" '
    { t = $3 - $2; n[$1]++; sum[$1] += t; all += t; runs++
      if ($1 == "ffmpeg" && $4 ~ / lavfi /) card += t }
    END {
      out = total - all - runs * overhead
      printf "render wall                %8.3f s\n", total
      for (k in n) printf "  %-8s %3d runs         %8.3f s\n", k, n[k], sum[k]
      printf "children, %3d runs         %8.3f s\n", runs, all
      printf "wrapper cost, %3d x %5.1f ms %7.3f s\n", runs, overhead * 1000, runs * overhead
      printf "outside the children       %8.3f s  (%.1f %% of the render)\n", out, 100 * out / total
      printf "the 10 s card (ffmpeg)     %8.3f s\n", card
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
printf '%-24s %10s %10s %8s\n' benchmark "A (s)" "B (s)" "A/B"
printf '%-24s %10.3f %10.3f %8.2f\n' render_vs_mkvmerge_copy \
  "$(printf '%s\n' "${ta[@]}" | median | awk '{print $1 / 1e9}')" \
  "$(printf '%s\n' "${tb[@]}" | median | awk '{print $1 / 1e9}')" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
