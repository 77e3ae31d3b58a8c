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

// Which stage writes each field and which read it. The stages are those of
// stages.hpp by key; "sound plan" is plan_sound, run after the probe, and
// "sound rebuild" is rebuild_sound, run after the join (sound.hpp).
struct PipelineState {
  // probe writes; every stage but cards and join reads.
  tools::ResolvedTools tools;
  // probe writes, remux rewrites for "source.mkv"; every stage reads.
  probe::MediaInfo media;
  // probe writes; mux reads.
  double original_duration = 0.0;
  // probe writes; remux, clean, overlay, split, cards, join, mux and mp4 read.
  probe::VideoStream video;
  // probe writes; remux, snap, clean, overlay, split, cards and mux read.
  double fps = 24.0;
  // probe writes, remux rewrites; snap, mute, clean, overlay, split, the sound
  // plan and rebuild, subs and mux read.
  std::string source_path;
  // The source as the request names it, for the user's texts. probe writes;
  // remux, mute, overlay and split read.
  std::string request_path;
  // probe writes; the sound plan, the sound rebuild and mux read.
  std::string source_text;
  // The file the output's cover pictures and other attachments are copied
  // from, as mkvmerge's input; none when the source has no cover.
  // remux writes; mux and mp4 read.
  std::optional<std::string> cover_source;
  // The keyframes of `source_path`, as far as the snapping has read them.
  // snap writes; split reads.
  std::shared_ptr<probe::KeyframeIndex> keyframes;
  // snap writes planned, mutes, overlays and cuts (cuts moved to the first
  // picture after it); clean reads planned, mute and the sound rebuild mutes,
  // overlay overlays; cuts are read by mute, cards, split, join, the sound
  // rebuild, subs and mux.
  std::vector<PlannedEdit> planned;
  std::vector<PlannedEdit> mutes;
  std::vector<PlannedEdit> overlays;
  std::vector<PlannedEdit> cuts;
  // mute, overlay, cards and join (the removes) append; mux reads.
  std::vector<AppliedEdit> applied;
  // remux, mute, clean, overlay and cards add; mux reads.
  double seconds_encoded = 0.0;
  // mute writes, the sound rebuild replaces; split and mux read.
  std::optional<std::string> audio_override;
  // The sound is encoded again once, on the output's timeline (see sound.hpp):
  // no piece or card carries it. The sound plan writes; mute, cards, split,
  // the sound rebuild and mux read.
  bool sound_rebuilt = false;
  // The libvorbis quality at which each track of the rebuilt sound is
  // encoded, by track; none for a track encoded as `audio_encoder_args` says.
  // The sound plan writes; the sound rebuild reads.
  std::vector<std::optional<int>> sound_quality;
  // The muted sound as pieces for the final mux to append, when nothing is cut.
  // mute writes, the sound rebuild clears; mux reads.
  std::vector<AppendInput> audio_pieces;
  // clean writes, overlay replaces (reading clean's); split and mux read.
  std::optional<std::string> video_override;
  // Set when every keyframe of the video to cut carries its own parameter
  // sets: its pieces need no in-band copy (which would put the file's own
  // sets before frames that have others). remux and clean write; clean,
  // overlay, split and join read.
  bool sets_in_band = false;
  // split writes the identity, join the map of the pieces; the sound rebuild
  // and subs read.
  timeline::TimeMap time_map;
  // The kept pieces and cards in output order, appended by the final mux as
  // it writes the movie; empty when nothing was cut. split clears, join
  // writes; mux and mp4 read.
  std::vector<AppendInput> output_pieces;
  // mkvmerge's identification of the pieces, by the name the mux gives them.
  // join writes; mux reads.
  std::map<std::string, std::string> identified;
  // The language codes mkvmerge knows, asked when the render starts
  // (render_pipeline); subs and mux read.
  std::shared_future<std::shared_ptr<const LanguageCodes>> languages;

  // Split stage, read by the cards and join stages (parts also by mux).
  std::vector<SplitSegment> segments;
  std::vector<TimelineEntry> timeline;
  std::vector<std::string> parts;

  // Subtitle stage, read by the final mux: the subtitle files it wrote, each
  // with its options (subtitle_files by mp4).
  process::Args subtitle_args;
  std::size_t subtitle_files = 0;
  process::Args chapter_args;
};

}  // namespace velkaro::pipeline
