#include "pipeline/sound.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "fs/files.hpp"
#include "pipeline/encoder_args.hpp"
#include "pipeline/mute.hpp"
#include "pipeline/stages.hpp"
#include "probe/json_rules.hpp"
#include "render_run/progress_runs.hpp"
#include "text/lines.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

#include <nlohmann/json.hpp>

namespace velkaro::pipeline {

std::vector<std::uint8_t> hex_dump_bytes(std::string_view dump) {
  // Lines of "00000010: 2e35 342e ... 3056 e500   .54.100V..": eight groups
  // of four digits after the offset, then the bytes as text.
  constexpr std::size_t kGroups = 8 * 5;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::string_view line : text::lines(dump)) {
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    line = line.substr(colon + 2, kGroups);
    int high = -1;
    for (const char c : line) {
      const int d = digit(c);
      if (d < 0) continue;
      if (high < 0) {
        high = d;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
        high = -1;
      }
    }
  }
  return bytes;
}

namespace {

struct Bits {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
  bool short_read = false;

  std::uint32_t read(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at / 8 >= bytes.size()) {
        short_read = true;
        return 0;
      }
      value = (value << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
      ++at;
    }
    return value;
  }
};

}  // namespace

std::optional<std::string> aac_layout_key(const std::vector<std::uint8_t>& config) {
  Bits bits{config};
  std::uint32_t object_type = bits.read(5);
  if (object_type == 31) object_type = 32 + bits.read(6);
  if (bits.read(4) == 15) bits.read(24);
  const std::uint32_t channel_config = bits.read(4);
  if (channel_config == 0) {
    bits.read(1);                     // frame length
    if (bits.read(1)) bits.read(14);  // core coder delay
    bits.read(1);                     // extension
    // The program config element, up to its comment.
    bits.read(4 + 2 + 4);
    const std::uint32_t front = bits.read(4);
    const std::uint32_t side = bits.read(4);
    const std::uint32_t back = bits.read(4);
    const std::uint32_t lfe = bits.read(2);
    const std::uint32_t data = bits.read(3);
    const std::uint32_t coupling = bits.read(4);
    if (bits.read(1)) bits.read(4);  // mono mixdown
    if (bits.read(1)) bits.read(4);  // stereo mixdown
    if (bits.read(1)) bits.read(3);  // matrix mixdown
    bits.read(static_cast<int>(5 * (front + side + back) + 4 * (lfe + data) + 5 * coupling));
  }
  if (bits.short_read) return std::nullopt;
  std::string key;
  for (std::size_t i = 0; i < bits.at; ++i) key.push_back((config[i / 8] >> (7 - i % 8)) & 1u ? '1' : '0');
  return key;
}

namespace {

// Where the three packets of a Vorbis codec private lie: Xiph lacing, the
// count of packets less one, the lengths of all but the last (each a run of
// 255s and a last byte below 255), then the packets.
struct Laced {
  std::size_t identification = 0;  // where it begins
  std::size_t identification_length = 0;
  std::size_t setup = 0;
};

std::optional<Laced> laced_headers(const std::vector<std::uint8_t>& headers) {
  if (headers.size() < 3 || headers[0] != 2) return std::nullopt;
  std::size_t at = 1;
  std::array<std::size_t, 2> lengths{};
  for (std::size_t& length : lengths) {
    while (at < headers.size() && headers[at] == 255) length += headers[at++];
    if (at >= headers.size()) return std::nullopt;
    length += headers[at++];
  }
  if (at + lengths[0] + lengths[1] >= headers.size()) return std::nullopt;
  return Laced{at, lengths[0], at + lengths[0] + lengths[1]};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> vorbis_setup_header(const std::vector<std::uint8_t>& headers) {
  const auto laced = laced_headers(headers);
  if (!laced) return std::nullopt;
  return std::vector<std::uint8_t>(headers.begin() + static_cast<std::ptrdiff_t>(laced->setup), headers.end());
}

std::optional<std::int64_t> vorbis_nominal_bit_rate(const std::vector<std::uint8_t>& headers) {
  // The identification header: type 1, "vorbis", version (4 bytes), channels
  // (1), sample rate (4), then the upper, nominal and lower bit rates (4
  // each, little-endian, signed).
  constexpr std::string_view kMagic = "\x01vorbis";
  constexpr std::size_t kNominal = 20;
  const auto laced = laced_headers(headers);
  if (!laced || laced->identification_length < kNominal + 4) return std::nullopt;
  const auto* id = headers.data() + laced->identification;
  if (!std::equal(kMagic.begin(), kMagic.end(), id)) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(id[kNominal + i]) << (8 * i);
  const auto nominal = static_cast<std::int32_t>(value);
  if (nominal <= 0) return std::nullopt;
  return nominal;
}

std::vector<std::string> layouts_with_channels(std::string_view listing, std::int64_t channels) {
  // "NAME           DECOMPOSITION" lines after "Standard channel layouts:".
  std::vector<std::string> names;
  const auto start = listing.find("Standard channel layouts:");
  if (start == std::string_view::npos) return names;
  std::string_view rest = listing.substr(start);
  rest = rest.substr(std::min(rest.size(), rest.find('\n') + 1));
  for (const std::string_view row : text::lines(rest)) {
    const std::string_view line = text::trim(row);
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, blank);
    const std::string_view parts = text::trim(line.substr(blank));
    if (name == "NAME") continue;
    const auto count = static_cast<std::int64_t>(std::count(parts.begin(), parts.end(), '+')) + 1;
    if (count == channels) names.emplace_back(name);
  }
  return names;
}

namespace {

std::string codec_title(std::string_view codec) {
  if (codec == "flac") return "FLAC";
  if (codec == "alac") return "ALAC";
  if (codec == "vorbis") return "Vorbis";
  if (codec == "aac") return "AAC";
  return std::string(codec);
}

std::expected<std::vector<std::uint8_t>, std::string> stream_extradata(const PipelineState& state,
                                                                       const std::string& file, std::uint64_t index,
                                                                       const process::Cancel* cancel) {
  const auto output =
      process::run_capture(state.tools.ffprobe,
                           {"-v", "error", "-select_streams", std::to_string(index), "-show_data", "-show_entries",
                            "stream=extradata", "-of", "json", process::file_argument(text::lossy_utf8(file))},
                           cancel);
  if (!output) return std::unexpected(output.error());
  const auto json = nlohmann::json::parse(*output, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return std::vector<std::uint8_t>{};
  const auto& stream = json["streams"][0];
  if (!stream.contains("extradata") || !stream["extradata"].is_string()) return std::vector<std::uint8_t>{};
  return hex_dump_bytes(stream["extradata"].get<std::string>());
}

// The configuration that a silence encoded like `stream` gets, in a work file
// of its own.
std::expected<std::vector<std::uint8_t>, std::string> silence_extradata(const RenderContext& context,
                                                                        const std::string& work_folder,
                                                                        const PipelineState& state,
                                                                        const probe::AudioStream& stream,
                                                                        const std::string& name) {
  const std::string file = work_file(work_folder, name);
  auto args = silence_track_args(stream, 0.05, 1, file);
  if (!args) return std::unexpected(args.error());
  if (auto run = process::run_capture(state.tools.ffmpeg, *args, context.cancel.get()); !run)
    return std::unexpected(run.error());
  return stream_extradata(state, file, 0, context.cancel.get());
}

// Why track `stream` cannot take the edits as copied pieces, if it cannot;
// a layout that matches the source's is written into `stream`.
struct Verdict {
  bool rebuild = false;
  // The nominal bit rate a Vorbis track's header tells.
  std::optional<std::int64_t> nominal;
};

std::expected<Verdict, std::string> judge_track(RenderContext& context, const std::string& work_folder,
                                                PipelineState& state, probe::AudioStream& stream, std::size_t k,
                                                bool any_split, bool new_sound) {
  // mkvmerge cannot split FLAC, and times ALAC's packets, which tell no
  // length, as lasting nothing: a piece's silence and every join after it
  // would come a packet early.
  if (stream.codec == "flac" || stream.codec == "alac") return Verdict{any_split, std::nullopt};
  if (!new_sound) return Verdict{false, std::nullopt};
  const auto cancel = context.cancel.get();
  if (stream.codec == "vorbis") {
    // mkvmerge joins Vorbis only under the same codebooks, which the
    // encoder's settings decide.
    auto own = stream_extradata(state, state.source_path, stream.index, cancel);
    if (!own) return std::unexpected(own.error());
    auto made = silence_extradata(context, work_folder, state, stream, fmt::format("layout-probe-{}.mkv", k));
    if (!made) return std::unexpected(made.error());
    const auto a = vorbis_setup_header(*own);
    return Verdict{!a || a != vorbis_setup_header(*made), vorbis_nominal_bit_rate(*own)};
  }
  if (stream.codec == "aac" && !stream.channel_layout) {
    // A layout without a name: the one of ffmpeg's whose encoding lays the
    // channels out as the source does, or none.
    auto own = stream_extradata(state, state.source_path, stream.index, cancel);
    if (!own) return std::unexpected(own.error());
    const auto key = aac_layout_key(*own);
    if (!key) return Verdict{true, std::nullopt};
    const auto listing = process::run_capture(state.tools.ffmpeg, {"-hide_banner", "-layouts"}, cancel);
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> names = layouts_with_channels(*listing, stream.channels);
    names.push_back(fmt::format("{}c", stream.channels));
    for (std::size_t i = 0; i < names.size(); ++i) {
      probe::AudioStream trial = stream;
      trial.channel_layout = names[i];
      auto made = silence_extradata(context, work_folder, state, trial, fmt::format("layout-probe-{}-{}.mkv", k, i));
      if (!made) continue;  // a layout this encoder does not take
      if (aac_layout_key(*made) == key) {
        stream.channel_layout = names[i];
        return Verdict{false, std::nullopt};
      }
    }
    return Verdict{true, std::nullopt};
  }
  return Verdict{false, std::nullopt};
}

// The source's average bit rate of stream `index`, from its packets.
std::expected<std::int64_t, std::string> measured_bit_rate(const RenderContext& context, const PipelineState& state,
                                                           std::uint64_t index) {
  const auto output = process::run_capture(state.tools.ffprobe,
                                           {"-v", "error", "-select_streams", std::to_string(index), "-show_entries",
                                            "packet=size", "-of", "csv=p=0", state.source_text},
                                           context.cancel.get());
  if (!output) return std::unexpected(output.error());
  double bytes = 0;
  for (const std::string_view line : text::lines(*output)) {
    if (const auto size = probe::number_text(text::trim(line))) bytes += *size;
  }
  if (!(state.media.duration > 0) || bytes <= 0)
    return std::unexpected(fmt::format("could not measure the bit rate of {}", state.source_text));
  return static_cast<std::int64_t>(std::ceil(bytes * 8 / state.media.duration));
}

// The encoder of track `index` of the rebuilt sound: libvorbis at `quality`
// when one is given (its bit rate option is only a target it may fall far
// short of, and one it cannot set up for a low rate), else as for a silence.
std::expected<process::Args, std::string> rebuild_encoder_args(const probe::AudioStream& stream, std::size_t index,
                                                               std::optional<int> quality) {
  if (!quality) return audio_encoder_args(stream, index);
  const std::string spec = fmt::format("a:{}", index);
  return process::Args{"-c:" + spec,  "libvorbis",
                       "-q:" + spec,  std::to_string(*quality),
                       "-ar:" + spec, std::to_string(stream.sample_rate),
                       "-ac:" + spec, std::to_string(stream.channels)};
}

struct Window {
  double from = 0;
  double to = 0;
};

// The bytes of the packets of stream `index` of `file` (as an argument), of
// those that begin in [from, to) when a window is given.
std::expected<double, std::string> packet_bytes(const RenderContext& context, const PipelineState& state,
                                                const std::string& file, std::uint64_t index,
                                                std::optional<Window> window) {
  process::Args args = {"-v", "error", "-select_streams", std::to_string(index)};
  if (window) args.insert(args.end(), {"-read_intervals", fmt::format("{:.6f}%{:.6f}", window->from, window->to)});
  args.insert(args.end(), {"-show_entries", "packet=pts_time,size", "-of", "csv=p=0", file});
  const auto output = process::run_capture(state.tools.ffprobe, args, context.cancel.get());
  if (!output) return std::unexpected(output.error());
  double bytes = 0;
  for (const std::string_view row : text::lines(*output)) {
    const std::string_view line = text::trim(row);
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const auto time = probe::number_text(line.substr(0, comma));
    const auto size = probe::number_text(line.substr(comma + 1));
    if (!size) continue;
    if (window && !(time && *time >= window->from && *time < window->to)) continue;
    bytes += *size;
  }
  return bytes;
}

// The quality at which libvorbis encodes track `k` (`stream`) again: the
// lowest, from the first whose nominal bit rate reaches the source's own
// (`nominal`) up to 10, whose encoding of up to half a minute from the middle
// of the track has no fewer bytes than the source's packets there; 10 when
// none has. A quality's nominal rate depends on the channels and the sample
// rate, and is read from a silence encoded at it.
std::expected<int, std::string> vorbis_quality(const RenderContext& context, const std::string& work_folder,
                                               const PipelineState& state, const probe::AudioStream& stream,
                                               std::size_t k, std::int64_t nominal) {
  constexpr int kLowest = -1;
  constexpr int kHighest = 10;
  const auto cancel = context.cancel.get();
  const auto encode = [&](int quality, process::Args input,
                          const std::string& name) -> std::expected<std::string, std::string> {
    auto encoder = rebuild_encoder_args(stream, 0, quality);
    if (!encoder) return std::unexpected(encoder.error());
    process::Args args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), encoder->begin(), encoder->end());
    const std::string file = work_file(work_folder, name);
    args.push_back(process::file_argument(text::lossy_utf8(file)));
    if (auto run = process::run_capture(state.tools.ffmpeg, args, cancel); !run) return std::unexpected(run.error());
    return file;
  };
  int lo = kLowest;
  int hi = kHighest;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    auto made =
        encode(mid,
               {"-f", "lavfi", "-i",
                fmt::format("anullsrc=r={}:cl={}", stream.sample_rate, channel_layout_name(stream)), "-t", "0.05"},
               fmt::format("quality-probe-{}-{}.mkv", k, mid));
    if (!made) return std::unexpected(made.error());
    auto headers = stream_extradata(state, *made, 0, cancel);
    if (!headers) return std::unexpected(headers.error());
    const auto aimed = vorbis_nominal_bit_rate(*headers);
    if (aimed && *aimed >= nominal) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // A stretch cut from the middle begins with a click, which costs bits the
  // whole sound does not spend: its first half second is not counted.
  const double duration = state.media.duration;
  const double length = std::min(30.0, duration);
  const double from = std::max(0.0, (duration - length) / 2);
  const double skipped = std::min(0.5, length / 4);
  // ffmpeg seeks from the file's start time; ffprobe tells the packets' own times.
  const double start = state.media.start_time.value_or(0.0);
  auto own = packet_bytes(context, state, state.source_text, stream.index,
                          Window{start + from + skipped, start + from + length});
  if (!own) return std::unexpected(own.error());
  process::Args stretch = {"-t",   fmt::format("{:.6f}", length),    "-i", state.source_text,
                           "-map", fmt::format("0:{}", stream.index)};
  if (from > 0) stretch.insert(stretch.begin(), {"-ss", fmt::format("{:.6f}", from)});
  for (int quality = lo; quality < kHighest; ++quality) {
    auto made = encode(quality, stretch, fmt::format("quality-trial-{}-{}.mkv", k, quality));
    if (!made) return std::unexpected(made.error());
    auto bytes =
        packet_bytes(context, state, process::file_argument(text::lossy_utf8(*made)), 0, Window{skipped, length + 1});
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes >= *own) return quality;
  }
  return kHighest;
}

// Whether t lies in one of the ranges [lo, hi), as a tree of comparisons:
// ffmpeg evaluates it for every frame in steps that grow only with the log of
// the count, and its parser refuses a flat sum of more than about a hundred
// terms.
struct Range {
  double from = 0;
  double to = 0;
  double shift = 0;  // added to a time inside it
};

std::string inside(const std::vector<Range>& ranges, std::size_t lo, std::size_t hi, std::string_view t) {
  if (hi - lo == 1) return fmt::format("between({},{:.6f},{:.6f})", t, ranges[lo].from, ranges[lo].to);
  const std::size_t mid = lo + (hi - lo) / 2;
  return fmt::format("if(lt({},{:.6f}),{},{})", t, ranges[mid].from, inside(ranges, lo, mid, t),
                     inside(ranges, mid, hi, t));
}

// Half-open, so that a frame on the edge of two pieces is taken once.
std::string inside_open(const std::vector<Range>& ranges, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return fmt::format("gte(t,{:.6f})*lt(t,{:.6f})", ranges[lo].from, ranges[lo].to);
  const std::size_t mid = lo + (hi - lo) / 2;
  return fmt::format("if(lt(t,{:.6f}),{},{})", ranges[mid].from, inside_open(ranges, lo, mid),
                     inside_open(ranges, mid, hi));
}

std::string shift_of(const std::vector<Range>& ranges, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return fmt::format("{:.6f}", ranges[lo].shift);
  const std::size_t mid = lo + (hi - lo) / 2;
  return fmt::format("if(lt(T,{:.6f}),{},{})", ranges[mid].from, shift_of(ranges, lo, mid), shift_of(ranges, mid, hi));
}

}  // namespace

Status plan_sound(RenderContext& context, const std::string& work_folder, PipelineState& state,
                  const std::vector<Edit>& edits, std::vector<std::string>& warnings) {
  auto& audio = state.media.audio;
  if (audio.empty()) return {};
  const auto has = [&](auto pick) { return std::any_of(edits.begin(), edits.end(), pick); };
  const bool mutes = has([](const Edit& e) { return e.kind == EditKind::Mute; });
  const bool cuts = has([](const Edit& e) { return e.kind == EditKind::Remove || e.kind == EditKind::Replace; });
  const bool cards = has([](const Edit& e) { return e.kind == EditKind::Replace; });
  std::vector<bool> rebuild(audio.size(), false);
  std::vector<std::optional<std::int64_t>> nominal(audio.size());
  for (std::size_t k = 0; k < audio.size(); ++k) {
    auto verdict = judge_track(context, work_folder, state, audio[k], k, mutes || cuts, mutes || cards);
    if (!verdict) return std::unexpected(verdict.error());
    rebuild[k] = verdict->rebuild;
    nominal[k] = verdict->nominal;
  }
  const auto first = std::find(rebuild.begin(), rebuild.end(), true);
  if (first == rebuild.end()) return {};
  // Every track is encoded again together; one that need not be would lose
  // quality for nothing.
  const probe::AudioStream& own = audio[static_cast<std::size_t>(first - rebuild.begin())];
  for (std::size_t k = 0; k < audio.size(); ++k) {
    if (rebuild[k] || is_lossless(audio[k].codec)) continue;
    return std::unexpected(
        fmt::format("{} edits cannot be made in a file whose sound is {} in one track and '{}' in "
                    "another.",
                    mutes ? "Mute" : "These", codec_title(own.codec), audio[k].codec));
  }
  state.sound_rebuilt = true;
  state.sound_quality.assign(audio.size(), std::nullopt);
  for (std::size_t k = 0; k < audio.size(); ++k) {
    probe::AudioStream& stream = audio[k];
    const std::string name = codec_title(stream.codec);
    if (is_lossless(stream.codec)) {
      warnings.push_back(fmt::format(
          "Sound track {} ({}) was decoded and encoded again as {} without loss, because its pieces cannot be cut "
          "and joined as they are; every sample outside the edits is unchanged.",
          k + 1, name, name));
      continue;
    }
    if (stream.codec == "vorbis") {
      // A header that tells no nominal rate leaves the rate the packets have.
      if (!nominal[k]) {
        auto measured = measured_bit_rate(context, state, stream.index);
        if (!measured) return std::unexpected(measured.error());
        nominal[k] = *measured;
      }
      auto quality = vorbis_quality(context, work_folder, state, stream, k, *nominal[k]);
      if (!quality) return std::unexpected(quality.error());
      state.sound_quality[k] = *quality;
      warnings.push_back(
          fmt::format("Sound track {} ({}) was decoded and encoded again once, as {} at quality {} (no lower than the "
                      "source's), because new silence cannot be joined to it as it is.",
                      k + 1, name, name, *quality));
      continue;
    }
    if (!stream.bit_rate) {
      auto measured = measured_bit_rate(context, state, stream.index);
      if (!measured) return std::unexpected(measured.error());
      stream.bit_rate = *measured;
    }
    warnings.push_back(fmt::format(
        "Sound track {} ({}) was decoded and encoded again once, as {} with the encoder set to {} kb/s (the "
        "source's own rate), because new silence cannot be joined to it as it is.",
        k + 1, name, name, (*stream.bit_rate + 999) / 1000));
  }
  return {};
}

std::string rebuild_filter(const PipelineState& state) {
  // Frames of 32 samples put every edge within a millisecond of its time.
  constexpr int kFrame = 32;
  std::string filter = fmt::format("asetnsamples=n={}:p=0", kFrame);
  if (!state.mutes.empty()) {
    // Every frame that holds a muted sample is silenced, so the silence
    // covers the mute whole: those that begin less than a frame before it.
    std::int64_t rate = 0;
    for (const probe::AudioStream& a : state.media.audio)
      if (a.sample_rate > 0) rate = rate == 0 ? a.sample_rate : std::min(rate, a.sample_rate);
    const double frame = rate > 0 ? static_cast<double>(kFrame) / static_cast<double>(rate) : 0.0;
    const double half_sample = rate > 0 ? 0.5 / static_cast<double>(rate) : 0.0;
    std::vector<Range> muted;
    for (const PlannedEdit& m : state.mutes)
      muted.push_back({m.actual_start - frame + half_sample, m.actual_end - half_sample});
    filter += fmt::format(",volume=volume=0:enable='{}'", inside(muted, 0, muted.size(), "t"));
  }
  if (state.cuts.empty()) return filter;
  const auto& map = state.time_map;
  std::vector<Range> kept;
  double total = 0;
  for (std::size_t i = 0; i < map.output_pieces.size(); ++i) {
    const auto& piece = map.output_pieces[i];
    total += piece.piece_length;
    if (piece.is_card) continue;
    // The piece's picture lasts `piece_length`, from its first frame on.
    kept.push_back(
        {piece.source_start, piece.source_start + piece.piece_length, map.piece_offsets[i] - piece.source_start});
  }
  if (kept.empty()) return filter + fmt::format(",volume=volume=0,atrim=end={:.6f}", total);
  // Every kept frame goes where its picture plays; the gaps (the cards) are
  // filled with silence, and the sound ends with the picture.
  filter += fmt::format(",aselect='{}',asetpts='PTS+({})/TB'", inside_open(kept, 0, kept.size()),
                        shift_of(kept, 0, kept.size()));
  filter += fmt::format(",aresample=async=1:min_hard_comp=0:first_pts=0,apad=whole_dur={:.6f},atrim=end={:.6f}", total,
                        total);
  return filter;
}

Status rebuild_sound(RenderContext& context, const std::string& work_folder, PipelineState& state) {
  if (!state.sound_rebuilt) return {};
  const std::string filter = rebuild_filter(state);
  process::Args args = ffmpeg_base_args();
  args.insert(args.end(), {state.source_text, "-map", "0:a"});
  // Thousands of edits make a filter longer than one argument may be.
  if (filter.size() > 64 * 1024) {
    const std::string script = work_file(work_folder, "sound-filter.txt");
    if (auto saved = fs::replace_file(script, filter); !saved)
      return std::unexpected(
          fmt::format("cannot write {}: {}", text::lossy_utf8(script), fs::failure_text(saved.error())));
    args.insert(args.end(), {"-filter_script:a", text::lossy_utf8(script)});
  } else {
    args.insert(args.end(), {"-filter:a", filter});
  }
  const auto& audio = state.media.audio;
  for (std::size_t k = 0; k < audio.size(); ++k) {
    auto encoder =
        rebuild_encoder_args(audio[k], k, k < state.sound_quality.size() ? state.sound_quality[k] : std::nullopt);
    if (!encoder) return std::unexpected(encoder.error());
    args.insert(args.end(), encoder->begin(), encoder->end());
    const std::string spec = fmt::format(":s:a:{}", k);
    args.insert(args.end(), {"-metadata" + spec, "language=" + audio[k].language.value_or("und")});
    if (audio[k].title) args.insert(args.end(), {"-metadata" + spec, "title=" + *audio[k].title});
    args.insert(args.end(), {fmt::format("-disposition:a:{}", k), audio[k].is_default ? "default" : "0"});
  }
  const std::string output = work_file(work_folder, "sound.mkv");
  args.insert(args.end(), {"-map_chapters", "-1", text::lossy_utf8(output)});
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return run;
  state.audio_override = output;
  state.audio_pieces.clear();
  return {};
}

}  // namespace velkaro::pipeline
