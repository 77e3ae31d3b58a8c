/*
 * Builds the ffmpeg argument lists for the pieces a render encodes anew: video cards and silent
 * audio, each matched to the probed source stream. card_video_encoder_args picks an encoder per
 * source codec. It sets a keyframe interval of two seconds of frames and, for H.264 and HEVC, a
 * B-frame count from the source's reorder depth. It then adds whichever of the source's pixel
 * format, colour and chroma fields were probed. audio_encoder_args looks the codec up in a fixed
 * table and repeats the source's bit rate, sample rate and channel count. silence_layout_args adds
 * the channel layout name.
 */
#include "pipeline/encoder_args.hpp"

#include <fmt/format.h>
#include <array>
#include <cmath>
#include <limits>

namespace velkaro::pipeline {

namespace {

// Two seconds of frames, so every card and silence has the source's rhythm of
// keyframes.
std::int64_t gop_length(const probe::VideoStream& video) {
  // At 29.97 fps this is round(59.94) = 60 frames.
  const double frames = std::round(probe::frames_per_second(video) * 2.0);
  // The negated comparison also catches NaN, as well as rates so low that two seconds round to
  // zero frames; at least one frame is returned.
  if (!(frames >= 1.0)) return 1;
  // Casting a double at or above the int64 range is undefined behaviour, so such values are
  // clamped first.
  if (frames >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(frames);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Order matters: "yuv422p10le" contains both "10" and "422" and yields "high10", because bit depth
// is tested before chroma layout.
std::string h264_profile(std::string_view pix_fmt) {
  if (contains(pix_fmt, "10")) return "high10";
  if (contains(pix_fmt, "444")) return "high444";
  if (contains(pix_fmt, "422")) return "high422";
  return "high";
}

// "12" is tested before "10"; any other format, including 4:2:2 and 4:4:4 ones, falls to "main".
std::string hevc_profile(std::string_view pix_fmt) {
  if (contains(pix_fmt, "12")) return "main12";
  if (contains(pix_fmt, "10")) return "main10";
  return "main";
}

// Gives the colon-separated key=value form the -x264-params and -x265-params options read; an
// empty list gives "".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += ':';
    joined += part;
  }
  return joined;
}

void push_colour_params(std::vector<std::string>& params, const probe::VideoStream& video) {
  if (video.color_primaries) params.push_back("colorprim=" + *video.color_primaries);
  if (video.color_transfer) params.push_back("transfer=" + *video.color_transfer);
  if (video.color_space) params.push_back("colormatrix=" + *video.color_space);
}

// A card reorders its pictures as the source does. A decoder and ffmpeg's
// copy take how far pictures are held back from the first picture of a file
// and keep to it: a card without B-frames ahead of a source with them gives
// the source's pictures decoding times after their showing, which a copy
// turns into pairs of pictures with one time. x264 and x265 reorder by one
// with B-frames and by two with a pyramid of them, the most either does.
std::int64_t card_bframes(const probe::VideoStream& video) {
  // Depth 1 gives one B-frame, and any depth of 2 or more gives three B-frames, which the x264 and
  // x265 params pair with a pyramid.
  if (video.reorder <= 0) return 0;
  return video.reorder == 1 ? 1 : 3;
}

std::string x264_params(const probe::VideoStream& video, std::int64_t gop) {
  // min-keyint is half the GOP by integer division: a GOP of 60 gives "keyint=60:min-keyint=30",
  // and a GOP of 1 gives 0.
  std::vector<std::string> params = {fmt::format("keyint={}", gop), fmt::format("min-keyint={}", gop / 2),
                                     fmt::format("bframes={}", card_bframes(video))};
  if (card_bframes(video) > 1) params.push_back("b-pyramid=normal");
  push_colour_params(params, video);
  return join(params);
}

// Maps a probed chroma location name to its position in this list plus one: "topleft" gives "2",
// and a name not listed, such as "left", gives "0".
std::string chroma_location_digit(std::string_view location) {
  constexpr std::array<std::string_view, 5> kNamed = {"center", "topleft", "top", "bottomleft", "bottom"};
  for (std::size_t i = 0; i < kNamed.size(); ++i) {
    if (kNamed[i] == location) return std::to_string(i + 1);
  }
  return "0";
}

std::string x265_params(const probe::VideoStream& video, std::int64_t gop) {
  std::vector<std::string> params = {fmt::format("keyint={}", gop), fmt::format("min-keyint={}", gop / 2),
                                     "repeat-headers=1", fmt::format("bframes={}", card_bframes(video))};
  // Every keyframe of a card starts cleanly, with no pictures before it
  // that refer to the ones before.
  if (card_bframes(video) > 0) params.insert(params.end(), {"b-pyramid=1", "open-gop=0"});
  // A level that level_text cannot express (zero or negative) leaves level-idc out, so x265 picks
  // its own.
  if (video.level) {
    if (const auto level = level_text(*video.level, "hevc")) params.push_back("level-idc=" + *level);
  }
  // Only "pc" means full range; any other probed value, not just "tv", is passed as limited.
  if (video.color_range) params.push_back(*video.color_range == "pc" ? "range=full" : "range=limited");
  if (video.chroma_location) params.push_back("chromaloc=" + chroma_location_digit(*video.chroma_location));
  push_colour_params(params, video);
  return join(params);
}

// One row per source audio codec: the ffmpeg encoder that writes it, and the options it gets.
struct AudioRule {
  std::string_view codec;
  std::string_view encoder;
  bool experimental;  // needs "-strict -2"
  // Whether the source's bit rate is passed as -b; the lossless codecs here have none to match.
  bool bit_rate;
};

// Codec names are unique, so a lookup finds one row at most.
constexpr std::array<AudioRule, 14> kAudioRules = {{
    {"aac", "aac", false, true},
    {"ac3", "ac3", false, true},
    {"eac3", "eac3", false, true},
    {"dts", "dca", true, true},
    {"truehd", "truehd", true, false},
    {"mlp", "mlp", true, false},
    {"mp3", "libmp3lame", false, true},
    {"mp2", "mp2", false, true},
    {"vorbis", "libvorbis", false, true},
    {"opus", "libopus", false, true},
    {"flac", "flac", false, false},
    {"alac", "alac", false, false},
    {"wmav1", "wmav1", false, true},
    {"wmav2", "wmav2", false, true},
}};

}  // namespace

std::optional<std::string> level_text(std::int64_t level, std::string_view codec) {
  if (level <= 0) return std::nullopt;
  // H.264 levels are stored as ten times the level: 31 gives "3.1".
  if (codec == "h264") return fmt::format("{:.1f}", static_cast<double>(level) / 10.0);
  // HEVC levels are stored as thirty times the level: 120 gives "4.0".
  if (codec == "hevc") return fmt::format("{:.1f}", static_cast<double>(level) / 30.0);
  return std::nullopt;
}

namespace {

// libvpx writes no alpha with alternate reference frames, which VP8 makes
// unless told not to.
void push_alpha_args(process::Args& args, std::string_view pix_fmt) {
  if (pix_fmt == "yuva420p") args.insert(args.end(), {"-auto-alt-ref", "0"});
}

}  // namespace

std::string card_pixel_format(const probe::VideoStream& video) {
  // A stream with no probed pixel format is treated as yuv420p.
  std::string pix_fmt = video.pix_fmt.value_or("yuv420p");
  // libvpx takes alpha in this one format.
  if (video.alpha && (video.codec == "vp8" || video.codec == "vp9") && pix_fmt == "yuv420p") pix_fmt = "yuva420p";
  return pix_fmt;
}

std::expected<process::Args, std::string> card_video_encoder_args(const probe::VideoStream& video,
                                                                  std::string_view preset) {
  const std::string pix_fmt = card_pixel_format(video);
  const std::int64_t gop = gop_length(video);
  const std::string g = std::to_string(gop);
  const std::string& codec = video.codec;
  process::Args args;
  if (codec == "h264") {
    // The caller's preset is used only for libx264 and libx265; the other encoders get fixed
    // settings.
    args = {"-c:v", "libx264", "-preset", std::string(preset), "-crf", "18", "-profile:v", h264_profile(pix_fmt)};
    if (video.level) {
      if (const auto level = level_text(*video.level, "h264")) args.insert(args.end(), {"-level:v", *level});
    }
    args.insert(args.end(), {"-x264-params", x264_params(video, gop)});
  } else if (codec == "hevc") {
    args = {"-c:v",         "libx265",
            "-preset",      std::string(preset),
            "-crf",         "18",
            "-profile:v",   hevc_profile(pix_fmt),
            "-x265-params", x265_params(video, gop)};
  } else if (codec == "vp8") {
    // The GOP string g goes to -g for each encoder below except mjpeg, prores and dnxhd, which get
    // no -g.
    args = {"-c:v", "libvpx", "-crf", "12", "-b:v", "2M", "-g", g};
    push_alpha_args(args, pix_fmt);
  } else if (codec == "vp9") {
    args = {"-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", g, "-row-mt", "1"};
    push_alpha_args(args, pix_fmt);
  } else if (codec == "av1") {
    args = {"-c:v", "libsvtav1", "-preset", "8", "-crf", "28", "-g", g};
  } else if (codec == "mpeg4") {
    args = {"-c:v", "mpeg4", "-q:v", "3", "-g", g};
    if (video.profile && contains(*video.profile, "Advanced")) args.insert(args.end(), {"-profile:v", "15"});
  } else if (codec == "mpeg2video" || codec == "mpeg1video") {
    args = {"-c:v", codec, "-q:v", "3", "-g", g};
  } else if (codec == "mjpeg") {
    args = {"-c:v", "mjpeg", "-q:v", "3"};
  } else if (codec == "prores") {
    args = {"-c:v", "prores_ks", "-profile:v", "3"};
  } else if (codec == "dnxhd") {
    args = {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq"};
  } else {
    // An unsupported codec stops card insertion only; the message tells the user that the other
    // edits still apply.
    return std::unexpected(fmt::format(
        "The video is encoded with '{}', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and "
        "Mute still work.",
        codec));
  }
  // B-frames are set only for the encoders whose reorder depth card_bframes matches; every other
  // encoder is given -bf 0.
  const bool reorders = codec == "h264" || codec == "hevc";
  // The same count also appears in the x264/x265 params, so both places agree.
  args.insert(args.end(), {"-bf", reorders ? std::to_string(card_bframes(video)) : "0", "-pix_fmt", pix_fmt});
  // Adds an option only when the probe found a value, so the encoder keeps its default for
  // anything the source does not state.
  const auto push_present = [&](const char* option, const std::optional<std::string>& value) {
    if (value) args.insert(args.end(), {option, *value});
  };
  push_present("-color_range", video.color_range);
  push_present("-color_primaries", video.color_primaries);
  push_present("-color_trc", video.color_transfer);
  push_present("-colorspace", video.color_space);
  push_present("-chroma_sample_location", video.chroma_location);
  return args;
}

void push_codec_args(process::Args& args, std::string_view specifier, std::string_view encoder,
                     const process::Args& extra) {
  args.push_back(fmt::format("-c:{}", specifier));
  args.emplace_back(encoder);
  args.insert(args.end(), extra.begin(), extra.end());
}

std::expected<process::Args, std::string> audio_encoder_args(const probe::AudioStream& stream, std::size_t index) {
  std::string encoder;
  bool experimental = false;
  bool bit_rate = false;
  // The loop does not break; with unique codec names, at most one row sets these values.
  for (const auto& rule : kAudioRules) {
    if (rule.codec == stream.codec) {
      encoder = rule.encoder;
      experimental = rule.experimental;
      bit_rate = rule.bit_rate;
    }
  }
  // PCM variants share their codec and encoder names, so "pcm_s16le" is encoded by "pcm_s16le"
  // with no bit rate.
  if (encoder.empty() && stream.codec.starts_with("pcm_")) encoder = stream.codec;
  if (encoder.empty()) {
    return std::unexpected(fmt::format("Silent audio cannot be generated for codec '{}'.", stream.codec));
  }
  const std::string specifier = fmt::format("a:{}", index);
  process::Args args;
  // With index 1 and aac this yields "-c:a:1 aac", then the rate options below, such as "-b:a:1
  // 128000 -ar:a:1 48000 -ac:a:1 2".
  push_codec_args(args, specifier, encoder, experimental ? process::Args{"-strict", "-2"} : process::Args{});
  // The bit rate is added only when the table allows it and the probe found one.
  if (bit_rate && stream.bit_rate) args.insert(args.end(), {"-b:" + specifier, std::to_string(*stream.bit_rate)});
  args.insert(args.end(), {"-ar:" + specifier, std::to_string(stream.sample_rate)});
  args.insert(args.end(), {"-ac:" + specifier, std::to_string(stream.channels)});
  return args;
}

std::string channel_layout_name(const probe::AudioStream& stream) {
  // A probed layout name wins over any name guessed from the channel count.
  if (stream.channel_layout) return *stream.channel_layout;
  switch (stream.channels) {
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 6:
      return "5.1";
    case 8:
      return "7.1";
    default:
      // Counts without a common name give ffmpeg's count form, so 3 channels give "3c".
      return fmt::format("{}c", stream.channels);
  }
}

process::Args silence_layout_args(const probe::AudioStream& stream, std::size_t index) {
  // For stream index 0 in stereo this gives "-ch_layout:a:0 stereo".
  return {fmt::format("-ch_layout:a:{}", index), channel_layout_name(stream)};
}

}  // namespace velkaro::pipeline
