/*
 * Builds render requests from Edit values, runs one render through a Session, and collects its
 * answer and events into an Outcome. It also lists what the render leaves in a folder. cut() is
 * the base every other edit builder starts from before changing kind, text, duration or mode.
 * edit_json and render_request turn edits into the JSON the driver receives. render_once sends a
 * request with id 1, waits through await_answer, then checks the driver's exit status and that no
 * process mentioning the scratch folder is still running.
 */
#include "render_support.hpp"

#include <algorithm>
#include <filesystem>

namespace render_test {

namespace fs = std::filesystem;

Edit cut(const std::string& id, double start, double end) {
  Edit e;
  e.id = id;
  e.kind = "remove";
  e.start = start;
  e.end = end;
  return e;
}

Edit card(const std::string& id, double start, double end, const std::string& text, double seconds) {
  Edit e = cut(id, start, end);
  e.kind = "replace";
  e.text = text;
  e.duration = seconds;
  return e;
}

Edit matched_card(const std::string& id, double start, double end, const std::string& text) {
  Edit e = card(id, start, end, text, 10);
  e.mode = "match";
  return e;
}

Edit text_over(const std::string& id, double start, double end, const std::string& text) {
  Edit e = cut(id, start, end);
  e.kind = "textOverVideo";
  e.text = text;
  return e;
}

Edit mute(const std::string& id, double start, double end) {
  Edit e = cut(id, start, end);
  e.kind = "mute";
  return e;
}

Json edit_json(const Edit& e) {
  // The mode field goes out under the key durationMode.
  return Json{{"id", e.id},     {"kind", e.kind},         {"start", e.start},       {"end", e.end},
              {"text", e.text}, {"durationMode", e.mode}, {"duration", e.duration}, {"enabled", e.enabled}};
}

std::vector<Json> edit_list(const std::vector<Edit>& edits) {
  std::vector<Json> out;
  for (const auto& e : edits) out.push_back(edit_json(e));
  return out;
}

Json card_style() {
  return Json{{"fontFile", ""}, {"fontSizeRatio", 0.1}, {"textColor", "white"}, {"backgroundColor", "navy"},
              {"fade", 0.2},    {"preset", "ultrafast"}};
}

Json render_request(const std::string& path, const std::vector<Edit>& edits, const std::string& output,
                    const std::string& container, bool keep_temp, const Json& style) {
  return Json{{"request",
               {{"path", path},
                {"edits", edit_list(edits)},
                {"output", output},
                {"container", container},
                {"style", style},
                {"keepTemp", keep_temp}}}};
}

void PrintTo(const Outcome& outcome, std::ostream* os) { *os << (outcome.answered ? outcome.line : "(no answer)"); }

Outcome await_answer(Session& session, int id, double seconds, const std::function<void(const Json&)>& seen) {
  Outcome outcome;
  outcome.pid = session.pid();
  // Every line reaches seen, but only objects with an event key are kept in outcome.events; pid is
  // set first, so it is there even when no answer comes.
  const auto answer = session.answer(id, seconds, [&](const Json& line) {
    if (line.is_object() && line.contains("event")) outcome.events.push_back(line);
    if (seen) seen(line);
  });
  if (!answer) return outcome;
  outcome.answered = true;
  outcome.line = answer->dump();
  // An ok key wins over error; a non-string error, or an answer with neither key, leaves ok false
  // and error empty.
  if (answer->contains("ok")) {
    outcome.ok = true;
    outcome.value = (*answer)["ok"];
  } else if (answer->contains("error") && (*answer)["error"].is_string()) {
    outcome.error = (*answer)["error"].get<std::string>();
  }
  return outcome;
}

Outcome render_once(media_test::Velkaro& home, const Json& request) {
  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", request);
  Outcome outcome = await_answer(session, 1);
  // EXPECT rather than ASSERT, so the driver is still finished and stray processes are still
  // killed after a missing answer.
  EXPECT_TRUE(outcome.answered) << "the render did not answer";
  EXPECT_EQ(session.finish(), 0);
  const auto left = media_test::kill_processes_mentioning(home.dir());
  EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
  return outcome;
}

std::string work_folder(const std::string& output_folder, pid_t pid) {
  const std::string prefix = ".velkaro-work-" + std::to_string(pid) + "-";
  // folder_names is sorted, so the first match in name order wins; the trailing dash in the prefix
  // keeps pid 42 from matching .velkaro-work-421-.
  for (const auto& name : folder_names(output_folder))
    if (name.starts_with(prefix)) return output_folder + "/" + name;
  return output_folder + "/" + prefix + "(none)";
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as present, and a failed lookup gives false instead of
  // throwing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code, a missing or unreadable folder yields an empty list rather than an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace render_test
