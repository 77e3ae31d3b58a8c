/*
 * Runs ffmpeg and mkvmerge as child processes, turning their output into progress reports and log
 * lines, and their exit status and last standard-error lines into an error text.
 * run_ffmpeg_progress and run_mkvmerge_progress each check for cancellation, build a RunProgress
 * from the context's current stage and pass a line handler to run_with_progress. That function
 * starts the child and publishes its id in context.child_pid while it runs. It reads standard
 * output line by line while a second thread collects standard error, then feeds the standard-error
 * lines to the same handler. judge then decides from the status and those kept lines, and the
 * mkvmerge identify helpers read the container duration from the JSON that -J prints.
 */
#include "pipeline/progress_runs.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <future>

#include "json/read.hpp"
#include "probe/json_rules.hpp"
#include "process/child.hpp"
#include "text/os_error.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// A failure message quotes at most this many of the last kept lines: with 40 kept lines it shows
// those at indexes 25 to 39.
constexpr std::size_t kKeptTailLines = 15;

// Lines of ffmpeg's progress block that begin with these are dropped instead of logged; "frame="
// lines are turned into progress before this list is checked.
constexpr std::array<std::string_view, 9> kDroppedFfmpegPrefixes = {
    "out_time", "bitrate", "total_size", "speed", "fps", "stream_", "dup_", "drop_", "progress"};

// Gives each complete line of the output, as it arrives, without its line
// break (and a carriage return before it).
template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
  // Bytes read but not yet ended by a newline, carried over to the next read so that a line split
  // between two reads is joined.
  std::string pending;
  char buffer[8192];
  // Once false it stays false, and no further line is handed on.
  bool decodable = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; end of file (0) or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After an undecodable line the rest is only drained, so the child never
    // blocks on a full pipe.
    if (!decodable) continue;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // start ends just past the last newline handled; with pending "ab\ncd", "ab" is handed on,
    // start becomes 3 and "cd" waits for more bytes.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A line that is not valid UTF-8 stops every later line, including the rest of this buffer.
      if (!text::is_valid_utf8(line)) {
        decodable = false;
        break;
      }
      on_line(line);
    }
    // Handled lines are removed and the unfinished tail kept; after an undecodable line everything
    // is dropped, since nothing more is used.
    pending.erase(0, decodable ? start : pending.size());
  }
  // Output that ends without a newline still gives its last piece as a line, unless decoding has
  // stopped or that piece is not valid UTF-8.
  if (decodable && !pending.empty() && text::is_valid_utf8(pending)) on_line(pending);
}

// The child's raw wait status and its non-blank standard-error lines; for mkvmerge, its "Error"
// lines from standard output are put in front.
struct Outcome {
  // Read with WIFEXITED and WEXITSTATUS in judge.
  int status = 0;
  std::vector<std::string> kept;
};

// ffmpeg 5 still ends with status 0 when it could not finish its output file
// (a full disk while it writes the trailer), leaving a cut-off file; these
// lines of its standard error say so.
bool unfinished_output(const Outcome& outcome) {
  // Matched only at the start of a kept line.
  return std::any_of(outcome.kept.begin(), outcome.kept.end(), [](const std::string& line) {
    return line.starts_with("Error writing trailer of ") || line.starts_with("Error closing file ");
  });
}

// Passes when the child exited normally with 0, or with 1 when accept_one is set, and unfinished
// is false. A child ended by a signal never passes, because WIFEXITED is false for it. On failure
// the text names the program file, the status and the tail of the kept lines.
Status judge(const std::string& program, const Outcome& outcome, bool accept_one, bool unfinished = false) {
  const int status = outcome.status;
  const bool ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (accept_one && WEXITSTATUS(status) == 1));
  if (ok && !unfinished) return {};
  std::string tail;
  const std::size_t first = outcome.kept.size() > kKeptTailLines ? outcome.kept.size() - kKeptTailLines : 0;
  for (std::size_t i = first; i < outcome.kept.size(); ++i) {
    if (i > first) tail += '\n';
    tail += outcome.kept[i];
  }
  return std::unexpected(fmt::format("{} exited with {}\n{}", text::lossy_utf8(process::program_file_name(program)),
                                     process::exit_status_text(status), tail));
}

// handle_line gets each standard-output line as it arrives and, once the child has ended, each
// non-blank standard-error line. An error comes back only when the child cannot be started; the
// exit status is left to the caller's judge.
template <class Handler>
std::expected<Outcome, std::string> run_with_progress(RenderContext& context, const std::string& program,
                                                      std::string_view word, const process::Args& args,
                                                      Handler&& handle_line) {
  context.log(fmt::format("> {} {}", word, process::log_command_line(args)));
  process::ToolCommand command = process::tool_command(program);
  command.args = args;
  auto child = process::Child::start(command);
  if (!child) {
    return std::unexpected(
        fmt::format("could not start {}: {}", text::lossy_utf8(program), text::os_error_text(child.error())));
  }
  // The id is stored where a cancel looks for the child to signal.
  context.child_pid->exchange(static_cast<std::uint32_t>(child->pid()));
  // cancel_render signals whatever id it finds, so the id is withdrawn while
  // the ended child still holds it: once reaped it may go to another process.
  const int stderr_fd = child->take_stderr();
  // Stays invalid until std::async returns, which tells the catch below whether a reader was ever
  // given the descriptor.
  std::future<std::string> stderr_text;
  try {
    // Standard error is read beside standard output so neither pipe can fill.
    stderr_text = std::async(std::launch::async, process::read_pipe_task, stderr_fd);
    // An exception from handle_line leaves through the catch below; otherwise this returns at the
    // end of standard output.
    read_lines(child->stdout_fd(), handle_line);
  } catch (...) {
    // The child is not reaped yet, so its id is still its own; killed now, it
    // lets go of standard error and the reader can be joined on the way out.
    context.child_pid->exchange(0);
    ::kill(child->pid(), SIGKILL);
    // If std::async itself threw, no reader took the descriptor, so it is closed here; otherwise
    // it is left to the reader.
    if (!stderr_text.valid()) ::close(stderr_fd);
    throw;
  }
  child->wait_ended();
  context.child_pid->exchange(0);
  Outcome outcome;
  outcome.status = child->wait();

  // get blocks until the reader thread has all of standard error; carriage returns, which can
  // redraw one line in place, become line breaks so that each update is a line of its own.
  std::string err = stderr_text.get();
  for (char& c : err) {
    if (c == '\r') c = '\n';
  }
  std::string_view rest(err);
  // Blank or whitespace-only pieces are neither handled nor kept; "a\n\nb" gives "a" and "b", the
  // last one taken without a newline after it.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (!text::trim(line).empty()) {
      // Standard-error lines pass through the same handler as standard output, so mkvmerge's
      // collector and ffmpeg's logger see them too.
      handle_line(line);
      outcome.kept.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return outcome;
}

// Covers the current stage: its base and span from the context, no frame total yet and a weight of
// 1.
RunProgress run_progress(const RenderContext& context) {
  return RunProgress{context.stage, context.stage_base, context.stage_span, std::nullopt, 1.0};
}

}  // namespace

// -progress pipe:1 sends ffmpeg's key=value progress to standard output, where read_lines parses
// it. The list ends with "-i", so the caller's next argument must be the input.
process::Args ffmpeg_base_args() {
  return {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-i"};
}

// Frame 250 of 1000 with span 0.4 and base 0.2 reports (0.25 * 0.4 + 0.2) * 100 = 30 percent.
// Without a positive total frame count a frame line is dropped; other lines are logged unless they
// begin with one of the dropped prefixes.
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

// "Progress: 42%" with span 0.5, weight 0.5 and base 0.1 reports (0.42 * 0.5 * 0.5 + 0.1) * 100 =
// 20.5 percent. Other lines are logged only when they contain "Error" or "Warning" and are not the
// codec private data message.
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

// Cancellation is checked before the child starts and again after judge has accepted the run; with
// no total_frames no percent is reported.
Status run_ffmpeg_progress(RenderContext& context, const process::Args& args,
                           std::optional<std::int64_t> total_frames) {
  if (auto cancelled = process::check_cancel(*context.cancel_requested); !cancelled) return cancelled;
  RunProgress run = run_progress(context);
  run.total_frames = total_frames;
  const std::string& ffmpeg = context.resolved_tools.ffmpeg;
  auto outcome = run_with_progress(context, ffmpeg, "ffmpeg", args,
                                   [&](std::string_view line) { ffmpeg_progress_line(context, run, line); });
  if (!outcome) return std::unexpected(outcome.error());
  // An exit status of 0 still fails when a kept line tells of a trailer that could not be written
  // or a file that could not be closed.
  if (auto judged = judge(ffmpeg, *outcome, false, unfinished_output(*outcome)); !judged) return judged;
  return process::check_cancel(*context.cancel_requested);
}

// weight scales mkvmerge's own percent inside the stage's span.
Status run_mkvmerge_progress(RenderContext& context, const process::Args& args, double weight) {
  if (auto cancelled = process::check_cancel(*context.cancel_requested); !cancelled) return cancelled;
  const auto mkvmerge = tools::require_mkvmerge(context.resolved_tools);
  if (!mkvmerge) return std::unexpected(mkvmerge.error());
  RunProgress run = run_progress(context);
  run.weight = weight;
  // mkvmerge writes its errors to standard output; they belong in the text
  // that tells the user why the run failed.
  std::vector<std::string> errors;
  // Lines from both pipes pass here; each one beginning with "Error" is collected.
  auto outcome = run_with_progress(context, *mkvmerge, "mkvmerge", args, [&](std::string_view line) {
    if (line.starts_with("Error")) errors.emplace_back(line);
    mkvmerge_output_line(context, run, line);
  });
  if (!outcome) return std::unexpected(outcome.error());
  // The collected errors go ahead of the standard-error lines in the text judge builds.
  outcome->kept.insert(outcome->kept.begin(), errors.begin(), errors.end());
  // true lets an exit status of 1 count as success.
  if (auto judged = judge(*mkvmerge, *outcome, true); !judged) return judged;
  return process::check_cancel(*context.cancel_requested);
}

std::expected<double, std::string> mkvmerge_duration_from_output(std::string_view output) {
  json::Value root;
  try {
    root = json::Value::parse(output);
  } catch (const json::Value::parse_error& e) {
    std::string what = e.what();
    const auto tag_end = what.find("] ");
    // Everything up to the first "] " is cut from the parser's message, so "[tag] text" becomes
    // "text"; a message without it is kept whole.
    return std::unexpected(tag_end == std::string::npos ? what : what.substr(tag_end + 2));
  }
  const std::string missing = "mkvmerge did not report a duration";
  // A missing level, or one of the wrong type, gives the same message.
  if (!root.is_object() || !root.contains("container") || !root["container"].is_object())
    return std::unexpected(missing);
  const auto& container = root["container"];
  if (!container.contains("properties") || !container["properties"].is_object()) return std::unexpected(missing);
  const auto& properties = container["properties"];
  if (!properties.contains("duration") || !properties["duration"].is_number()) return std::unexpected(missing);
  return properties["duration"].get<double>() / 1'000'000'000.0;
}

std::expected<std::string, std::string> mkvmerge_identify(const tools::ResolvedTools& tools, const std::string& file) {
  const auto mkvmerge = tools::require_mkvmerge(tools);
  if (!mkvmerge) return std::unexpected(mkvmerge.error());
  return process::run_capture(*mkvmerge, {"-J", text::lossy_utf8(file)});
}

std::expected<double, std::string> mkvmerge_duration(const tools::ResolvedTools& tools, const std::string& file) {
  const auto output = mkvmerge_identify(tools, file);
  if (!output) return std::unexpected(output.error());
  return mkvmerge_duration_from_output(*output);
}

}  // namespace velkaro::pipeline
