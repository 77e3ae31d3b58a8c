// The pieces of the mute stage that are plain values: where the sound is
// cut, and one track of a silence.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/mkvmerge_args.hpp"
#include "probe/media_info.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// Codecs whose every packet holds the same number of samples, so a silence of
// as many packets as the muted piece lasts exactly as long.
bool has_fixed_frames(std::string_view codec);

// Codecs that keep every sample as it was: their decoder carries nothing of
// one packet into the next.
bool is_lossless(std::string_view codec);

// The start times of one sound track's packets around the mutes (ascending),
// and whether its decoder lays each packet over the one before, so that a
// packet after real sound still sounds of it.
struct TrackPackets {
  std::vector<double> starts;
  bool overlaps = true;
};

// The ranges the source's sound is cut into for `mutes` (from-to in seconds,
// ascending) and which of them are silenced. Each silenced range is moved
// outward onto the tracks' packets: it begins with the packet that holds the
// mute's start (and, where the decoder overlaps, the one before) and ends
// with the one that holds its end, so the decoded sound is silent over the
// whole mute. A mute with no sound in it is left out; one that reaches past
// the sound's end runs to the end, and nothing follows it. Times that come
// from a packet are given a little before it, so the split takes it.
struct MuteRanges {
  std::vector<SplitSegment> ranges;
  std::vector<bool> muted;
};
MuteRanges plan_mute_ranges(const std::vector<std::pair<double, double>>& mutes,
                            const std::vector<TrackPackets>& tracks, double duration);

// ffmpeg's arguments for a one-track silence encoded like `stream`: `packets`
// packets for a codec with fixed frames, otherwise `seconds` long.
std::expected<process::Args, std::string> silence_track_args(const probe::AudioStream& stream, double seconds,
                                                             std::int64_t packets, const std::string& output);

}  // namespace velkaro::pipeline
