/*
 * Builds the mkvmerge arguments for subtitle tracks and chapters that cannot be copied straight
 * from the source. Each stream that needs handling is extracted, retimed through state.time_map
 * when there are cuts, and written to the work folder. Its path and options are appended to
 * state.subtitle_args, and state.subtitle_files counts these files. Image tracks and failed
 * extractions only add warnings, while a failed write stops the stage.
 */
#include "pipeline/subs.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

#include "fs/files.hpp"
#include "pipeline/stages.hpp"
#include "subs/extract.hpp"
#include "subs/retime.hpp"
#include "text/os_error.hpp"

namespace velkaro::pipeline {

namespace {

// Joins name onto work_folder and replaces any file there with contents; returns the full path for
// mkvmerge, or the OS error as text.
std::expected<std::string, std::string> write_work_file(const std::string& work_folder, const std::string& name,
                                                        std::string_view contents) {
  std::string path = (std::filesystem::path(work_folder) / name).string();
  if (auto written = fs::replace_file(path, contents); !written) {
    return std::unexpected(text::os_error_text(written.error()));
  }
  return path;
}

std::string flag(bool set) { return set ? "yes" : "no"; }

}  // namespace

bool unread_by_mkvmerge(const probe::SubtitleStream& stream) { return stream.text && stream.codec == "mov_text"; }

std::expected<void, std::string> run_subs_stage(RenderContext& context, PipelineState& state,
                                                const std::string& work_folder, std::vector<std::string>& warnings) {
  set_stage(context, stage_span("subs"));
  // Cleared first, so running the stage again does not append to the arguments of an earlier run.
  state.subtitle_args.clear();
  state.chapter_args.clear();
  state.subtitle_files = 0;
  // Without cuts every time is still right; the mux copies the streams from
  // the source, but for those mkvmerge cannot read, which go as files.
  const bool cut = !state.cuts.empty();

  const auto& subtitles = state.media.subtitles;
  // The cached list in state when it is valid, else one queried through the tools; binary_search
  // below needs it sorted.
  const auto languages =
      state.languages.valid() ? state.languages.get() : known_languages(state.tools, context.cancel.get());
  for (std::size_t k = 0; k < subtitles.size(); ++k) {
    const probe::SubtitleStream& stream = subtitles[k];
    // Without cuts only text mov_text streams reach the rest of the loop; with cuts every stream
    // does.
    if (!cut && !unread_by_mkvmerge(stream)) continue;
    const std::string language = stream.language.value_or("und");
    // Only reachable for image tracks when there are cuts, because unread_by_mkvmerge requires
    // text; k + 1 numbers tracks from one in the message.
    if (!stream.text) {
      warnings.push_back(
          fmt::format("Subtitle track {} ({}) is image based ({}) and was dropped because the timeline changed.", k + 1,
                      language, stream.codec));
      continue;
    }
    auto extracted = subs::extract_subtitle_text(state.tools, state.source_path, stream, context.cancel.get());
    if (!extracted) {
      warnings.push_back(
          fmt::format("Subtitle track {} could not be extracted and was dropped: {}", k + 1, extracted.error()));
      continue;
    }
    // Anything other than "ass" is treated as SRT, both for the retimer and for the extension.
    const bool ass = extracted->format == "ass";
    // Without cuts the times are still right, so the extracted text is written unchanged.
    const std::string retimed = !cut  ? extracted->text
                                : ass ? subs::retime_ass(extracted->text, state.time_map)
                                      : subs::retime_srt(extracted->text, state.time_map);
    // The source index keeps names distinct: track 3 as ASS gives "sub-03.ass".
    auto path = write_work_file(work_folder, fmt::format("sub-{:02}.{}", k, ass ? "ass" : "srt"), retimed);
    // A write failure aborts the whole stage, while a failed extraction only drops its own track.
    if (!path) return std::unexpected(path.error());
    auto& args = state.subtitle_args;
    // mkvmerge refuses the whole mux for a code it does not know, which a
    // file may well hold: such a track is written without one.
    if (std::binary_search(languages->begin(), languages->end(), language))
      args.insert(args.end(), {"--language", "0:" + language});
    // "0:" addresses the first track of the file given after these options.
    if (stream.title) args.insert(args.end(), {"--track-name", "0:" + *stream.title});
    args.insert(args.end(), {"--default-track-flag", "0:" + flag(stream.is_default), "--forced-display-flag",
                             "0:" + flag(stream.forced), *path});
    ++state.subtitle_files;
  }

  // Chapters are rewritten only when cuts moved times; a null result from chapters_xml leaves
  // chapter_args empty.
  if (cut && !state.media.chapters.empty()) {
    if (const auto xml = subs::chapters_xml(state.media.chapters, state.time_map)) {
      auto path = write_work_file(work_folder, "chapters.xml", *xml);
      if (!path) return std::unexpected(path.error());
      state.chapter_args = {"--chapters", *path};
    }
  }
  return {};
}

}  // namespace velkaro::pipeline
