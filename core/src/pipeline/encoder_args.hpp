// ffmpeg encoder arguments for what a render encodes anew (cards and
// silences), chosen so the new pieces join the stream-copied ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "probe/media_info.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// The pixel format of a card: the source's, with the alpha plane libvpx
// writes beside each picture when the source has one, so that a decoder
// reading the source's alpha reads the card's too (opaque) and does not
// keep the alpha of the last picture before it.
std::string card_pixel_format(const probe::VideoStream& video);

std::expected<process::Args, std::string> card_video_encoder_args(const probe::VideoStream& video,
                                                                  std::string_view preset);

// "4.1" for H.264 level 41, "5.1" for HEVC level 153; none for level <= 0 or
// another codec.
std::optional<std::string> level_text(std::int64_t level, std::string_view codec);

// For the output audio stream at `index` (the "a:{index}" specifier).
std::expected<process::Args, std::string> audio_encoder_args(const probe::AudioStream& stream, std::size_t index);

void push_codec_args(process::Args& args, std::string_view specifier, std::string_view encoder,
                     const process::Args& extra);

std::string channel_layout_name(const probe::AudioStream& stream);

// "-ch_layout:a:{index}" and the stream's layout name: "-ac" alone gives an
// output the default layout of its channel count, whatever the input's, so a
// silence made in the source's layout would lose it on the way out.
process::Args silence_layout_args(const probe::AudioStream& stream, std::size_t index);

}  // namespace velkaro::pipeline
