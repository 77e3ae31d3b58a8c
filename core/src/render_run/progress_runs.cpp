#include "render_run/progress_runs.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>

#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "json/write.hpp"
#include "probe/json_rules.hpp"
#include "text/lines.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

constexpr std::size_t kKeptTailLines = 15;

constexpr std::array<std::string_view, 9> kDroppedFfmpegPrefixes = {
    "out_time", "bitrate", "total_size", "speed", "fps", "stream_", "dup_", "drop_", "progress"};

struct Outcome {
  int status = 0;
  std::vector<std::string> kept;
};

// ffmpeg 5 still ends with status 0 when it could not finish its output file
// (a full disk while it writes the trailer), leaving a cut-off file; these
// lines of its standard error say so.
bool unfinished_output(const Outcome& outcome) {
  return std::any_of(outcome.kept.begin(), outcome.kept.end(), [](const std::string& line) {
    return line.starts_with("Error writing trailer of ") || line.starts_with("Error closing file ");
  });
}

Status judge(const std::string& program, const Outcome& outcome, bool accept_one, bool unfinished = false) {
  const int status = outcome.status;
  const bool ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (accept_one && WEXITSTATUS(status) == 1));
  if (ok && !unfinished) return {};
  const std::vector<std::string_view> kept(outcome.kept.begin(), outcome.kept.end());
  return std::unexpected(
      fmt::format("{}\n{}", process::exited_text(program, status), process::last_lines(kept, kKeptTailLines)));
}

std::expected<Outcome, std::string> run_with_progress(RenderContext& context, const std::string& program,
                                                      std::string_view word, const process::Args& args,
                                                      const std::function<void(std::string_view)>& handle_line,
                                                      const std::string& working_dir = {}) {
  context.log(fmt::format("> {} {}", word, process::log_command_line(args)));
  process::RunHooks hooks;
  hooks.cancel = context.cancel.get();
  if (context.child_pid) {
    hooks.started = [&](pid_t pid) { context.child_pid->store(static_cast<std::uint32_t>(pid)); };
    // cancel_render kills whatever id it finds, so the id is withdrawn while
    // the ended child still holds it: once reaped it may go to another process.
    hooks.ended = [&] { context.child_pid->store(0); };
  }
  hooks.working_dir = working_dir;
  hooks.stdout_line = handle_line;
  auto ended = process::run_child(program, args, hooks);
  if (!ended) return std::unexpected(ended.error());
  // Killed by the cancel: the render answers as it does when the cancel
  // comes before a run or after it, whatever the child was doing.
  if (ended->cancelled) return std::unexpected(std::string(process::kCancelledText));
  Outcome outcome;
  outcome.status = ended->status;

  std::string err = text::lossy_utf8(ended->err);
  for (char& c : err) {
    if (c == '\r') c = '\n';
  }
  for (const std::string_view line : text::lines(err)) {
    if (!text::trim(line).empty()) {
      handle_line(line);
      outcome.kept.emplace_back(line);
    }
  }
  return outcome;
}

// Linux refuses to start a child with one argument over 128 KiB or, with the
// environment, over about 2 MiB in all; these bounds stay well inside both.
constexpr std::size_t kLongestArgument = 64 * 1024;
constexpr std::size_t kLongestCommandLine = 512 * 1024;

bool too_long_to_pass(const process::Args& args) {
  std::size_t total = 0;
  for (const std::string& arg : args) {
    if (arg.size() > kLongestArgument) return true;
    total += arg.size() + 1 + sizeof(char*);
  }
  return total > kLongestCommandLine;
}

// mkvmerge reads any argument of its command line that starts with "@" as the
// name of an options file, whatever option it belongs to: a title or a track
// name from the movie could make it read options from any file on the disk.
// In its JSON options file every string is taken as it is.
bool read_as_options_file(const process::Args& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg.starts_with('@'); });
}

// A command line too long to pass, or one with an argument mkvmerge would take
// for an options file, goes to mkvmerge as its JSON options file, written
// beside the run's output (always in the work folder): "seg.mkv" gets
// "seg-options.json". The answer is the argument list to start it with.
std::expected<process::Args, std::string> through_options_file(const process::Args& args,
                                                               const std::string& working_dir) {
  const auto output = std::find(args.begin(), args.end(), std::string("-o"));
  const bool needed = too_long_to_pass(args) || read_as_options_file(args);
  if (!needed || output == args.end() || std::next(output) == args.end()) return args;
  const std::string& target = *std::next(output);
  const auto [folder, name] = fs::split_path(target);
  const auto dot = name.rfind('.');
  const std::string file = std::string(folder) +
                           std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot)) +
                           "-options.json";
  json::OrderedValue list = json::OrderedValue::array();
  for (const std::string& arg : args) list.push_back(arg);
  const std::string contents = json::to_compact(list);
  const std::string written = working_dir.empty() || file.starts_with('/') ? file : working_dir + "/" + file;
  if (auto saved = fs::replace_file(written, contents); !saved)
    return std::unexpected(
        fmt::format("cannot write {}: {}", text::lossy_utf8(written), fs::failure_text(saved.error())));
  return process::Args{"@" + file};
}

RunProgress run_progress(const RenderContext& context) {
  return RunProgress{context.stage, context.stage_base, context.stage_span, std::nullopt, 1.0};
}

// The render's cancel, or that of the run's job group, which follows it.
Status check_stopped(const RenderContext& context) { return process::check_cancel(*context.cancel); }

}  // namespace

std::string absolute_path(const std::string& path) {
  std::error_code failed;
  auto absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.string();
}

process::Args ffmpeg_head_args() {
  return {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats"};
}

process::Args ffmpeg_base_args() {
  process::Args args = ffmpeg_head_args();
  args.push_back("-i");
  return args;
}

void ffmpeg_progress_line(const RenderContext& context, const RunProgress& run, std::string_view line) {
  if (line.starts_with("frame=")) {
    const auto frame = probe::integer_text(text::trim(line.substr(6)));
    if (frame && run.total_frames && *run.total_frames > 0) {
      const double percent =
          (static_cast<double>(*frame) / static_cast<double>(*run.total_frames) * run.span + run.base) * 100.0;
      (*context.progress_callback)(RenderProgress{run.stage, percent, ""});
    }
    return;
  }
  for (const auto prefix : kDroppedFfmpegPrefixes) {
    if (line.starts_with(prefix)) return;
  }
  context.log(line);
}

void mkvmerge_output_line(const RenderContext& context, const RunProgress& run, std::string_view line) {
  if (line.starts_with("Progress: ")) {
    std::string_view rest = line.substr(10);
    while (rest.ends_with('%')) rest.remove_suffix(1);
    if (const auto n = probe::number_text(text::trim(rest))) {
      (*context.progress_callback)(
          RenderProgress{run.stage, (*n / 100.0 * run.span * run.weight + run.base) * 100.0, ""});
    }
    return;
  }
  const bool notable = line.find("Error") != std::string_view::npos || line.find("Warning") != std::string_view::npos;
  if (notable && line.find("codec's private data does not match") == std::string_view::npos) context.log(line);
}

Status run_ffmpeg_progress(RenderContext& context, const process::Args& args,
                           std::optional<std::int64_t> total_frames) {
  if (auto cancelled = check_stopped(context); !cancelled) return cancelled;
  RunProgress run = run_progress(context);
  run.total_frames = total_frames;
  const std::string& ffmpeg = context.resolved_tools.ffmpeg;
  auto outcome = run_with_progress(context, ffmpeg, "ffmpeg", args,
                                   [&](std::string_view line) { ffmpeg_progress_line(context, run, line); });
  if (!outcome) return std::unexpected(outcome.error());
  if (auto judged = judge(ffmpeg, *outcome, false, unfinished_output(*outcome)); !judged) return judged;
  return check_stopped(context);
}

Status run_mkvmerge_progress(RenderContext& context, const process::Args& args, double weight,
                             const std::string& working_dir) {
  if (auto cancelled = check_stopped(context); !cancelled) return cancelled;
  auto mkvmerge = tools::require_mkvmerge(context.resolved_tools);
  if (!mkvmerge) return std::unexpected(mkvmerge.error());
  // A program named relative to this process's folder must still be found from the child's.
  if (!working_dir.empty() && !mkvmerge->starts_with('/')) *mkvmerge = absolute_path(*mkvmerge);
  RunProgress run = run_progress(context);
  run.weight = weight;
  // mkvmerge writes its errors to standard output; they belong in the text
  // that tells the user why the run failed.
  std::vector<std::string> errors;
  // Every block of a file it writes holds one frame with its own time. A
  // laced block times its later frames by the track's packet length, which a
  // piece joined on (a silence, a card, an ffmpeg copy) may not share or may
  // lack: PCM then comes out with frames at one time, or going backwards.
  process::Args unlaced = args;
  const auto output = std::find(unlaced.begin(), unlaced.end(), std::string("-o"));
  unlaced.insert(output == unlaced.end() || std::next(output) == unlaced.end() ? unlaced.begin() : output + 2,
                 "--disable-lacing");
  const auto passed = through_options_file(unlaced, working_dir);
  if (!passed) return std::unexpected(passed.error());
  auto outcome = run_with_progress(
      context, *mkvmerge, "mkvmerge", *passed,
      [&](std::string_view line) {
        if (line.starts_with("Error")) errors.emplace_back(line);
        mkvmerge_output_line(context, run, line);
      },
      working_dir);
  if (!outcome) return std::unexpected(outcome.error());
  outcome->kept.insert(outcome->kept.begin(), errors.begin(), errors.end());
  if (auto judged = judge(*mkvmerge, *outcome, true); !judged) return judged;
  return check_stopped(context);
}

}  // namespace velkaro::pipeline
