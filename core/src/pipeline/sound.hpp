// Sound that mkvmerge cannot cut, or to which it cannot join new silence as
// it is: such a render decodes the sound once and encodes it again on the
// output's timeline, silenced where muted and where cards stand, while the
// picture is still copied piece by piece.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/records.hpp"
#include "pipeline/state.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

using Status = std::expected<void, std::string>;

// The bytes of ffprobe's hex dump of a stream's extradata.
std::vector<std::uint8_t> hex_dump_bytes(std::string_view dump);

// What in an AAC AudioSpecificConfig decides how a decoder lays out the
// channels: the config up to the comment of its program config element, as
// one '0' or '1' a bit. None when the config is cut short.
std::optional<std::string> aac_layout_key(const std::vector<std::uint8_t>& config);

// The setup header (the codebooks) of a Vorbis codec private of three laced
// headers; none when it is not one.
std::optional<std::vector<std::uint8_t>> vorbis_setup_header(const std::vector<std::uint8_t>& headers);

// The nominal bit rate that the identification header of such a codec
// private tells (libvorbis writes there the rate its quality setting aims
// at); none when it is not one or tells none.
std::optional<std::int64_t> vorbis_nominal_bit_rate(const std::vector<std::uint8_t>& headers);

// The names of ffmpeg's "-layouts" listing that have `channels` channels, in
// its order.
std::vector<std::string> layouts_with_channels(std::string_view listing, std::int64_t channels);

// Decides, before anything is encoded, how the sound of `edits` is made:
// copied in pieces with silences joined to them (a silence's layout is then
// chosen so that it matches the source's own), or encoded again once
// (`sound_rebuilt`, with a warning for each track).
Status plan_sound(RenderContext& context, const std::string& work_folder, PipelineState& state,
                  const std::vector<Edit>& edits, std::vector<std::string>& warnings);

// The filter that makes the rebuilt sound from the source's: mutes silenced
// on the source's timeline, then, after cuts, every kept piece moved to where
// its picture plays and the gaps of the cards filled with silence.
std::string rebuild_filter(const PipelineState& state);

// Encodes the rebuilt sound ("sound.mkv", `audio_override`) once the output's
// pieces are known; nothing happens unless `sound_rebuilt` is set.
Status rebuild_sound(RenderContext& context, const std::string& work_folder, PipelineState& state);

}  // namespace velkaro::pipeline
