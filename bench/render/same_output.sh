#!/bin/bash
# Whether two builds of the render driver write the same movies for the same
# requests: every case of the table below is rendered by OLD and by NEW, and
# the two outputs are described and compared item by item. One line per case
# and container, "same" or "DIFFERENT: <items>"; exit status 0 when all are
# the same.
#
#   bench/render/same_output.sh OLD_INVOKE NEW_INVOKE
#
# Compared: the final answer (without the output path and the answer's id),
# ffprobe's streams and format, per stream the packets (pts, dts, duration,
# flags, size), the packets' data (framemd5 of a stream copy of video and
# audio), the cues of each subtitle stream (as SRT or ASS text), the chapters
# (start, end, title) and, for Matroska, `mkvmerge -J`. What differs between
# two runs of the same build is left out (see describe).
#
# The small test movie is made once in VELKARO_BENCH_DIR/same-output (default
# build/bench-media/same-output); VELKARO_BENCH_MOVIE is the long movie of the
# last cases (default the 8 Mbit/s benchmark movie, made if missing). Outputs,
# descriptions and diffs stay in VELKARO_BENCH_DIR/same-output/run: diffs/CASE/ITEM.diff.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 OLD_INVOKE NEW_INVOKE" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
bench_dir=${VELKARO_BENCH_DIR:-build/bench-media}
folder=$(realpath -m "$bench_dir/same-output")
run=$folder/run
rm -rf "$run"
mkdir -p "$run/bin" "$folder/config/org.velkaro.Velkaro"
# Copies, so that a rebuild during the run cannot mix two builds.
cp "$1" "$run/bin/old"
cp "$2" "$run/bin/new"

# Settings of our own: the tools are found on PATH, whatever the user chose.
export XDG_CONFIG_HOME=$folder/config
echo '{"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null}}' >"$folder/config/org.velkaro.Velkaro/settings.json"

# ---- the small movie: 60 s 640x360 H.264 (a keyframe every 2 s), two AAC
# tracks, SubRip and ASS cues spread over the movie, four chapters.
small=$folder/movie-v1.mkv  # bump the name when the recipe changes
if [[ ! -s $small ]]; then
  work=$(mktemp -d "$folder/.work-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  for ((i = 0; i < 12; i++)); do  # 1.5 s cues every 5 s, from 1.7 s on
    s=$((1700 + i * 5000)) e=$((3200 + i * 5000))
    printf '%d\n00:00:%02d,%03d --> 00:00:%02d,%03d\nCue %d\n\n' $((i + 1)) $((s / 1000)) $((s % 1000)) \
      $((e / 1000)) $((e % 1000)) $((i + 1))
  done >"$work/cues.srt"
  {
    printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n'
    printf 'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, '
    printf 'Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, '
    printf 'MarginL, MarginR, MarginV, Encoding\n'
    printf 'Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n'
    printf '[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n'
    for ((i = 0; i < 8; i++)); do  # 2.5 s events every 7 s, from 3.45 s on
      s=$((345 + i * 700)) e=$((595 + i * 700))
      printf 'Dialogue: 0,0:00:%02d.%02d,0:00:%02d.%02d,Default,,0,0,0,,Styled %d\n' $((s / 100)) $((s % 100)) \
        $((e / 100)) $((e % 100)) $((i + 1))
    done
  } >"$work/styled.ass"
  printf ';FFMETADATA1\ntitle=Same output\n' >"$work/chapters.txt"
  for c in 0:Opening 15:Middle 30:Late 45:Final; do
    printf '\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n' $((${c%%:*} * 1000)) \
      $((${c%%:*} * 1000 + 15000)) "${c#*:}"
  done >>"$work/chapters.txt"
  ffmpeg -nostdin -v error -y \
    -f lavfi -i testsrc2=size=640x360:rate=24:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 \
    -f lavfi -i sine=frequency=660:sample_rate=44100:duration=60 \
    -i "$work/cues.srt" -i "$work/styled.ass" -i "$work/chapters.txt" \
    -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -map_metadata 5 -map_chapters 5 \
    -c:v libx264 -preset ultrafast -g 48 -pix_fmt yuv420p -c:a aac -b:a 96k -c:s copy \
    -metadata:s:a:0 language=eng -metadata:s:a:0 title=English \
    -metadata:s:a:1 language=ger -metadata:s:a:1 title=Kommentar \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=ger -metadata:s:s:1 title=Styled \
    -f matroska "$work/movie.mkv"
  mv "$work/movie.mkv" "$small"  # only when whole
fi
if [[ -n ${VELKARO_BENCH_MOVIE:-} ]]; then
  long=$(realpath "$VELKARO_BENCH_MOVIE")
else
  long=$(realpath "$(VELKARO_BENCH_BITRATE=8000 "$here/../media/make_movie.sh" "$bench_dir")")
fi

# ---- the cases
edit_cut() { printf '{"id":"%s","kind":"remove","start":%s,"end":%s}' "$@"; }
edit_mute() { printf '{"id":"%s","kind":"mute","start":%s,"end":%s}' "$@"; }
edit_card() {  # ID START END SECONDS TEXT: a title card of a fixed length
  printf '{"id":"%s","kind":"replace","start":%s,"end":%s,"durationMode":"fixed","duration":%s,"text":"%s"}' "$@"
}
edit_matched() {  # ID START END TEXT: a title card as long as what it replaces
  printf '{"id":"%s","kind":"replace","start":%s,"end":%s,"durationMode":"match","text":"%s"}' "$@"
}
edit_over() { printf '{"id":"%s","kind":"textOverVideo","start":%s,"end":%s,"text":"%s"}' "$@"; }

# NAME|MOVIE|CONTAINERS|EDITS. The small movie's keyframes are 2 s apart, so
# most cuts fall between them.
cases=(
  "three_removes|$small|mkv mp4|$(edit_cut r1 5 9.5),$(edit_cut r2 20.3 25),$(edit_cut r3 41 47)"
  "removes_and_card|$small|mkv mp4|$(edit_cut r1 5 9.5),$(edit_card c1 20 26 3 'Three seconds'),$(edit_cut r2 41 47)"
  "match_card_at_start|$small|mkv mp4|$(edit_matched c1 0 4.5 'Opening')"
  "two_cards_and_remove|$small|mkv mp4|$(edit_card c1 10 14 2 'First'),$(edit_cut r1 25 31),$(edit_matched c2 44 50 'Second')"
  "two_mutes|$small|mkv mp4|$(edit_mute m1 8 12.5),$(edit_mute m2 33 38)"
  "mute_remove_card|$small|mkv mp4|$(edit_mute m1 6 9),$(edit_cut r1 18 24),$(edit_card c1 40 44 3 'Later')"
  # Both builds refuse this one (the pieces keep the subtitle tracks, which the
  # final mux cannot append); it shows that they fail alike.
  "over_and_remove|$small|mkv mp4|$(edit_over o1 12 16 'Over the picture'),$(edit_cut r1 30 36)"
  "over_and_mute|$small|mkv mp4|$(edit_over o1 12 16 'Over the picture'),$(edit_mute m1 30 36)"
  "long_over_and_remove|$long|mkv|$(edit_over o1 100 110 'Over the picture'),$(edit_cut r1 200 230)"
  "long_removes_and_card|$long|mkv|$(edit_cut r1 60 90),$(edit_cut r2 200 230),$(edit_card c1 300 310 10 'Ten seconds later'),$(edit_cut r3 400 415)"
  "long_two_mutes|$long|mkv|$(edit_mute m1 120 135),$(edit_mute m2 400 420)"
)

request() {  # MOVIE OUTPUT CONTAINER EDITS; the card style of the default settings
  printf '{"request":{"path":"%s","output":"%s","container":"%s","edits":[%s],' "$@"
  printf '"style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}}}'
}

# ---- describing an output: one file per item in DIR.
# Left out because they differ between two renders by the same build (seen
# by rendering every case twice with one build):
#  - the output's path (in the answer, ffprobe's filename, mkvmerge's
#    file_name) and, in an error, the work folder's name;
#  - the answer's id, should the driver send one: protocol, not movie;
#  - mkvmerge's random uids: segment_uid and the tracks' uid in `mkvmerge -J`,
#    the chapters' ids in ffprobe (asked for start, end and title only);
#  - the time of writing: TAG:creation_time (format) and
#    TAG:_STATISTICS_WRITING_DATE_UTC (streams) in ffprobe, date_utc and
#    date_local in `mkvmerge -J`. They agree when both renders end within one
#    second, so they are dropped by name.
describe() {  # MOVIE ANSWER DIR
  local movie=$1 dir=$3 index codec
  mkdir -p "$dir"
  # A driver that died leaves no JSON: its last line is kept as it is. An
  # error names the work folder, whose name holds the process id.
  jq -S --arg out "$movie" --arg folder "$(dirname "$movie")/" 'del(.id, .ok.output)
    | walk(if type == "string" then split($out) | join("OUTPUT") | split($folder) | join("FOLDER/")
             | gsub("\\.velkaro-work-[0-9]+-[A-Za-z0-9]+"; ".velkaro-work-N") else . end)' \
    <<<"$2" >"$dir/answer" 2>/dev/null || printf '%s\n' "$2" >"$dir/answer"
  [[ -s $movie ]] || return 0
  local dates=(-e '^TAG:creation_time=' -e '^TAG:_STATISTICS_WRITING_DATE_UTC=')
  ffprobe -v error -show_streams "$movie" | grep -v "${dates[@]}" >"$dir/streams"
  ffprobe -v error -show_format "$movie" | grep -v -e '^filename=' "${dates[@]}" >"$dir/format"
  ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 "$movie" >"$dir/chapters"
  while IFS=, read -r index codec; do
    ffprobe -v error -select_streams "$index" -show_entries packet=pts,dts,duration,flags,size -of csv=p=0 "$movie" \
      >"$dir/packets-$index"
    case $codec in
      ass | ssa) ffmpeg -nostdin -v error -i "$movie" -map "0:$index" -c copy -f ass - >"$dir/cues-$index" ;;
      subrip) ffmpeg -nostdin -v error -i "$movie" -map "0:$index" -c copy -f srt - >"$dir/cues-$index" ;;
      *) [[ $codec != *text* ]] || ffmpeg -nostdin -v error -i "$movie" -map "0:$index" -c:s srt -f srt - >"$dir/cues-$index" ;;
    esac
  done < <(ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 "$movie")
  ffmpeg -nostdin -v error -i "$movie" -map "0:v?" -map "0:a?" -c copy -f framemd5 - >"$dir/framemd5"
  if [[ $movie == *.mkv ]]; then
    mkvmerge -J "$movie" | jq -S 'del(.file_name) | walk(if type == "object" then
      with_entries(select(.key | test("uid$|^date_(utc|local)$") | not)) else . end)' >"$dir/mkvmerge"
  fi
}

# ---- render, describe, compare
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name movie containers edits <<<"$entry"
  for container in $containers; do
    key=$name.$container
    for build in old new; do
      mkdir -p "$run/out/$build"
      out=$run/out/$build/$key
      # Both builds side by side: they share nothing but the source.
      "$run/bin/$build" render "$(request "$movie" "$out" "$container" "$edits")" >"$run/out/$build/$key.log" 2>&1 &
    done
    wait
    for build in old new; do
      out=$run/out/$build/$key
      describe "$out" "$(tail -1 "$run/out/$build/$key.log")" "$run/desc/$build/$key"
    done
    different=()
    failed=""
    for build in old new; do
      jq -e 'has("ok")' "$run/desc/$build/$key/answer" >/dev/null 2>&1 || failed+=" $build: $(head -c 300 "$run/desc/$build/$key/answer")"
    done
    mkdir -p "$run/diffs/$key"
    for item in $( (ls "$run/desc/old/$key" && ls "$run/desc/new/$key") | sort -u); do
      if ! diff "$run/desc/old/$key/$item" "$run/desc/new/$key/$item" >"$run/diffs/$key/$item.diff" 2>&1; then
        different+=("$item")
      else
        rm "$run/diffs/$key/$item.diff"
      fi
    done
    if [[ -n $failed && ${#different[@]} -eq 0 ]]; then
      # The same refusal by both is the same behaviour, but no movie was compared.
      printf '%-36s same (both failed: %s)\n' "$key" "$(jq -r '.error // .' "$run/desc/old/$key/answer" | head -2 | tr '\n' ' ' | cut -c1-160)"
    elif [[ -n $failed ]]; then
      printf '%-36s DIFFERENT: %s; FAILED:%s\n' "$key" "${different[*]}" "$failed"
      status=1
    elif [[ ${#different[@]} -gt 0 ]]; then
      printf '%-36s DIFFERENT: %s\n' "$key" "${different[*]}"
      status=1
    else
      printf '%-36s same\n' "$key"
    fi
    # The long movie's outputs are about 560 MB each; their descriptions stay.
    [[ $movie != "$long" ]] || rm -f "$run/out/old/$key" "$run/out/new/$key"
  done
done
exit "$status"
