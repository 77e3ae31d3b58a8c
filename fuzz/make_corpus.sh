#!/usr/bin/env bash
# Writes the seed corpora in fuzz/corpus/ from the real ffprobe, ffmpeg and
# mkvmerge run on a tiny generated movie, plus a few requests and settings in
# the page's shapes. Run it again when the programs' output shapes change.
set -euo pipefail
cd "$(dirname "$0")"
corpus=$PWD/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets=(dispatch settings render_request probe keyframes mkvmerge_identify matroska_frames retime_srt retime_ass chapters)
for t in "${targets[@]}"; do
  mkdir -p "$corpus/$t"
  find "$corpus/$t" -name 'seed-*' -delete
done

cat >"$work/cues.srt" <<'SRT'
1
00:00:00,200 --> 00:00:00,900
Hello, <i>world</i>

2
00:00:01,000 --> 00:00:01,600 X1:10 X2:20
Zweite Zeile – äöü
und noch eine

3
00:00:01,700 --> 00:00:02,500
{\an8}Top "quoted" text
SRT
cat >"$work/meta.txt" <<'META'
;FFMETADATA1
title=Fuzz seed
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2500
title=Mitte & <Ende> "Teil 2"
META
ff=(ffmpeg -hide_banner -loglevel error -y)
"${ff[@]}" -f lavfi -i testsrc=size=64x48:rate=25:duration=2.5 -f lavfi -i sine=frequency=440:duration=2.5 \
  -i "$work/cues.srt" -i "$work/meta.txt" -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 \
  -c:v libx264 -g 12 -preset ultrafast -c:a aac -c:s srt -metadata:s:a:0 language=deu -metadata:s:s:0 title=Untertitel \
  "$work/movie.mkv"
"${ff[@]}" -f lavfi -i testsrc=size=64x48:rate=30:duration=1 -f lavfi -i sine=duration=1 \
  -c:v mpeg4 -c:a mp3 -shortest "$work/movie.mp4"
"${ff[@]}" -i "$work/cues.srt" "$work/cues.ass"

probe=(ffprobe -v error -print_format json -show_format -show_streams -show_chapters)
"${probe[@]}" "$work/movie.mkv" >"$corpus/probe/seed-mkv.json"
"${probe[@]}" "$work/movie.mp4" >"$corpus/probe/seed-mp4.json"

packets=(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,dts_time,flags -of csv=p=0)
{ echo "0 2.5"; "${packets[@]}" "$work/movie.mkv"; } >"$corpus/keyframes/seed-mkv.csv"
{ echo "0.5 0.9"; "${packets[@]}" "$work/movie.mp4"; } >"$corpus/keyframes/seed-mp4.csv"

# A render's pieces as mkvmerge's split writes them and as ffmpeg copies one.
mkvmerge -q -o "$work/part.mkv" --no-subtitles --no-chapters --split parts:0s-1s,1s- "$work/movie.mkv"
cp "$work/part-001.mkv" "$corpus/matroska_frames/seed-mkvmerge.mkv"
"${ff[@]}" -i "$work/part-002.mkv" -map 0 -c copy -bsf:v h264_mp4toannexb "$corpus/matroska_frames/seed-ffmpeg.mkv"

mkvmerge -J "$work/movie.mkv" >"$corpus/mkvmerge_identify/seed-mkv.json"
mkvmerge -J "$work/movie.mp4" >"$corpus/mkvmerge_identify/seed-mp4.json"

# The retimers read the time map from the input's last bytes and the subtitle
# text from the rest.
map_bytes=$'\x40\x10\x80\x20\x03'
{ cat "$work/cues.srt"; printf '%s' "$map_bytes"; } >"$corpus/retime_srt/seed-cues.srt"
{ cat "$work/cues.ass"; printf '%s' "$map_bytes"; } >"$corpus/retime_ass/seed-cues.ass"
ffprobe -v error -show_entries chapter_tags=title -of csv=p=0 "$work/movie.mkv" >"$work/titles.txt"
{ cat "$work/titles.txt"; printf '%s' "$map_bytes"; } >"$corpus/chapters/seed-titles"

style='{"fontFile":"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"}'
edits='[{"id":"e1","kind":"remove","start":0.5,"end":1.25,"text":"","durationMode":"fixed","duration":10,"enabled":true},{"id":"e2","kind":"replace","start":2,"end":3,"text":"Card, \"quoted\"\nline two","durationMode":"match","duration":4.5,"enabled":true},{"id":"e3","kind":"textOverVideo","start":4,"end":5,"text":"Über","durationMode":{"fixed":null},"duration":1,"enabled":false},{"id":"e4","kind":{"mute":null},"start":6,"end":7}]'
request="{\"path\":\"/home/user/movie.mkv\",\"edits\":$edits,\"output\":\"/home/user/movie (edited).mkv\",\"container\":\"mkv\",\"style\":$style,\"keepTemp\":false}"
printf '%s' "$request" >"$corpus/render_request/seed-request.json"
printf '["/m.mp4",[["e1","mute",1,2]],"/o.mp4","mp4",["f",0.05,"white","black",0.5,"fast"]]' \
  >"$corpus/render_request/seed-arrays.json"

settings="{\"tools\":{\"ffmpeg\":null,\"ffprobe\":\"/usr/bin/ffprobe\",\"mkvmerge\":null},\"card\":$style,\"previewWidth\":1280,\"csvExtension\":\"csv\",\"outputSuffix\":\" (edited)\",\"defaultCardSeconds\":10.0}"
printf '%s' "$settings" >"$corpus/settings/seed-settings.json"
printf '{"previewWidth":640,"card":["",0.1,"yellow","#000000",0,"veryfast"]}' >"$corpus/settings/seed-partial.json"

dispatch() { printf '%s\n%s' "$1" "$2" >"$corpus/dispatch/seed-$1.txt"; }
dispatch tool_status '{}'
dispatch probe_media '{"path":"/home/user/movie.mkv"}'
dispatch keyframes_near '{"path":"/m.mkv","time":12.5,"window":2}'
dispatch nearest_keyframe '{"path":"/m.mkv","time":12.5,"duration":60}'
dispatch frame_at '{"path":"/m.mkv","time":3,"width":320,"accurate":true}'
dispatch preview_clip '{"path":"/m.mkv","start":3,"duration":2,"height":360,"audioIndex":1}'
dispatch subtitle_text '{"path":"/m.mkv","streamIndex":2}'
dispatch render "{\"request\":$request}"
dispatch get_settings '{}'
dispatch save_settings "{\"settings\":$settings}"
dispatch read_text_file '{"path":"/home/user/edits.csv"}'
dispatch write_text_file '{"path":"/home/user/edits.csv","contents":"id,kind\n"}'
dispatch path_exists '{"path":"/home/user"}'
dispatch cancel_render '{}'
dispatch default_font '{}'
