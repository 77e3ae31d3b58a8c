// The movies these tests render, made with ffmpeg once per build tree. All are
// 320x180 with a keyframe every second unless said otherwise.
#pragma once

#include <string>

namespace in_place {

struct Movies {
  std::string error;  // empty when every file is there

  // H.264 with B-frames, 24 fps, 10 s, written by mkvmerge. Streams: 0 video,
  // 1 AC-3 stereo 48 kHz eng "Main" (default), 2 E-AC-3 mono 44.1 kHz ger
  // "Kommentar", 3 SubRip eng (the cues below). Five chapters, a title.
  std::string story_mkv;
  std::string hevc_mkv;        // HEVC + E-AC-3 stereo, 25 fps, 4 s
  std::string vp9_webm;        // VP9 + Opus stereo, 30 fps, 4 s
  std::string opus60_webm;     // the same with Opus packets of 60 ms rather than 20
  std::string pcm_mkv;         // H.264 + pcm_s16le stereo, 24 fps, 4 s
  std::string late_audio_mkv;  // H.264 + AAC stereo whose sound begins 0.5 s in, 24 fps, 4 s
  std::string flac_mkv;        // H.264 + FLAC, 24 fps, 3 s: mkvmerge cannot split it
  std::string flac_aac_mkv;    // H.264 + FLAC + AAC, 24 fps, 3 s
  std::string flac_long_mkv;   // H.264 + FLAC, 24 fps, 30 s: room for thousands of mutes
  // H.264 + ALAC 44.1 kHz stereo, 24 fps, 6 s: packets of 4096 samples that
  // carry no length of their own.
  std::string alac_mkv;
  std::string alac_mp4;
  // H.264 + six channels of gated noise (see the test of sound), 24 fps, 4 s:
  // Vorbis at a quality of its own; AAC whose layout has no name.
  std::string vorbis_mkv;  // quality 6
  // H.264 + Vorbis, 24 fps, 4 s: gated noise, one channel at quality 2 and
  // two at quality 9; a gated tone in two channels at quality 6, whose
  // packets come to under 30 kb/s.
  std::string vorbis_mono_q2_mkv;
  std::string vorbis_stereo_q9_mkv;
  std::string vorbis_tone_mkv;
  std::string aac_unnamed_mkv;
  std::string wavpack_mkv;   // H.264 + WavPack, 24 fps, 3 s: no silence can be made in it
  std::string no_audio_mkv;  // H.264 + SubRip, no audio, 24 fps, 4 s
  // H.264 with B-frames + AAC stereo in MP4, 12 fps, 8 s, its timeline
  // starting at 2.978 s: remuxed before anything is cut.
  std::string offset_mp4;

  // From the media tests: H.264 + two AAC (48 kHz mono, 44.1 kHz stereo),
  // 24 fps, 4 s, a keyframe every 2 s; MPEG-2 + MP2 in a transport stream
  // starting at 1.4 s, 25 fps, 3 s.
  std::string aac_mkv;
  std::string mpeg2_ts;
};

// The cues and chapters of story.mkv, in source seconds.
struct StoryCue {
  double start;
  double end;
  const char* text;
};
inline constexpr StoryCue kStoryCues[] = {{0.3, 0.9, "one"},   {2.2, 2.6, "two"},  {3.5, 4.5, "three"},
                                          {4.2, 4.8, "four"},  {5.2, 5.7, "five"}, {6.3, 6.8, "six"},
                                          {7.5, 8.5, "seven"}, {9.2, 9.8, "eight"}};
struct StoryChapter {
  double start;
  const char* title;
};
inline constexpr StoryChapter kStoryChapters[] = {
    {0.0, "Start"}, {2.5, "Middle"}, {4.5, "Gone"}, {5.5, "After the cut"}, {8.0, "Late"}};

// Makes what is missing (under a lock, so parallel test processes share the work).
const Movies& movies();

}  // namespace in_place
