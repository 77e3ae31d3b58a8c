// The movies the render tests cut, made with ffmpeg once per build tree.
// All are 320x180 with a keyframe every second, so that cuts have somewhere to land.
#pragma once

#include <string>

namespace render_test {

struct RenderFixtures {
  std::string error;  // empty when every file is there

  // H.264 with B-frames, 24 fps, 6 s, written by mkvmerge. Streams: 0 video,
  // 1 AAC eng "English" (default), 2 AAC ger "Kommentar", 3 SubRip eng,
  // 4 PGS eng (pictures), 5 ASS ger "Styled" (forced). Four chapters, a title.
  std::string h264_mkv;
  std::string hevc_mp4;  // HEVC (hvc1) + AAC + mov_text fre, 25 fps, 6 s
  // HEVC as x265 writes it by default (open GOPs: keyframes with leading
  // pictures), a keyframe every 2 s, + AAC, 25 fps, 14 s.
  std::string hevc_open_gop_mkv;
  std::string vp9_webm;     // VP9 + Opus + WebVTT, 30 fps, 6 s
  std::string mpeg2_ts;     // MPEG-2 + MP2 in a transport stream starting at 1.4 s, 25 fps, 6 s
  std::string mpeg4_avi;    // MPEG-4 Visual (mpeg4) + MP3 in AVI, 25 fps, 6 s
  std::string theora_mkv;   // Theora + AAC, 24 fps, 3 s: a video codec no card can be made in
  std::string wavpack_mkv;  // H.264 + WavPack, 24 fps, 3 s: an audio codec no silence can be made in
};

// Makes what is missing (under a lock, so parallel test processes share the work).
const RenderFixtures& render_fixtures();

}  // namespace render_test
