// The working values of one run of the render pipeline, passed from stage to
// stage.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/records.hpp"
#include "probe/keyframe_index.hpp"
#include "probe/media_info.hpp"
#include "process/run.hpp"
#include "timeline/time_map.hpp"
#include "tools/tools.hpp"

namespace velkaro::pipeline {

// An enabled edit with its range after snapping to keyframes (a mute edit
// keeps its requested range, its end limited to the duration).
struct PlannedEdit {
  Edit edit;
  double actual_start = 0.0;
  double actual_end = 0.0;
};

// One piece of the output in output order: a card (index into the edit list
// it came from) or a kept piece (index into the segments).
struct TimelineEntry {
  bool is_card = false;
  bool needs_inband_fix = false;
  std::uint64_t index = 0;
};

// The language codes mkvmerge knows, sorted.
using LanguageCodes = std::vector<std::string>;

struct PipelineState {
  tools::ResolvedTools tools;
  probe::MediaInfo media;
  double original_duration = 0.0;
  probe::VideoStream video;
  double fps = 24.0;
  std::string source_path;
  // The source as the request names it, for the user's texts.
  std::string request_path;
  std::string source_text;
  // The file the output's cover pictures and other attachments are copied
  // from, as mkvmerge's input; none when the source has no cover.
  std::optional<std::string> cover_source;
  // The keyframes of `source_path`, as far as the snapping has read them.
  std::shared_ptr<probe::KeyframeIndex> keyframes;
  std::vector<PlannedEdit> planned;
  std::vector<PlannedEdit> mutes;
  std::vector<PlannedEdit> overlays;
  std::vector<PlannedEdit> cuts;
  std::vector<AppliedEdit> applied;
  double seconds_encoded = 0.0;
  std::optional<std::string> audio_override;
  // The sound is encoded again once, on the output's timeline (see sound.hpp):
  // no piece or card carries it.
  bool sound_rebuilt = false;
  // The libvorbis quality at which each track of the rebuilt sound is
  // encoded, by track; none for a track encoded as `audio_encoder_args` says.
  std::vector<std::optional<int>> sound_quality;
  // The muted sound as pieces for the final mux to append, when nothing is cut.
  std::vector<AppendInput> audio_pieces;
  std::optional<std::string> video_override;
  // Set when every keyframe of the video to cut carries its own parameter
  // sets: its pieces need no in-band copy (which would put the file's own
  // sets before frames that have others).
  bool sets_in_band = false;
  timeline::TimeMap time_map;
  // The kept pieces and cards in output order, appended by the final mux as
  // it writes the movie; empty when nothing was cut.
  std::vector<AppendInput> output_pieces;
  // mkvmerge's identification of the pieces, by the name the mux gives them.
  std::map<std::string, std::string> identified;
  // The language codes mkvmerge knows, asked when the render starts.
  std::shared_future<std::shared_ptr<const LanguageCodes>> languages;

  // Split stage, read by the cards and join stages.
  std::vector<SplitSegment> segments;
  std::vector<TimelineEntry> timeline;
  std::vector<std::string> parts;

  // Subtitle stage, read by the final mux: the subtitle files it wrote, each
  // with its options.
  process::Args subtitle_args;
  std::size_t subtitle_files = 0;
  process::Args chapter_args;
};

}  // namespace velkaro::pipeline
