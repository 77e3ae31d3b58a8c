#include "probe/mkvmerge_identify.hpp"

#include <fmt/format.h>
#include <sys/wait.h>

#include "json/read.hpp"
#include "process/cancel.hpp"
#include "process/run.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::probe {

namespace {

// As many standard error lines as the short runs quote.
constexpr std::size_t kIdentifyTailLines = 12;

}  // namespace

std::expected<double, std::string> mkvmerge_duration_from_output(std::string_view output) {
  json::Value root;
  try {
    root = json::Value::parse(output);
  } catch (const json::Value::exception& e) {
    // Not only a parse error: a number too large for a double is out of range.
    std::string what = e.what();
    const auto tag_end = what.find("] ");
    return std::unexpected(tag_end == std::string::npos ? what : what.substr(tag_end + 2));
  }
  const std::string missing = "mkvmerge did not report a duration";
  if (!root.is_object() || !root.contains("container") || !root["container"].is_object())
    return std::unexpected(missing);
  const auto& container = root["container"];
  if (!container.contains("properties") || !container["properties"].is_object()) return std::unexpected(missing);
  const auto& properties = container["properties"];
  if (!properties.contains("duration") || !properties["duration"].is_number()) return std::unexpected(missing);
  return properties["duration"].get<double>() / 1'000'000'000.0;
}

std::string mkvmerge_identify_errors(std::string_view output) {
  const auto root = json::Value::parse(output, nullptr, false);
  if (!root.is_object() || !root.contains("errors") || !root["errors"].is_array()) return "";
  std::string lines;
  for (const auto& error : root["errors"]) {
    if (!error.is_string()) continue;
    const auto line = text::trim(error.get_ref<const std::string&>());
    if (line.empty()) continue;
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  return lines;
}

// mkvmerge says why it cannot read a file in the "errors" of the JSON it
// writes to standard output, not on standard error: the failure quotes them.
std::expected<std::string, std::string> mkvmerge_identify(const tools::ResolvedTools& tools, const std::string& file,
                                                          const process::Cancel* cancel) {
  const auto mkvmerge = tools::require_mkvmerge(tools);
  if (!mkvmerge) return std::unexpected(mkvmerge.error());
  process::RunHooks hooks;
  hooks.cancel = cancel;
  auto ended = process::run_child(*mkvmerge, {"-J", process::file_argument(text::lossy_utf8(file))}, hooks);
  if (!ended) return std::unexpected(ended.error());
  if (ended->cancelled) return std::unexpected(std::string(process::kCancelledText));
  const std::string out = text::lossy_utf8(ended->out);
  if (WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0) return out;
  std::string reasons = mkvmerge_identify_errors(out);
  if (reasons.empty()) reasons = process::stderr_tail(text::lossy_utf8(ended->err), kIdentifyTailLines);
  return std::unexpected(fmt::format("{}:\n{}", process::exited_text(*mkvmerge, ended->status), reasons));
}

}  // namespace velkaro::probe
