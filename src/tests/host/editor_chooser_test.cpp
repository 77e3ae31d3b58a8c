// Movies opened the way a user types them into the real file chooser (Ctrl+O,
// Ctrl+L, the path, Enter), again and again, between visits to Settings, in
// one window under a real window manager.
#include <filesystem>

#include "editor_movies.hpp"
#include "editor_page.hpp"
#include "fixtures.hpp"
#include "harness.hpp"

namespace velkaro::host_test {
namespace {

namespace fs = std::filesystem;

// H.264 + MP3 in MP4, 320x180, 25 fps, 9.6 s, as phones and encoders write them.
const Movie& phone_movie() {
  static const Movie made =
      cached_movie("host-chooser-v1", "phone.mp4", [](const std::string& out, const std::string&) {
        return media_test::run_or_error(media_test::ffmpeg(media_test::join({
            media_test::lavfi_video(25, 10),
            media_test::lavfi_sine(440, 44100, 10),
            {"-t", "9.6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"},
            {"-movflags", "+faststart", "-f", "mp4", out},
        })));
      });
  return made;
}

constexpr const char* kScript = R"js(
const key = (args) => bridge.invoke("test_key", args);
if (!(await until(welcomeShown))) return { welcome: false, body: document.body.innerText };
const opened = [];
for (let round = 0; round < T.rounds; round++) {
  // Settings, a field changed, Escape; Settings again, Escape.
  for (const typed of ["x", ""]) {
    $$(".topbar button").find((b) => b.textContent === "Settings")?.click();
    const field = await until(() => $("#settings-ffmpeg"));
    if (!field) return { opened, stuck: "Settings did not open" };
    field.focus();
    if (typed) await key({ text: typed });
    await key({ key: "Escape" });
    if (!(await until(() => !$("#settings-ffmpeg")))) return { opened, stuck: "Escape left Settings open" };
  }
  await key({ key: "o", with: ["Control_L"] });
  const chooser = () => bridge.invoke("test_dialog_active", {});
  if (!(await until(async () => (await chooser()).active))) return { opened, stuck: "Ctrl+O opened no chooser" };
  await key({ key: "l", with: ["Control_L"] });
  const movie = T.movies[round % T.movies.length];
  // Key by key, each taken in before the next, as fingers type; a user who
  // sees a letter missing types the path again.
  for (let tries = 0; tries < 3 && (await chooser()).typed !== movie.path; tries++) {
    await key({ key: "a", with: ["Control_L"] });
    for (const typed of movie.path) await key({ text: typed });
    await until(async () => (await chooser()).typed === movie.path, 2000);
  }
  // While the entry still offers its completions, Enter takes those first: the user presses it again.
  for (let presses = 0; presses < 5 && (await describe())?.action; presses++) {
    await key({ key: "Return" });
    await until(async () => !(await describe())?.action, 2000);
  }
  const shown = await until(() => fileInfo()?.name === movie.name, 60000);
  opened.push({ round, name: fileInfo()?.name ?? null, shown: shown === true });
  if (!shown) return { opened, stuck: "the movie did not open", chooser: await describe() };
}
return { opened };
)js";

class EditorChooser : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(phone_movie().error, "");
    ASSERT_EQ(start_window_manager(), "");
  }
};

// Shows the crash while opening: the window dies now and then (WebKit's allocator
// finds a bad free in the window's process), so it stays off until that is mended.
TEST_F(EditorChooser, DISABLED_OpensTypedPathsBetweenVisitsToSettings) {
  constexpr int kRounds = 6;
  Json movies = Json::array();
  for (const char* name : {"phone one.mp4", "phone-two.mp4"}) {
    fs::copy_file(phone_movie().path, home() + "/" + name);
    movies.push_back({{"path", home() + "/" + name}, {"name", name}});
  }
  const auto result = checked(page(std::string(kEditorHelpers) + kScript, {{"movies", movies}, {"rounds", kRounds}},
                                   {"--page", "editor", "--timeout", "400"}));
  ASSERT_FALSE(result.contains("stuck")) << result.dump(2);
  ASSERT_EQ(result["opened"].size(), static_cast<std::size_t>(kRounds)) << result.dump(2);
  for (const auto& round : result["opened"]) EXPECT_TRUE(round["shown"].get<bool>()) << round.dump();
}

}  // namespace
}  // namespace velkaro::host_test
