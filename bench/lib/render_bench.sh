# Shared by the render benchmarks (bench/render, bench/in_place): one render of
# the 10-minute 1080p movie through velkaro-invoke next to one plain mkvmerge
# copy of the same file, timed as whole processes or child by child.
#
# A script sources this under `set -euo pipefail`, calls render_bench_setup
# FOLDER, defines request OUTPUT (the render's request as JSON) and ends with
# render_bench_main NAME SUMMARY "$@", SUMMARY being awk rules for the
# benchmark's own rows of the children's times (see render_bench_children).
#
# VELKARO_INVOKE (default build/velkaro-invoke) and VELKARO_BENCH_DIR (default
# build/bench-media) say where the driver and the movie are,
# VELKARO_BENCH_OUTPUT where the renders write.

render_bench_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Sets invoke, movie, folder, settings, render_out and copy_out, and points
# XDG_CONFIG_HOME at settings of the benchmark's own, so the user's tool
# locations do not count.
render_bench_setup() {  # FOLDER (below the movie's)
  invoke=$(realpath "${VELKARO_INVOKE:-build/velkaro-invoke}")
  movie=$(realpath "$("$render_bench_lib/../media/make_movie.sh")")
  [[ $movie == *.mkv ]] || { echo "no benchmark movie" >&2; exit 1; }
  folder=$(dirname "$movie")/$1
  mkdir -p "$folder/config/org.velkaro.Velkaro"
  export XDG_CONFIG_HOME=$folder/config
  settings=$folder/config/org.velkaro.Velkaro/settings.json
  render_bench_tools null null null
  # VELKARO_BENCH_OUTPUT puts the written movies elsewhere: on a RAM disk
  # (/dev/shm), the disk's write-back no longer shows in the figures.
  local out=${VELKARO_BENCH_OUTPUT:-$folder}
  mkdir -p "$out"
  render_out=$out/rendered.mkv
  copy_out=$out/copy.mkv
}

# Each run replaces the last run's output, as a user rendering again to the
# same name does; the file system then frees the old 600 MB first, which costs
# both sides 0.3 to 1 s and varies. VELKARO_BENCH_NEW_FILES=1 removes the old
# output before each run, untimed, so only the writing is measured.
render_bench_fresh() {  # FILE...
  if [[ ${VELKARO_BENCH_NEW_FILES:-0} == 1 ]]; then rm -f "$@"; fi
}

render_bench_tools() {  # FFMPEG FFPROBE MKVMERGE, each a quoted path or null
  printf '{"tools":{"ffmpeg":%s,"ffprobe":%s,"mkvmerge":%s}}\n' "$1" "$2" "$3" >"$settings"
}

render_bench_main() {  # NAME SUMMARY [RUNS | --print | --children]
  local name=$1 summary=$2
  shift 2
  local copy="mkvmerge -o $copy_out $movie"
  case ${1:-} in
    --print)
      # A as a shell command line: the request is one word, in single quotes.
      printf "%s\tenv XDG_CONFIG_HOME=%s %s render '%s'\t%s\n" "$name" "$XDG_CONFIG_HOME" "$invoke" \
        "$(request "$render_out")" "$copy"
      ;;
    --children) render_bench_children "$summary" ;;
    *) render_bench_pairs "$name" "${1:-5}" "$copy" ;;
  esac
}

# One render with ffmpeg, ffprobe and mkvmerge behind bash wrappers that log
# NAME<TAB>START<TAB>END<TAB>ARGS for each run of the real program, and where
# its time went: in each program, and outside them all. The wrappers' own
# start-up would count as outside; it is measured on a wrapper around /bin/true
# and taken off.
render_bench_children() {  # SUMMARY
  local tools=$folder/timed-tools log=$folder/children.log name real s e i overhead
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

  render_bench_tools "\"$tools/ffmpeg\"" "\"$tools/ffprobe\"" "\"$tools/mkvmerge\""
  render_bench_fresh "$render_out"
  : >"$log"
  s=$EPOCHREALTIME
  "$invoke" render "$(request "$render_out")" | tail -1 | cut -c1-200
  e=$EPOCHREALTIME
  render_bench_tools null null null
  # SUMMARY's rules see each run's time as t, and its END comes after these lines.
  awk -F'\t' -v total="$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')" -v overhead="$overhead" '
    { t = $3 - $2; n[$1]++; sum[$1] += t; all += t; runs++ }
    END {
      out = total - all - runs * overhead
      printf "%-32s %8.3f s\n", "render wall", total
      for (k in n) printf "%-32s %8.3f s\n", sprintf("  %-8s %3d runs", k, n[k]), sum[k]
      printf "%-32s %8.3f s\n", sprintf("children, %d runs", runs), all
      printf "%-32s %8.3f s\n", sprintf("wrapper cost, %d x %.1f ms", runs, overhead * 1000), runs * overhead
      printf "%-32s %8.3f s  (%.1f %% of the render)\n", "outside the children", out, 100 * out / total
    }'"$1" "$log"
}

# Render and copy RUNS times each, in turn, so that a drift of the machine's
# speed affects both: the medians and the median of the per-pair ratios.
render_bench_pairs() {  # NAME RUNS COPY
  local name=$1 runs=$2 cmd_b s e x y i
  read -r -a cmd_b <<<"$3"
  now() { date +%s%N; }
  median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
  "$invoke" render "$(request "$render_out")" >/dev/null && "${cmd_b[@]}" >/dev/null  # warm-up, and both must work
  local ta=() tb=() ratios=()
  for ((i = 0; i < runs; i++)); do
    render_bench_fresh "$render_out" "$copy_out"
    s=$(now); "$invoke" render "$(request "$render_out")" >/dev/null; e=$(now); x=$((e - s))
    s=$(now); "${cmd_b[@]}" >/dev/null; e=$(now); y=$((e - s))
    ta+=("$x") tb+=("$y") ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN {print x / y}')")
  done
  local width=$((${#name} + 2))
  printf '%-*s %10s %10s %8s\n' "$width" benchmark "A (s)" "B (s)" "A/B"
  printf '%-*s %10.3f %10.3f %8.2f\n' "$width" "$name" \
    "$(printf '%s\n' "${ta[@]}" | median | awk '{print $1 / 1e9}')" \
    "$(printf '%s\n' "${tb[@]}" | median | awk '{print $1 / 1e9}')" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

# Several renders and the copy, in turn within each of RUNS rounds, so that a
# drift of the machine's speed hits all of them alike: per render the median
# time, the copy's median, and the median of the ratios render / copy of one
# round. NAMES are the renders' names; `request` is called with the global
# render_kind set to each of them. With VELKARO_INVOKE_BEFORE (another build
# of the driver), each render runs with that build and with this one, side by
# side in every round (which goes first alternates), and the table adds the
# median of the per-round ratios this build / that build. A benchmark that
# sets render_bench_peers (names) and defines peer_NAME OUTPUT for each has
# those timed too in every round, after the renders, each as one whole.
render_bench_rounds() {  # RUNS NAME...
  local runs=$1 name s e x y i k b
  shift
  render_bench_load=$(cut -d' ' -f1-3 /proc/loadavg)
  local names=("$@") cmd_b builds=("$invoke")
  [[ -n ${VELKARO_INVOKE_BEFORE:-} ]] && builds=("$(realpath "$VELKARO_INVOKE_BEFORE")" "$invoke")
  read -r -a cmd_b <<<"mkvmerge -o $copy_out $movie"
  now() { date +%s%N; }
  median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
  for name in "${names[@]}"; do  # warm-up, and every render must work
    render_kind=$name
    for b in "${builds[@]}"; do
      local answer
      answer=$("$b" render "$(request "$render_out")") || {
        echo "the $name render of $b failed: $(tail -1 <<<"$answer")" >&2
        exit 1
      }
    done
  done
  "${cmd_b[@]}" >/dev/null
  local peers=(${render_bench_peers[@]+"${render_bench_peers[@]}"}) peer_out=${render_out%.mkv}-peer.mkv
  for name in ${peers[@]+"${peers[@]}"}; do "peer_$name" "$peer_out"; done  # warm-up, and they must work
  declare -A times ratios gains peer_times
  local copies=()
  for ((i = 0; i < runs; i++)); do
    declare -A round=()
    for name in "${names[@]}"; do
      render_kind=$name
      for k in "${!builds[@]}"; do
        b=$(((k + i) % ${#builds[@]}))
        render_bench_fresh "$render_out"
        s=$(now); "${builds[$b]}" render "$(request "$render_out")" >/dev/null; e=$(now)
        round[$name#$b]=$((e - s))
      done
    done
    for name in ${peers[@]+"${peers[@]}"}; do
      render_bench_fresh "$peer_out"
      s=$(now); "peer_$name" "$peer_out"; e=$(now)
      round[peer#$name]=$((e - s))
    done
    render_bench_fresh "$copy_out"
    s=$(now); "${cmd_b[@]}" >/dev/null; e=$(now); y=$((e - s))
    copies+=("$y")
    for name in ${peers[@]+"${peers[@]}"}; do
      times[peer#$name]+="${round[peer#$name]} "
      peer_times[$name]+="$(awk -v x="${round[peer#$name]}" -v y="$y" 'BEGIN {print x / y}') "
    done
    for name in "${names[@]}"; do
      x=${round[$name#$((${#builds[@]} - 1))]}
      times[$name]+="$x "
      ratios[$name]+="$(awk -v x="$x" -v y="$y" 'BEGIN {print x / y}') "
      if ((${#builds[@]} > 1)); then
        times[$name#before]+="${round[$name#0]} "
        gains[$name]+="$(awk -v x="$x" -v y="${round[$name#0]}" 'BEGIN {print x / y}') "
      fi
    done
  done
  seconds() { printf '%s\n' $1 | median | awk '{print $1 / 1e9}'; }
  if ((${#builds[@]} > 1)); then
    printf '%-28s %10s %10s %10s %10s\n' benchmark "before (s)" "after (s)" "after÷bef." "÷ copy"
    for name in "${names[@]}"; do
      printf '%-28s %10.3f %10.3f %10.3f %10.2f\n' "$name" "$(seconds "${times[$name#before]}")" \
        "$(seconds "${times[$name]}")" "$(printf '%s\n' ${gains[$name]} | median)" \
        "$(printf '%s\n' ${ratios[$name]} | median)"
    done
  else
    printf '%-28s %10s %10s\n' benchmark "median (s)" "÷ copy"
    for name in "${names[@]}"; do
      printf '%-28s %10.3f %10.2f\n' "$name" "$(seconds "${times[$name]}")" "$(printf '%s\n' ${ratios[$name]} | median)"
    done
  fi
  for name in ${peers[@]+"${peers[@]}"}; do
    local figures=("$(seconds "${times[peer#$name]}")" "$(printf '%s\n' ${peer_times[$name]} | median)")
    if ((${#builds[@]} > 1)); then
      printf '%-28s %10.3f %10s %10s %10.2f\n' "$name" "${figures[0]}" "" "" "${figures[1]}"
    else
      printf '%-28s %10.3f %10.2f\n' "$name" "${figures[@]}"
    fi
  done
  printf '%-28s %10.3f %10s\n' "mkvmerge copy" "$(seconds "${copies[*]}")" ""
  printf '(%d rounds; load average before: %s, after: %s)\n' "$runs" "$render_bench_load" "$(cut -d' ' -f1-3 /proc/loadavg)"
}
