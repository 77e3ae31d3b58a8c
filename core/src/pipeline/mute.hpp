// The piece of the mute stage that is plain arguments: one track of a
// silence.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_info.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// Codecs whose every packet holds the same number of samples, so a silence of
// as many packets as the muted piece lasts exactly as long.
bool has_fixed_frames(std::string_view codec);

// ffmpeg's arguments for a one-track silence encoded like `stream`: `packets`
// packets for a codec with fixed frames, otherwise `seconds` long.
std::expected<process::Args, std::string> silence_track_args(const probe::AudioStream& stream, double seconds,
                                                             std::int64_t packets, const std::string& output);

}  // namespace velkaro::pipeline
