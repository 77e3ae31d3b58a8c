// The pieces of the mute stage that are plain arguments: one track of a
// silence, and the append that lays every track end to end.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_info.hpp"
#include "probe/pieces.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// Codecs whose every packet holds the same number of samples, so a silence of
// as many packets as the muted piece lasts exactly as long.
bool has_fixed_frames(std::string_view codec);

// ffmpeg's arguments for a one-track silence encoded like `stream`: `packets`
// packets for a codec with fixed frames, otherwise `seconds` long.
std::expected<process::Args, std::string> silence_track_args(const probe::AudioStream& stream, double seconds,
                                                             std::int64_t packets, const std::string& output);

// One input of the audio append: the file and where its tracks should begin
// after the end of the same track in the file before (in nanoseconds; for the
// first file, on the movie's timeline).
struct AppendInput {
  std::string shown;
  AudioLayout layout;
  std::vector<std::int64_t> wanted_starts;
  // How long the last frame of each track in the file before lasts, in
  // nanoseconds (by the tracks' order; none counts as whole milliseconds).
  std::vector<std::int64_t> last_lengths = {};
};

// The inputs joined by "+", each file after `options` and with each track
// moved by "--sync ID:MS" to where it should begin; mkvmerge must be told
// "--append-mode", "track".
process::Args track_append_inputs(const std::vector<AppendInput>& inputs, const process::Args& options = {});

// "-o", output, "--append-mode", "track", then the inputs as above.
process::Args mkvmerge_track_append_args(const std::string& output, const std::vector<AppendInput>& inputs);

}  // namespace velkaro::pipeline
