// Requests, one render run through the driver, and the folder it works in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_fixtures.hpp"
#include "session.hpp"
#include "velkaro.hpp"

namespace render_test {

struct Edit {
  std::string id;
  std::string kind;
  double start = 0;
  double end = 0;
  std::string text;
  std::string mode = "fixed";
  double duration = 10;
  bool enabled = true;
};
Edit cut(const std::string& id, double start, double end);
Edit card(const std::string& id, double start, double end, const std::string& text, double seconds);
Edit matched_card(const std::string& id, double start, double end, const std::string& text);
Edit text_over(const std::string& id, double start, double end, const std::string& text = "Over the picture");
Edit mute(const std::string& id, double start, double end);
Json edit_json(const Edit& edit);
std::vector<Json> edit_list(const std::vector<Edit>& edits);

// DejaVu (found by the render itself), big enough to see at 320x180, fast.
Json card_style();
Json render_request(const std::string& path, const std::vector<Edit>& edits, const std::string& output,
                    const std::string& container, bool keep_temp = false, const Json& style = card_style());

struct Outcome {
  bool answered = false;
  bool ok = false;
  Json value;
  std::string error;
  std::vector<Json> events;  // every event line, in order
  pid_t pid = 0;             // the driver's, which names the work folder
  std::string line;          // the answer as printed
};
void PrintTo(const Outcome& outcome, std::ostream* os);

// Reads lines up to the answer with `id`; events go into `outcome`.
Outcome await_answer(Session& session, int id, double seconds = 120, const std::function<void(const Json&)>& seen = {});

// One render in a driver of its own, started in the scratch folder.
Outcome render_once(media_test::Velkaro& home, const Json& request);

// The driver's work folder in `output_folder` (".velkaro-work-PID-" and a
// random ending); a path that does not exist when there is none.
std::string work_folder(const std::string& output_folder, pid_t pid);
bool exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder);

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(render_fixtures().error.empty()) << render_fixtures().error; }
  static const RenderFixtures& movies() { return render_fixtures(); }
  media_test::Velkaro home;
};

}  // namespace render_test
