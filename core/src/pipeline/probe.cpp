#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "pipeline/card_clip.hpp"
#include "pipeline/stages.hpp"
#include "probe/json_rules.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/lines.hpp"
#include "text/numbers.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

bool is_card(EditKind kind) { return kind == EditKind::Replace || kind == EditKind::TextOverVideo; }

Status validate(const std::vector<Edit>& edits, double duration) {
  for (const Edit& e : edits) {
    if (!(e.start >= 0 && e.end > e.start && e.start < duration)) {
      return std::unexpected(fmt::format("Edit {} has an invalid range ({} to {}).", e.id,
                                         text::seconds_text(e.start, 3), text::seconds_text(e.end, 3)));
    }
    if (is_card(e.kind) && !card_shows_text(e.text)) {
      return std::unexpected(fmt::format("Edit {} needs some text for its card.", e.id));
    }
  }
  for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
    const Edit& a = edits[i];
    const Edit& b = edits[i + 1];
    if (a.end - 0.001 > b.start) {
      return std::unexpected(fmt::format("Edits overlap: {}-{} and {}-{}.", text::seconds_text(a.start, 2),
                                         text::seconds_text(a.end, 2), text::seconds_text(b.start, 2),
                                         text::seconds_text(b.end, 2)));
    }
  }
  return {};
}

// The codecs ffmpeg's MP4 writer takes as they are (it has no tag for the
// others, or calls them experimental, as FLAC and TrueHD): every kept stretch
// is copied, and every card and silence is encoded in the source's codec.
bool mp4_holds_picture(std::string_view codec) {
  constexpr std::array<std::string_view, 9> kHeld = {"h264",  "hevc", "mpeg4", "mpeg2video", "mpeg1video",
                                                     "mjpeg", "vp9",  "av1",   "png"};
  return std::find(kHeld.begin(), kHeld.end(), codec) != kHeld.end();
}
bool mp4_holds_sound(std::string_view codec) {
  constexpr std::array<std::string_view, 9> kHeld = {"aac", "mp3",  "mp2",  "ac3",   "eac3",
                                                     "dts", "opus", "alac", "vorbis"};
  return std::find(kHeld.begin(), kHeld.end(), codec) != kHeld.end();
}

// A render to MP4 whose picture or sound MP4 cannot hold would fail only at
// its very end.
std::optional<std::string> mp4_refusal(const probe::MediaInfo& media) {
  const auto refuse = [](std::string_view what, std::string_view codec) {
    return fmt::format("An MP4 file cannot hold the {} codec {} of this movie; choose Matroska (MKV) instead.", what,
                       codec);
  };
  if (media.video && !mp4_holds_picture(media.video->codec)) return refuse("picture", media.video->codec);
  for (const probe::AudioStream& a : media.audio)
    if (!mp4_holds_sound(a.codec)) return refuse("sound", a.codec);
  return std::nullopt;
}

// The end of the latest packet ffprobe lists from `interval` on, from the
// movie's start; none when it lists none or cannot read the file there.
std::optional<double> last_packet_end(const RenderContext& context, const PipelineState& state, const std::string& path,
                                      const std::string& interval) {
  const double start = state.media.start_time.value_or(0.0);
  std::vector<std::string> args = {"-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0"};
  if (!interval.empty()) args.insert(args.end(), {"-read_intervals", interval});
  args.push_back(process::file_argument(text::lossy_utf8(path)));
  const auto output = process::run_capture(state.tools.ffprobe, args, context.cancel.get());
  if (!output) return std::nullopt;
  std::optional<double> latest;
  for (const std::string_view row : text::lines(*output)) {
    const std::string_view line = text::trim(row);
    const auto comma = line.find(',');
    const auto pts = probe::number_text(line.substr(0, comma));
    if (!pts) continue;
    const auto length = comma == std::string_view::npos ? std::nullopt : probe::number_text(line.substr(comma + 1));
    latest = std::max(latest.value_or(0.0), *pts + length.value_or(0.0) - start);
  }
  return latest;
}

// A file cut short (a download or copy that stopped) still gives the whole
// length in its header, but its packets end early: none of them reaches
// the last seconds it gives. A picture or sound that merely ends first is
// no damage; the movie's other track goes on.
Status whole_source(const RenderContext& context, const PipelineState& state, const std::string& path) {
  const double duration = state.media.duration;
  if (!(duration > 3.0)) return {};
  const double start = state.media.start_time.value_or(0.0);
  auto latest = last_packet_end(context, state, path, fmt::format("{:.6f}%", start + duration - 3.0));
  // A file ffprobe cannot read there is left to the stages that read it.
  if (latest && *latest >= duration - 2.0) return {};
  // A seek that an index sends past the file's end lists nothing: only the
  // packets from the start tell where it ends.
  if (!latest) latest = last_packet_end(context, state, path, "");
  if (!latest || *latest >= duration - 2.0) return {};
  return std::unexpected(fmt::format(
      "The source movie {} is damaged: it ends at {} s, before the {} s its header gives, as a file cut short does. "
      "Repair it or use a complete copy.",
      text::lossy_utf8(path), text::seconds_text(*latest, 3), text::seconds_text(duration, 3)));
}

}  // namespace

std::expected<std::vector<Edit>, std::string> prepare_source(RenderContext& context, const RenderRequest& request,
                                                             const std::string& work_folder, PipelineState& state) {
  state.tools = context.resolved_tools;
  set_stage(context, stage_span("probe"));
  auto media = probe::probe_file(state.tools, request.path, context.cancel.get());
  if (!media) return std::unexpected(media.error());
  state.media = std::move(*media);
  state.original_duration = state.media.duration;
  if (!state.media.video) return std::unexpected(std::string("The file has no video stream."));
  if (auto whole = whole_source(context, state, request.path); !whole) return std::unexpected(whole.error());
  state.video = *state.media.video;
  state.fps = probe::frames_per_second(state.video);

  std::vector<Edit> edits;
  std::copy_if(request.edits.begin(), request.edits.end(), std::back_inserter(edits),
               [](const Edit& e) { return e.enabled; });
  if (edits.empty()) return std::unexpected(std::string("There are no enabled edits to apply."));
  // Each edit is checked in the request's order, before sorting.
  for (const Edit& e : edits) {
    if (auto valid = validate({e}, state.media.duration); !valid) return std::unexpected(valid.error());
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  if (auto valid = validate(edits, state.media.duration); !valid) return std::unexpected(valid.error());
  for (Edit& e : edits) e.end = std::min(e.end, state.media.duration);
  if (request.container == "mp4") {
    if (auto refused = mp4_refusal(state.media)) return std::unexpected(*refused);
  }
  state.source_path = request.path;
  state.request_path = request.path;

  const bool has_cards = std::any_of(edits.begin(), edits.end(), [](const Edit& e) { return is_card(e.kind); });
  if (auto remuxed = remux_source(context, request, work_folder, state, has_cards); !remuxed)
    return std::unexpected(remuxed.error());
  state.source_text = process::file_argument(text::lossy_utf8(state.source_path));
  return edits;
}

}  // namespace velkaro::pipeline
