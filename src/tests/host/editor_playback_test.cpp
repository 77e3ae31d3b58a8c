// The editor page moving through a movie in the real window with the real
// back end: dragging the scrub bar, playing the preview clips, and making the
// edited movie from the render dialog, to the end, stopped halfway, and with
// the window closed halfway.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "editor_page.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "inspect.hpp"
#include "spawn.hpp"

namespace velkaro::host_test {
namespace {

namespace fs = std::filesystem;

// Besides the error text and the path, this holds the movie's keyframe times in seconds, used to
// predict which fast still a drag shows.
struct Movie {
  // Empty when the movie was made.
  std::string error;
  std::string path;
  // Filled only when making succeeded.
  std::vector<double> keyframes;
};

// H.264 + AAC in Matroska, 320x180, 24 fps, 24 s, a keyframe every 2 s
// exactly; made once per build tree.
const Movie& movie() {
  // An immediately invoked lambda in a function-local static, so the movie is made and probed once
  // per process, on the first call.
  static const Movie made = [] {
    Movie m;
    // The path is written into m.path. The cache key "host-playback-v1" keeps the file across runs
    // of the same build tree.
    m.error = media_test::make_cached(
        "host-playback-v1", {{"river.mkv", &m.path, [](const std::string& out, const std::string&) {
                                // At 24 fps, -g 48 and -keyint_min 48 put a keyframe every 48
                                // frames, which is 2 s, and -sc_threshold 0 adds no scene-cut
                                // keyframes. Over 24 s that gives keyframes at 0, 2, …, 22, twelve
                                // in all.
                                return media_test::run_or_error(media_test::ffmpeg(media_test::join({
                                    media_test::lavfi_video(24, 24),
                                    media_test::lavfi_sine(440, 48000, 24),
                                    {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                     "48", "-keyint_min", "48", "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
                                    {"-c:a", "aac", "-f", "matroska", out},
                                })));
                              }}});
    // Keyframes are read only when making succeeded; otherwise the list stays empty and SetUp
    // fails on the error.
    if (m.error.empty()) m.keyframes = media_test::keyframe_times(m.path);
    return m;
  }();
  return made;
}

// A movie is opened the way a user opens one; keys go to the page's window
// listener; text is typed into a field the way the browser reports typing.
constexpr const char* kPlaybackHelpers = R"js(
const openMovie = async (path) => {
  if (!(await until(welcomeShown))) return false;
  pressCtrlO();
  if (!(await chooseFile(path))) return false;
  return until(() => {
    const still = $(".preview .screen img.frame");
    return still?.complete && still.naturalWidth > 0 && !$(".busy") && !$(".frame-spinner");
  }, 30000);
};
const prefix = "data:image/jpeg;base64,";
const widthOf = async (src) => {
  const image = new Image();
  image.src = src;
  await image.decode();
  return image.naturalWidth;
};
const still = () => $(".preview .screen img.frame");
// The page has drawn what the last event changed, and run the effects that follow.
const drawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
// A key press, and the page drawn again before the next one, as between a user's presses.
const key = async (name, extra = {}) => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...extra }));
  await drawn();
};
const typeInto = async (field, value) => {
  field.focus();
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  await drawn();
};
// The time box: a time typed and Enter pressed; answers the playhead's text after.
const seekWithTimeBox = async (value) => {
  const box = $(".time-input");
  await typeInto(box, value);
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  await drawn();
  return text(".screen-time");
};
// A button by the tip it shows (the text before its key cap).
const tipped = (tip) =>
  $$("button.btn").find((b) => b.parentElement?.querySelector(".tip")?.firstChild?.textContent === tip) ?? null;
const tipOf = (button) => button?.parentElement?.querySelector(".tip")?.firstChild?.textContent ?? null;
const button = (scope, label) => $$(scope + " button").find((b) => b.textContent === label) ?? null;
// The X server's own pointer clicks: the web view takes it for the user's, so
// the page may then play sound. Under Xvfb the view hands the pointer's events
// to the page only when the next one comes, so small moves follow the click.
const userClick = async (element) => {
  const box = element.getBoundingClientRect();
  const x = Math.round(box.left + box.width / 2);
  const y = Math.round(box.top + box.height / 2);
  let trusted = false;
  const seen = (event) => { trusted = event.isTrusted; };
  element.addEventListener("click", seen);
  await bridge.invoke("test_pointer", { x, y, button: "click" });
  // One click only, however long it takes: on a loaded machine the X server
  // has been seen to hand it on seconds late, and a second would toggle back.
  for (let i = 0; !trusted && i < 400 * GUARD; i++) {
    await sleep(50);
    await bridge.invoke("test_pointer", { x: x + (i % 2), y });
  }
  element.removeEventListener("click", seen);
  return trusted;
};
)js";

// The page's clock: hh:mm:ss.mmm, the milliseconds rounded.
std::string page_clock(double seconds, bool millis = true) {
  // Seconds become whole milliseconds by rounding half up, with negatives clamped to 0. For
  // example, 3725.0006 becomes 3725001 ms.
  const auto m = static_cast<long long>(std::floor(std::max(0.0, seconds) * 1000 + 0.5));
  // Hours are not wrapped. Tracing 3725001 ms: 1 h, 62 % 60 = 2 min and 3725 % 60 = 5 s give
  // "01:02:05".
  const auto text = fmt::format("{:02}:{:02}:{:02}", m / 3'600'000, m / 60'000 % 60, m / 1000 % 60);
  // Without millis the rounded milliseconds are dropped, so 1.9996 s first rounds to 2000 ms and
  // reads "00:00:02".
  return millis ? fmt::format("{}.{:03}", text, m % 1000) : text;
}

// The inverse of page_clock: "00:00:14.400" gives 14.4.
double seconds_of(const std::string& clock_text) {
  int h = 0;
  int m = 0;
  double s = 0;
  // A text without three fields gives NaN. Every comparison with NaN is false, so a malformed
  // clock fails the EXPECT that uses it.
  if (std::sscanf(clock_text.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return NAN;
  return h * 3600 + m * 60 + s;
}

// Work folders are recognized only by the ".velkaro-work-" name prefix. A missing or unreadable
// folder yields an empty list, because the error is swallowed.
std::vector<std::string> work_folders(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.path().filename().string().starts_with(".velkaro-work-")) found.push_back(entry.path().string());
  return found;
}

// /proc cmdline separates arguments with NUL bytes. Turning them into spaces lets contains() find
// a token in the command line, and the comm comparisons still see the trailing newline.
std::string proc_text(const std::string& path) {
  auto text = read_file(path);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The ffmpeg and mkvmerge children of `pid` (of any of its threads) whose
// command line mentions `token`.
std::vector<pid_t> media_children(pid_t pid, const std::string& token) {
  // Each thread has its own children file under /proc/<pid>/task, listing only the processes that
  // thread started. A child started by any of the program's threads is found only by reading them
  // all.
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ignored)) {
    std::istringstream children(read_file(task.path() / "children"));
    // The children file is a whitespace-separated list of pids; reading stops when the stream runs
    // out.
    for (pid_t child = 0; children >> child;) {
      const auto proc = "/proc/" + std::to_string(child);
      const auto comm = proc_text(proc + "/comm");
      // Only ffmpeg and mkvmerge count, and only if their arguments mention the token, so
      // unrelated children are left out.
      if ((comm == "ffmpeg\n" || comm == "mkvmerge\n") && proc_text(proc + "/cmdline").contains(token))
        found.push_back(child);
    }
  }
  return found;
}

// Alive and not a zombie waiting to be reaped.
bool still_running(pid_t pid) {
  // Once the process is gone the stat file cannot be read, which gives an empty text, no ") " and
  // so false.
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in stat is in parentheses and may itself hold spaces or ")". The last ") " marks its
  // end, and the state letter follows it.
  const auto name_end = stat.rfind(") ");
  // The state letter "Z", a zombie, counts as not running.
  return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") != 0;
}

// Every test here opens a fresh copy of the cached movie in the home folder under a name with
// spaces.
class EditorPlayback : public HostTest {
 protected:
  // Fails early if the movie could not be made, or has fewer than the twelve keyframes its
  // encoding gives.
  void SetUp() override {
    ASSERT_EQ(movie().error, "");
    ASSERT_GE(movie().keyframes.size(), 12u);
    // The page opens this copy, and the output names it proposes derive from this file name.
    movie_path_ = home() + "/Abend am Fluss.mkv";
    fs::copy_file(movie().path, movie_path_);
  }

  // Runs a page script to its end. The editor and playback helpers come first, and `movie` is
  // always added to the constants.
  PageRun editor(const std::string& script, Json constants, bool real_render = false) {
    constants["movie"] = movie_path_;
    return page(std::string(kEditorHelpers) + kPlaybackHelpers + script, constants, editor_options(real_render));
  }
  // The editor left running with the real render.
  Child start_editor(const std::string& script, Json constants) {
    constants["movie"] = movie_path_;
    return start_page(std::string(kEditorHelpers) + kCloseHelpers + kPlaybackHelpers + script, constants,
                      editor_options(true));
  }
  // The editor page with a time limit of 85. "--render real" is added only when asked for.
  static std::vector<std::string> editor_options(bool real_render) {
    std::vector<std::string> options = {"--page", "editor", "--timeout", "85"};
    if (real_render) options.insert(options.end(), {"--render", "real"});
    return options;
  }

  // Set in SetUp before any test body runs.
  std::string movie_path_;
};

// While the button is down, dragging shows only keyframe stills 720 wide. When it is let go, the
// exact frame at the preview width replaces them and stays.
TEST_F(EditorPlayback, DraggingTheScrubBarShowsFastStillsThenTheExactOne) {
  // The fast still of a time is the keyframe at or before it: one per keyframe.
  Json probes = Json::array();
  // Keyframes under 16 s become probes 0.25 s past each one: 0.25, 2.25, …, 14.25. The script's
  // keyframeAt counts the probes at or before a time, minus one. For example, 9.1 s counts the
  // keyframes 0, 2, 4, 6 and 8, which gives index 4.
  for (const double k : movie().keyframes)
    if (k < 16) probes.push_back(k + 0.25);
  // The drag goes from 0.1 to 0.6 of the bar in 24 steps, each 0.5/24 of the bar, or 0.5 s of the
  // 24 s movie. Every fourth step, which is 2 s on, waits for its keyframe still, giving six held
  // entries. Stills are tagged "pressed" or "released" by the phase at the moment they show.
  const auto result = checked(editor(R"js(
    if (!(await openMovie(T.movie))) return { opened: false, body: document.body.innerText };
    const media = await bridge.invoke("probe_media", { path: T.movie });
    const settings = await bridge.invoke("get_settings", {});
    const errors = [];
    window.addEventListener("error", (event) => errors.push(String(event.message)));

    const bar = $(".scrub");
    const box = bar.getBoundingClientRect();
    const y = box.top + box.height / 2;
    // Whole pixels, as a pointer gives them.
    const xAt = (fraction) => Math.round(box.left + box.width * fraction);
    // The mouse's own pointer: WebKit refuses to capture a pointer it does not know.
    const pointer = (type, x) => bar.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0,
      buttons: type === "pointerup" ? 0 : 1, pointerId: 1, pointerType: "mouse", isPrimary: true }));

    let phase = "pressed";
    const stills = [];
    new MutationObserver(() => {
      const src = still()?.getAttribute("src");
      if (src && stills[stills.length - 1]?.src !== src) stills.push({ phase, src });
    }).observe($(".preview .screen"), { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });

    // The keyframe stills, as the page gets them while the bar is dragged.
    const fast = [];
    for (const time of T.probes)
      fast.push(prefix + (await bridge.invoke("frame_at", { path: T.movie, time, width: 720, accurate: false })));
    const keyframeAt = (time) => T.probes.filter((probe) => probe - 0.25 <= time).length - 1;

    // The still the drag must end on while the button is still down: the keyframe under six tenths.
    const releaseX = xAt(0.6);
    const releaseTime = ((releaseX - box.left) / box.width) * media.duration;
    const heldStill = prefix + (await bridge.invoke("frame_at", { path: T.movie, time: releaseTime, width: 720,
                                                                   accurate: false }));

    // From a tenth of the bar to six tenths, in steps; every fourth, two seconds on, is held until the
    // keyframe still under the pointer shows (a loaded machine takes its time; the page must get there).
    pointer("pointerdown", xAt(0.1));
    const clocks = [];
    const held = [];
    for (let i = 1; i <= 24; i++) {
      const x = xAt(0.1 + (0.5 * i) / 24);
      const clockBefore = text(".screen-time");
      const from = stills.length;
      pointer("pointermove", x);
      await until(() => text(".screen-time") !== clockBefore, 15000);
      clocks.push(text(".screen-time"));
      if (i % 4 !== 0) continue;
      const wanted = fast[keyframeAt(((x - box.left) / box.width) * media.duration)];
      held.push(await until(() => still()?.getAttribute("src") === wanted ||
                                  stills.slice(from).some((entry) => entry.src === wanted), 15000));
    }
    await until(() => still()?.getAttribute("src") === heldStill, 15000);
    const spinnerWhilePressed = $(".frame-spinner") !== null;
    phase = "released";
    pointer("pointerup", releaseX);
    const exact = await until(async () => {
      const image = still();
      if (!image || $(".frame-spinner")) return null;
      return (await widthOf(image.src)) === settings.previewWidth ? image.getAttribute("src") : null;
    });
    // Every still asked for has been answered and drawn: one that came after the release is kept, not shown.
    await bridge.invoke("test_answered", {});
    await drawn();

    const wanted = prefix + (await bridge.invoke("frame_at", { path: T.movie, time: releaseTime, width: settings.previewWidth,
                                                               accurate: true }));
    const pressed = [];
    for (const entry of stills.filter((entry) => entry.phase === "pressed"))
      pressed.push({ width: await widthOf(entry.src), keyframe: fast.indexOf(entry.src) });
    return {
      opened: true, errors, clocks, held, spinnerWhilePressed, releaseTime, pressed,
      afterRelease: stills.filter((entry) => entry.phase === "released").length,
      exactArrived: exact !== null,
      exactIsTheBackEnds: exact === wanted,
      stillNow: still()?.getAttribute("src") === exact,
      exactIsNoFastStill: !fast.includes(exact),
      previewWidth: settings.previewWidth,
      clock: text(".screen-time"),
    };
  )js",
                                     {{"probes", probes}}));
  // Without an opened movie nothing else means anything.
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  // Every handler ran to its end: a press that WebKit could not capture would throw before seeking.
  EXPECT_EQ(result["errors"], Json::array());

  // The playhead follows the drag, forwards only, and stops where the bar was let go.
  const auto& clocks = result["clocks"];
  // One clock for each of the 24 moves.
  ASSERT_EQ(clocks.size(), 24u);
  // The moves only go forward, so the clock must never go back.
  for (std::size_t i = 1; i < clocks.size(); ++i)
    EXPECT_GE(seconds_of(clocks[i]), seconds_of(clocks[i - 1])) << clocks.dump();
  // The press was at 0.1 of the bar, which is 2.4 s. The first move is at about 0.121, roughly 2.9
  // s, so its clock must be past the press point.
  EXPECT_GT(seconds_of(clocks[0]), 2.4);
  // Six tenths of 24 s is 14.4 s. The 0.05 tolerance covers rounding the release point to a whole
  // pixel.
  const double release = result["releaseTime"];
  EXPECT_NEAR(release, 14.4, 0.05);
  // The clock shows the release time to the millisecond.
  EXPECT_EQ(result["clock"], page_clock(release));

  // Each keyframe still the drag was held for showed.
  EXPECT_EQ(result["held"], Json({true, true, true, true, true, true}));

  // While the button is down: the small keyframe stills, several of them, and
  // at last the one under the pointer where it is held. Two are asked at once,
  // so they may arrive out of order.
  const auto& pressed = result["pressed"];
  // Indexes into the fast stills, one for each still shown while pressed.
  std::vector<int> keyframes_shown;
  for (const auto& shown : pressed) {
    // Every still shown while pressed is as wide as the fast stills asked for.
    EXPECT_EQ(shown["width"], 720) << pressed.dump();
    // An index of -1 means the still was none of the fast keyframe stills.
    EXPECT_GE(shown["keyframe"].get<int>(), 0) << "a still that is no keyframe still: " << pressed.dump();
    keyframes_shown.push_back(shown["keyframe"]);
  }
  // Sorted and made unique, so only distinct keyframes count.
  std::sort(keyframes_shown.begin(), keyframes_shown.end());
  keyframes_shown.erase(std::unique(keyframes_shown.begin(), keyframes_shown.end()), keyframes_shown.end());
  // The drag passed through several keyframes, and at least three of them must have shown.
  EXPECT_GE(keyframes_shown.size(), 3u) << pressed.dump();
  const auto& keyframes = movie().keyframes;
  // The index of the last keyframe at or before the release: the keyframes 0, 2, …, 14 are at or
  // before 14.4, eight in all, so the index is 7. This matches `fast`, which was built in the same
  // order.
  const int held =
      static_cast<int>(std::count_if(keyframes.begin(), keyframes.end(), [&](double k) { return k <= release; })) - 1;
  // The keyframe still at the release point must be among those shown.
  EXPECT_NE(std::find(keyframes_shown.begin(), keyframes_shown.end(), held), keyframes_shown.end()) << pressed.dump();
  // No spinner showed while the button was down.
  EXPECT_EQ(result["spinnerWhilePressed"], false);

  // Let go: the exact frame at that time, as wide as the settings say, and it stays.
  EXPECT_EQ(result["exactArrived"], true);
  // The exact still must equal a fresh accurate frame_at at the preview width, compared as the
  // whole data URL.
  EXPECT_EQ(result["exactIsTheBackEnds"], true);
  // The exact still must differ from every fast still.
  EXPECT_EQ(result["exactIsNoFastStill"], true);
  // The exact still is still the one on the screen after every answer was drawn.
  EXPECT_EQ(result["stillNow"], true);
  // Exactly one still showed after the release, the exact one. A late fast still must not replace
  // it.
  EXPECT_EQ(result["afterRelease"], 1) << "stills shown after the release";
}

// Play shows the preview clips one after another, with the clock following each clip's own time.
// Space pauses it, leaves the playhead where it was and shows the exact still there.
TEST_F(EditorPlayback, PlayShowsTheClipsWithTheirTimeAndSpacePauses) {
  // play() is wrapped so that any rejected play promise is recorded. The wait ends once the clock
  // passes 9.5 s, into the second clip, or once no clip shows and nothing buffers. The local
  // seconds_of is a function declaration, so it can be used above the line that declares it.
  const auto result = checked(editor(R"js(
    if (!(await openMovie(T.movie))) return { opened: false, body: document.body.innerText };
    const settings = await bridge.invoke("get_settings", {});
    // Every refusal to play, which the page itself passes over in silence.
    const refusals = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const started = play.call(this);
      started.catch((error) => refusals.push(`${error.name}: ${error.message}`));
      return started;
    };
    const playButton = tipped("Play (low-res preview with sound)");
    const clicked = await userClick(playButton);
    const appeared = await until(() => $(".preview .screen video.frame"));
    const samples = [];
    const snapshot = (video, extra) => ({ clock: text(".screen-time"), src: video?.src ?? null,
                                         stillHidden: still()?.hidden ?? null, label: playButton.textContent,
                                         tip: tipOf(playButton), ...extra });
    // The clock moves at the element's time updates, which a busy machine delays: it is compared with
    // the element's time of the update it shows, read once the page has drawn that update.
    const heard = new WeakSet();
    const sample = () => {
      const video = $(".preview .screen video.frame");
      if (video && !heard.has(video)) {
        heard.add(video);
        video.addEventListener("timeupdate", () => {
          // The clip the update belongs to: the element may be given the next clip before it is heard.
          const update = { updateTime: video.currentTime, src: video.currentSrc };
          setTimeout(() => {
            if ($(".preview .screen video.frame") === video && video.currentSrc === update.src)
              samples.push(snapshot(video, update));
          }, 0);
        });
      }
      samples.push(snapshot(video, {}));
      return video;
    };
    // Past the first clip of 8 s into the second.
    await until(() => {
      const video = sample();
      return (video === null && !$(".buffering")) || seconds_of(text(".screen-time")) > 9.5;
    }, 30000);
    const video = $(".preview .screen video.frame");
    const element = video && { error: video.error && { code: video.error.code, message: video.error.message },
                               paused: video.paused, readyState: video.readyState };

    // The playhead where Space is pressed, before the page has drawn anything of the pause.
    const clockAtSpace = text(".screen-time");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
    const gone = await until(() => $(".preview .screen video.frame") === null, 5000);
    const exact = await until(async () => {
      const image = still();
      return image && !image.hidden && !$(".frame-spinner") && (await widthOf(image.src)) === settings.previewWidth;
    }, 10000);
    const image = still();
    const stillSeen = image && { hidden: image.hidden, spinner: $(".frame-spinner") !== null,
                                 width: await widthOf(image.src) };
    return { opened: true, clicked, appeared: appeared !== null, samples, element, refusals, gone, clockAtSpace,
             clockAfter: text(".screen-time"), exact, stillSeen, label: playButton.textContent,
             tip: tipOf(playButton), videoAfter: $(".preview .screen video.frame") !== null };
    function seconds_of(clock) {
      const [h, m, s] = (clock ?? "").split(":").map(Number);
      return h * 3600 + m * 60 + s;
    }
  )js",
                                     Json::object()));
  // The movie must have opened.
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  // The click must have reached the page as a trusted click.
  ASSERT_EQ(result["clicked"], true);
  // A clip element must have appeared after the click.
  ASSERT_EQ(result["appeared"], true) << result.dump(2);
  // No play() call was refused.
  EXPECT_EQ(result["refusals"], Json::array());
  // A clip element must still be on the screen when the wait ended.
  ASSERT_TRUE(result["element"].is_object()) << "playback ended before the second clip: " << result.dump(2);
  // The clip element has no media error.
  EXPECT_TRUE(result["element"]["error"].is_null()) << result["element"].dump();

  // The clock follows the clip's own time, clip after clip, each clip from 0 again.
  const auto& samples = result["samples"];
  // Starts below any clock, so the first sample always passes the ordering check.
  double last_clock = -1;
  // Only the direct snapshots are counted, not the time-update ones, skipping repeats of the last
  // source. With two clips this gives two entries.
  std::vector<std::string> clips;  // in the order they were first seen on screen
  for (const auto& s : samples)
    if (!s["src"].is_null() && !s.contains("updateTime") && (clips.empty() || clips.back() != s["src"]))
      clips.push_back(s["src"]);
  // The count of samples taken at a time update past 0.
  int timed = 0;
  for (const auto& s : samples) {
    // Samples taken before a clip appeared or after it went have no source and are skipped.
    if (s["src"].is_null()) continue;
    const double now = seconds_of(s["clock"]);
    EXPECT_GE(now, last_clock) << samples.dump();
    last_clock = now;
    // While a clip plays, the still is hidden and the button offers Pause.
    EXPECT_EQ(s["stillHidden"], true);
    EXPECT_EQ(s["label"], "❚❚");
    EXPECT_EQ(s["tip"], "Pause");
    // The first clip starts at 0, the second at 8; the clock moves at the element's time updates.
    const auto clip = std::find(clips.begin(), clips.end(), s["src"].get<std::string>());
    ASSERT_NE(clip, clips.end()) << s.dump();
    // A clip other than the first is taken to start at 8 s. The clip count is checked to be two
    // below.
    const double start = clip == clips.begin() ? 0 : 8;
    // A time update at 0 is not counted.
    if (s.contains("updateTime") && s["updateTime"].get<double>() > 0) {
      ++timed;
      // For example, an update at 1.3 s in the second clip expects a clock of 9.3 s, within half a
      // second.
      EXPECT_NEAR(now, start + s["updateTime"].get<double>(), 0.5) << s.dump();
    }
  }
  // At least one time update must have been compared.
  EXPECT_GT(timed, 0) << "no time update was seen: " << samples.dump();
  // The last clock must be past 9.5 s, into the second clip.
  EXPECT_GT(last_clock, 9.5);
  // The clips seen on screen must number exactly two.
  EXPECT_EQ(clips.size(), 2u) << samples.dump();

  // Space pauses: the clip is gone, the playhead stays where it was, and the
  // exact still at it replaces the clip.
  EXPECT_EQ(result["gone"], true);
  // After the pause no clip element remains.
  EXPECT_EQ(result["videoAfter"], false);
  // The button offers Play again.
  EXPECT_EQ(result["label"], "▶");
  EXPECT_EQ(result["tip"], "Play (low-res preview with sound)");
  // The 0.6 s tolerance covers the clock moving between the last sample and the key press.
  EXPECT_NEAR(seconds_of(result["clockAtSpace"]), last_clock, 0.6);
  // The playhead did not move after the pause.
  EXPECT_EQ(result["clockAfter"], result["clockAtSpace"]) << "the playhead moved after the pause";
  // The exact still at the preview width must show after the pause.
  EXPECT_EQ(result["exact"], true) << "the still after the pause: " << result["stillSeen"];
}

// Played to its end, a movie leaves its last picture on the screen, and the
// keys go on showing stills. Each movie: 4 s at 24 fps, a keyframe every
// second; from 3 s on the picture is red, and its very last frame green, so a
// still tells the last picture from the ones before.
struct EndMovie {
  // The label used in gtest names.
  std::string name;
  // The file name, in the cache and in the home folder.
  std::string file;
  // What the file line says of the picture, and the shape it is shown in.
  std::string size;
  // For the portrait movie this is 720 / 1280 = 0.5625, which is below 1.
  double shown_aspect;  // width / height
  // Writes the movie to `out`, with `work` as a scratch folder, and returns an error text that is
  // empty on success.
  std::function<std::string(const std::string& out, const std::string& work)> make;
};
// Names each instance after its movie in test output.
void PrintTo(const EndMovie& m, std::ostream* os) { *os << m.name; }

// Frames fall at k/24 s. Frames 72 to 94 (3.0 to 3.917 s) lie within between(t,3,3.95) and are
// red. Only frame 95, at 3.958 s, is at or past 3.95 and is lime. So a green still can only be the
// last picture.
std::vector<std::string> ending_picture(const std::string& size) {
  return media_test::lavfi("testsrc2=size=" + size +
                           ":rate=24:duration=4,drawbox=color=red:t=fill:enable='between(t,3,3.95)',"
                           "drawbox=color=lime:t=fill:enable='gte(t,3.95)'");
}
// The picture comes first in the join, so it is input 0 and the sine is input 1. At 24 fps, -g 24
// with no scene-cut keyframes puts a keyframe at every whole second.
std::vector<std::string> ending_encoding(const std::string& format, const std::string& out) {
  return media_test::join({
      media_test::lavfi_sine(440, 48000, 4),
      {"-map", "0:v", "-map", "1:a"},
      {"-c:v", "libx264", "-preset", "ultrafast", "-g", "24", "-keyint_min", "24", "-sc_threshold", "0"},
      {"-pix_fmt", "yuv420p", "-c:a", "aac", "-f", format, out},
  });
}

// A landscape movie, and a portrait one that plays in a turned shape.
const EndMovie kEndMovies[] = {
    {"landscape_matroska", "ending.mkv", "320×180", 320.0 / 180,
     [](const std::string& out, const std::string&) {
       // Encodes straight to Matroska at 320x180.
       return media_test::run_or_error(
           media_test::ffmpeg(media_test::join({ending_picture("320x180"), ending_encoding("matroska", out)})));
     }},
    // A phone's portrait movie: coded 1280x720, turned a quarter by its display matrix.
    {"portrait_mp4", "turned.mp4", "720×1280", 720.0 / 1280,
     [](const std::string& out, const std::string& work) {
       // The coded picture is first encoded flat into the scratch folder.
       const auto flat = work + "/flat.mp4";
       if (auto error = media_test::run_or_error(
               media_test::ffmpeg(media_test::join({ending_picture("1280x720"), ending_encoding("mp4", flat)})));
           !error.empty())
         return error;
       // Copied with no re-encode, only the stream's rotate=90 tag added, so the file line must
       // report it as 720×1280.
       return media_test::run_or_error(media_test::ffmpeg(
           {"-i", flat, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mp4", out}));
     }},
};

// The picture's colour, from its mean: red or green as the movie's last second
// is, or neither.
std::string colour_name(const Json& rgb) {
  // Anything other than three numbers, such as null for a missing picture, reads "no picture". In
  // an EXPECT for "green" this counts as a failure.
  if (!rgb.is_array() || rgb.size() != 3) return "no picture";
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  // The colour is taken from the mean over a 16×16 scale-down. For example, [230, 20, 25] reads
  // red, while a mixed test pattern around [120, 110, 100] reads neither.
  if (r > 180 && g < 80 && b < 80) return "red";
  if (g > 180 && r < 80 && b < 80) return "green";
  return "neither";
}

// The fixture adds nothing beyond the parameter.
class PlayingToTheEnd : public HostTest, public ::testing::WithParamInterface<EndMovie> {};

// Each movie is played to its end. The screen must keep showing its green last picture, and Home
// and the arrow key must still bring exact stills.
TEST_P(PlayingToTheEnd, LeavesTheLastPictureAndTheKeysShowStills) {
  const auto& param = GetParam();
  std::string made_path;
  // A separate cache key from the playback movie. The path is written into made_path.
  const auto error = media_test::make_cached("host-ending-v1", {{param.file, &made_path, param.make}});
  ASSERT_EQ(error, "");
  const auto movie_path = home() + "/" + param.file;
  // The page opens a copy in the home folder, not the cached file.
  fs::copy_file(made_path, movie_path);

  // After a clip has been seen, the observer records every picture shown once the button reads ▶
  // again, with null for a hidden or missing still. exactStill waits for a shown still at the
  // preview width that differs from the one given. settled waits until every request has been
  // answered and drawn before reading the controls.
  const auto result = checked(page(std::string(kEditorHelpers) + kPlaybackHelpers + R"js(
    // A still's size, and its mean colour: red, green and blue from 0 to 255.
    const picture = async (src) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 16;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0, 16, 16);
      const data = context.getImageData(0, 0, 16, 16).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
      const colour = sum.map((value) => Math.round(value / (data.length / 4)));
      return { width: image.naturalWidth, height: image.naturalHeight, colour };
    };
    const box = (element) => {
      const { width, height } = element.getBoundingClientRect();
      return { width, height };
    };
    const video = () => $(".preview .screen video.frame");

    if (!(await openMovie(T.movie))) return { opened: false, body: document.body.innerText };
    const media = await bridge.invoke("probe_media", { path: T.movie });
    const settings = await bridge.invoke("get_settings", {});
    const firstSrc = still().getAttribute("src");
    const opening = { file: fileInfo(), screen: box($(".preview .screen")), still: box(still()),
                      picture: await picture(firstSrc) };

    // The exact still on the screen once it differs from `before`: shown, no clip, no spinner.
    const exactStill = (before) => until(async () => {
      const image = still();
      if (!image || image.hidden || video() || $(".frame-spinner") || $(".buffering")) return null;
      const src = image.getAttribute("src");
      return src !== before && (await widthOf(src)) === settings.previewWidth ? src : null;
    }, 30000);
    // What the screen and the controls say once every answer asked for has been drawn.
    const playButton = tipped("Play (low-res preview with sound)");
    const settled = async () => {
      await bridge.invoke("test_answered", {});
      await drawn();
      const src = still()?.getAttribute("src") ?? null;
      return { clock: text(".screen-time"), timeBox: $(".time-input").value, label: playButton.textContent,
               tip: tipOf(playButton), spinner: $(".frame-spinner") !== null, video: video() !== null,
               hidden: still()?.hidden ?? null, picture: src && (await picture(src)) };
    };

    // Every picture the screen shows from the moment playback stops.
    let sawClip = false;
    let stopped = false;
    let clipSize = null;
    const afterStop = [];
    const watch = () => {
      const clip = video();
      if (clip) {
        sawClip = true;
        if (clip.videoWidth > 0) clipSize = { width: clip.videoWidth, height: clip.videoHeight };
        return;
      }
      if (!sawClip || playButton.textContent !== "▶") return;
      stopped = true;
      const image = still();
      const src = image && !image.hidden ? image.getAttribute("src") : null;
      if (afterStop[afterStop.length - 1] !== src) afterStop.push(src);
    };
    new MutationObserver(watch).observe($(".preview .screen"), { subtree: true, childList: true, attributes: true,
                                                            characterData: true });
    const clicked = await userClick(playButton);
    const appeared = await until(() => video(), 30000);
    if (appeared) appeared.addEventListener("loadedmetadata", watch);
    await until(() => stopped, 60000);
    const endSrc = await exactStill(null);
    const end = await settled();
    const shownAfterStop = [];
    for (const src of afterStop) shownAfterStop.push(src === null ? null : (await picture(src)).colour);

    await key("Home");
    const homeSrc = await exactStill(endSrc);
    const home = { ...(await settled()), first: homeSrc === firstSrc };
    await key("ArrowRight");
    const nextSrc = await exactStill(homeSrc);
    const next = { ...(await settled()), arrived: nextSrc !== null };
    return { opened: true, duration: media.duration, previewWidth: settings.previewWidth, opening, clicked,
             appeared: appeared !== null, stopped, clipSize, shownAfterStop, endArrived: endSrc !== null, end,
             home, next, toasts: shown.toasts };
  )js",
                                   {{"movie", movie_path}}, {"--page", "editor", "--timeout", "85"}));
  // The movie must have opened.
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  const double duration = result["duration"];
  // The movie lasts 4 s.
  EXPECT_NEAR(duration, 4.0, 0.05);
  // Later compared as an integer with the stills' natural widths.
  const int preview_width = result["previewWidth"];
  const double aspect = param.shown_aspect;

  // The file line gives the picture's size as it is shown, and the screen has
  // its shape: the still fills it, neither pillarboxed nor letterboxed.
  const auto& opening = result["opening"];
  const auto details = opening["file"]["details"].get<std::string>();
  // The file line begins with a space, the shown size, the codec and the duration in whole
  // seconds.
  EXPECT_TRUE(details.starts_with(" " + param.size + " h264 · 00:00:04 · ")) << details;
  const auto& screen = opening["screen"];
  // The screen's box has the movie's shown shape.
  EXPECT_NEAR(screen["width"].get<double>() / screen["height"].get<double>(), aspect, 0.02) << screen;
  const bool portrait = aspect < 1;
  // A portrait movie gets a screen taller than it is wide, and a landscape one the opposite.
  EXPECT_EQ(screen["height"].get<double>() > screen["width"].get<double>(), portrait) << screen;
  // Equal boxes mean the still fills the screen exactly, with no bars.
  EXPECT_EQ(opening["still"], screen);
  const auto& first = opening["picture"];
  // The first still is as wide as the preview width setting.
  EXPECT_EQ(first["width"], preview_width);
  // The first still has the movie's shown shape.
  EXPECT_NEAR(first["width"].get<double>() / first["height"].get<double>(), aspect, 0.01) << first;
  // The opening picture is the test pattern, neither red nor green.
  EXPECT_EQ(colour_name(first["colour"]), "neither") << first;

  // The click must have reached the page as a trusted click.
  ASSERT_EQ(result["clicked"], true);
  // A clip element must have appeared.
  ASSERT_EQ(result["appeared"], true) << result.dump(2);
  // Playback must have stopped at the end.
  ASSERT_EQ(result["stopped"], true) << result.dump(2);
  // Any toast counts as a failure.
  EXPECT_EQ(result["toasts"], Json::array()) << "playback stopped short";
  // The clip plays in the same shape.
  const auto& clip = result["clipSize"];
  // A clip size is recorded only once the element knows its video width.
  ASSERT_TRUE(clip.is_object()) << result.dump(2);
  // The portrait clip's decoded size must already be turned.
  EXPECT_NEAR(clip["width"].get<double>() / clip["height"].get<double>(), aspect, 0.02) << clip;

  // From the stop on, the screen shows the last picture only: never an earlier
  // one, never none.
  const auto& after = result["shownAfterStop"];
  // At least one picture must have been recorded after the stop.
  ASSERT_FALSE(after.empty());
  // Every picture recorded after the stop must be green. An earlier red picture or a null entry
  // fails.
  for (const auto& colour : after) EXPECT_EQ(colour_name(colour), "green") << after.dump();

  // The exact still of the last picture, the playhead at the end, play offered again.
  ASSERT_EQ(result["endArrived"], true) << result.dump(2);
  const auto& end = result["end"];
  // For example, a duration of 4.0 reads "00:00:04.000".
  const auto end_clock = page_clock(duration);
  // The playhead is at the end.
  EXPECT_EQ(end["clock"], end_clock);
  // The time box agrees with the playhead.
  EXPECT_EQ(end["timeBox"], end_clock);
  // Play is offered again.
  EXPECT_EQ(end["label"], "▶");
  EXPECT_EQ(end["tip"], "Play (low-res preview with sound)");
  // No spinner remains.
  EXPECT_EQ(end["spinner"], false);
  // No clip element remains.
  EXPECT_EQ(end["video"], false);
  // The still is shown.
  EXPECT_EQ(end["hidden"], false);
  // The end still is as wide as the preview width setting.
  EXPECT_EQ(end["picture"]["width"], preview_width);
  // The end still has the movie's shown shape.
  EXPECT_NEAR(end["picture"]["width"].get<double>() / end["picture"]["height"].get<double>(), aspect, 0.01);
  // The end still is the green last picture.
  EXPECT_EQ(colour_name(end["picture"]["colour"]), "green") << end.dump();

  // Home shows the first picture again, and the arrow a later one.
  const auto& home = result["home"];
  // Home moves the playhead to the start.
  EXPECT_EQ(home["clock"], "00:00:00.000");
  // The time box agrees with the playhead.
  EXPECT_EQ(home["timeBox"], "00:00:00.000");
  // The still after Home is the very same data URL as the one shown when the movie opened.
  EXPECT_EQ(home["first"], true) << home.dump();
  EXPECT_EQ(home["spinner"], false);
  const auto& next = result["next"];
  // A new still arrived after the arrow key.
  EXPECT_EQ(next["arrived"], true) << next.dump();
  // The arrow moves one frame: 1/24 s is 41.67 ms, which rounds to "00:00:00.042".
  EXPECT_EQ(next["clock"], page_clock(1.0 / 24));
  // No spinner remains.
  EXPECT_EQ(next["spinner"], false);
  // The still is shown.
  EXPECT_EQ(next["hidden"], false);
  // Play is offered.
  EXPECT_EQ(next["label"], "▶");
  // The still is as wide as the preview width setting.
  EXPECT_EQ(next["picture"]["width"], preview_width);
  // One frame in is still the test pattern.
  EXPECT_EQ(colour_name(next["picture"]["colour"]), "neither") << next.dump();
}

// Instance names come from EndMovie::name.
INSTANTIATE_TEST_SUITE_P(Movies, PlayingToTheEnd, ::testing::ValuesIn(kEndMovies),
                         [](const auto& test) { return test.param.name; });

// The edits of both renders: a cut made with the keys I and O, and a title
// card made with them, turned into a card with the key 2 and given its text.
constexpr const char* kTwoEdits = R"js(
  if (!(await openMovie(T.movie))) return { opened: false, body: document.body.innerText };
  const clocks = [];
  await key("Home");
  clocks.push(await seekWithTimeBox("5.3"));
  await key("i");
  clocks.push(await seekWithTimeBox("9.6"));
  await key("o");
  await key("Escape");
  clocks.push(await seekWithTimeBox("14.2"));
  await key("i");
  clocks.push(await seekWithTimeBox("16.9"));
  await key("o");
  await key("2");
  await drawn();
  const card = $$(".editlist tbody tr")[1]?.querySelector("textarea");
  if (card) {
    await typeInto(card, T.cardText);
    card.blur();
  }
  await drawn();
)js";

// Both renders must write a playable file of the expected length with nothing left behind. A third
// try at an existing file must ask first, and answering No must start nothing.
TEST_F(EditorPlayback, MakesTheEditedMovieBesideTheMovieOrWhereTyped) {
  // The test does not create the Exports folder beforehand.
  const std::string typed = home() + "/Exports/Abend am Fluss.mp4";
  // The first pass keeps the proposed output and the second types one. The third pass types the
  // second path again, waits for the replace question and answers "no".
  const auto result = checked(editor(std::string(kTwoEdits) + R"js(
    const made = [];
    for (const output of [null, T.typed]) {
      await key("Enter", { ctrlKey: true });
      const dialog = await until(() => $(".modal-backdrop .modal.render"));
      if (!dialog) return { opened: true, dialog: false, body: document.body.innerText };
      const proposed = $("#render-output").value;
      if (output !== null) await typeInto($("#render-output"), output);
      const seen = { proposed, output: $("#render-output").value,
                     container: $(".modal.render .field-row select").value,
                     summary: $$(".modal.render .summary > div").map((line) => line.textContent),
                     warnings: $$(".modal.render .warn-list .warn").map((w) => [w.className, w.textContent]) };
      const progress = [];
      new MutationObserver(() => {
        const now = text(".modal.render .progress-text");
        if (now && progress[progress.length - 1] !== now) progress.push(now);
      }).observe(dialog, { subtree: true, childList: true, characterData: true });
      button(".modal.render", "Make the edited movie").click();
      const ended = await until(() => $(".modal.render .result") ?? $(".modal.render .progress-box .warn.err"), 60000);
      made.push({
        ...seen, progress, ended: ended !== null,
        error: text(".modal.render .progress-box .warn.err"),
        line: text(".modal.render .result .ok"),
        written: text(".modal.render .result .mono.small"),
        head: $$(".modal.render table.applied th").map((cell) => cell.textContent),
        applied: $$(".modal.render table.applied tbody tr").map((row) => [...row.cells].map((cell) => cell.textContent)),
        resultWarnings: $$(".modal.render .result .warn").map((w) => w.textContent),
        actions: $$(".modal.render .modal-actions button").map((b) => b.textContent),
        resultButtons: $$(".modal.render .progress-box button").map((b) => b.textContent),
        saveAsGone: $(".modal.render #render-output") === null,
      });
      button(".modal.render", "Close")?.click();
      await until(() => !$(".modal.render"));
    }
    // The typed name once more: that file is there now, so the page asks, and No writes nothing.
    await key("Enter", { ctrlKey: true });
    await until(() => $(".modal-backdrop .modal.render"));
    await typeInto($("#render-output"), T.typed);
    button(".modal.render", "Make the edited movie").click();
    const question = await until(async () => { const d = await describe(); return d && "text" in d ? d : null; });
    if (question) await bridge.invoke("test_answer_dialog", { response: "no" });
    await until(async () => (await describe()) === null);
    await drawn();
    const declined = { question, open: $(".modal.render") !== null, progress: $(".modal.render .progress-box") !== null,
                       actions: $$(".modal.render .modal-actions button").map((b) => b.textContent) };
    return { opened: true, dialog: true, clocks, rows: rows(), made, declined };
  )js",
                                     {{"cardText", "Meanwhile, at the river"}, {"typed", typed}},
                                     /*real_render=*/true));
  // The render dialog must have opened.
  ASSERT_EQ(result["dialog"], true) << result.dump(2);
  // The time box takes plain seconds: "5.3" gives a playhead at "00:00:05.300".
  EXPECT_EQ(result["clocks"], Json({"00:00:05.300", "00:00:09.600", "00:00:14.200", "00:00:16.900"}));
  const auto& rows = result["rows"];
  // The two edits made with the keys.
  ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
  EXPECT_EQ(rows[0]["kind"]["label"], "Cut it out");
  EXPECT_EQ(rows[0]["from"], "00:00:05.300");
  EXPECT_EQ(rows[0]["to"], "00:00:09.600");
  EXPECT_EQ(rows[1]["kind"]["label"], "Cut it out, show a card");
  EXPECT_EQ(rows[1]["from"], "00:00:14.200");
  EXPECT_EQ(rows[1]["to"], "00:00:16.900");
  EXPECT_EQ(rows[1]["says"], "Meanwhile, at the river");
  // The card's length defaults to 10 seconds.
  EXPECT_EQ(rows[1]["card"], Json({{"mode", "Seconds"}, {"seconds", "10"}}));

  // The render snaps every cut to the nearest keyframe; the card lasts its 10 s.
  const auto& keyframes = movie().keyframes;
  // snapped formats a keyframe time found by media_test::nearest_keyframe with page_clock, which
  // is how the table's "Actual cut" column is predicted.
  const auto snapped = [&](double t) { return page_clock(media_test::nearest_keyframe(keyframes, t)); };
  // The table lists the card edit, made second, before the cut.
  const Json applied = {
      {"Cut it out, show a card", "00:00:14 – 00:00:16", snapped(14.2) + " – " + snapped(16.9), "10.0 s"},
      {"Cut it out", "00:00:05 – 00:00:09", snapped(5.3) + " – " + snapped(9.6), "—"},
  };
  // The source length as ffprobe reads the copy.
  const double source = media_test::format_duration(media_test::ffprobe(movie_path_));
  const double cut = (media_test::nearest_keyframe(keyframes, 9.6) - media_test::nearest_keyframe(keyframes, 5.3)) +
                     (media_test::nearest_keyframe(keyframes, 16.9) - media_test::nearest_keyframe(keyframes, 14.2));
  // The source length, minus the two snapped spans, plus the 10 s card.
  const double expected = source - cut + 10;

  // `container` is the value the render dialog's select shows. `format` must appear in ffprobe's
  // format_name.
  const struct {
    const char* name;
    std::string output;
    std::string container;
    std::string format;
    Json warnings;
  } cases[] = {
      {"the proposed output", home() + "/Abend am Fluss (edited).mkv", "mkv", "matroska",
       Json::array({Json::array({"warn info",
                                 "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a "
                                 "second of the time you chose. You will see the exact times when it's done."})})},
      {"a typed output in a new folder", typed, "mp4", "mp4",
       Json::array({Json::array({"warn info",
                                 "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a "
                                 "second of the time you chose. You will see the exact times when it's done."}),
                    Json::array({"warn info",
                                 "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle."})})},
  };
  const auto& made = result["made"];
  // One entry for each completed render.
  ASSERT_EQ(made.size(), std::size(cases)) << result.dump(2);
  const auto& declined = result["declined"];
  // The question names the full path of the existing file.
  EXPECT_EQ(declined["question"]["text"], "The file " + typed + " already exists. Replace it with the edited movie?");
  EXPECT_EQ(declined["question"]["title"], "Make the edited movie");
  EXPECT_EQ(declined["question"]["type"], "question");
  // After No the dialog stays open.
  EXPECT_EQ(declined["open"], true);
  EXPECT_EQ(declined["progress"], false) << "nothing started";
  // The dialog's actions return to Back and Make.
  EXPECT_EQ(declined["actions"], Json({"Back", "Make the edited movie"}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& m = made[i];
    SCOPED_TRACE(c.name);
    // Both times the proposed output is the movie's name with " (edited).mkv", beside the movie.
    EXPECT_EQ(m["proposed"], home() + "/Abend am Fluss (edited).mkv");
    EXPECT_EQ(m["output"], c.output);
    EXPECT_EQ(m["container"], c.container);
    // The figures use the times as asked: 4.3 s + 2.7 s = 7 s cut, so 24 − 7 + 10 = 27 s.
    EXPECT_EQ(m["summary"], Json({"2 edits will be applied (1 × cut it out, 1 × cut it out, show a card)",
                                  "The movie goes from 00:00:24 to about 00:00:27 (00:00:07 cut)",
                                  "Only the cards are encoded (10 seconds in total). The rest of the movie is copied "
                                  "exactly as it is."}));
    EXPECT_EQ(m["warnings"], c.warnings);
    ASSERT_EQ(m["ended"], true) << m.dump(2);
    ASSERT_TRUE(m["error"].is_null()) << m["error"];
    EXPECT_EQ(m["saveAsGone"], true);
    // After a render only Close remains.
    EXPECT_EQ(m["actions"], Json::array({"Close"}));
    // The result offers to play the movie, show the file and show technical details.
    EXPECT_EQ(m["resultButtons"], Json({"▶ Play the edited movie", "Show the file", "Show technical details"}));
    // The stages as the bar showed them, from the first to "Done".
    const auto& progress = m["progress"];
    ASSERT_FALSE(progress.empty());
    // The progress ends at "100% · Done".
    EXPECT_EQ(progress.back(), "100% · Done") << progress.dump();
    // The card stage showed on the way.
    EXPECT_NE(std::find(progress.begin(), progress.end(), "65% · Rendering title cards"), progress.end())
        << progress.dump();

    // A missing line becomes an empty text, so the next assertion fails and prints it.
    const auto line = m["line"].is_string() ? m["line"].get<std::string>() : std::string();
    const std::string before = "Done. The edited movie is ";
    const std::string after = " long and only 10 seconds of it were encoded.";
    // The length in the middle is exactly eight characters, hh:mm:ss.
    ASSERT_TRUE(line.starts_with(before) && line.ends_with(after) && line.size() == before.size() + 8 + after.size())
        << line;
    // The length the line states, read from those eight characters.
    const double said = seconds_of(line.substr(before.size(), 8));
    // The result names the file written.
    EXPECT_EQ(m["written"], c.output);
    EXPECT_EQ(m["head"], Json({"Edit", "You asked for", "Actual cut", "Card"}));
    // The table must give the snapped times predicted above.
    EXPECT_EQ(m["applied"], applied);
    // The result shows no warnings.
    EXPECT_EQ(m["resultWarnings"], Json::array());

    // The file is there, of the kind asked for and as long as the table says; no work folder is left.
    ASSERT_TRUE(fs::exists(c.output));
    const auto probe = media_test::ffprobe(c.output);
    ASSERT_FALSE(probe.is_null());
    EXPECT_NE(probe["format"]["format_name"].get<std::string>().find(c.format), std::string::npos)
        << probe["format"]["format_name"];
    const double written = media_test::format_duration(probe);
    // The file is as long as predicted, within a quarter second.
    EXPECT_NEAR(written, expected, 0.25);
    // The line gives the length in whole seconds.
    EXPECT_LE(said, written + 0.01);
    EXPECT_GT(said, written - 1.01);
    EXPECT_EQ(media_test::streams_of_type(probe, "video").size(), 1u);
    EXPECT_EQ(media_test::streams_of_type(probe, "audio").size(), 1u);
    // The output's folder must hold no work folder, including the folder that did not exist before
    // the render.
    EXPECT_EQ(work_folders(fs::path(c.output).parent_path().string()), std::vector<std::string>());
  }
}

// A cut turned into a card of half an hour and the render started from its
// dialog: the render is still encoding the card when the check goes on.
constexpr const char* kLongRender = R"js(
const startLongRender = async () => {
  if (!(await openMovie(T.movie))) return { opened: false, body: document.body.innerText };
  await key("Home");
  await seekWithTimeBox("4");
  await key("i");
  await seekWithTimeBox("8");
  await key("o");
  await key("2");
  await drawn();
  const row = $$(".editlist tbody tr")[0];
  const card = row?.querySelector("textarea");
  const seconds = row?.querySelector(".card-len input[type=number]");
  if (!card || !seconds) return { opened: true, made: false, rows: rows() };
  await typeInto(card, "A very long card");
  card.blur();
  await typeInto(seconds, "1800");
  seconds.blur();
  await drawn();
  await key("Enter", { ctrlKey: true });
  const dialog = await until(() => $(".modal.render"));
  button(".modal.render", "Make the edited movie").click();
  const carding = await until(() => text(".modal.render .progress-text")?.endsWith("Rendering title cards"), 60000);
  return { opened: true, made: true, carding };
};
)js";

// Stop during the card's encoding ends the render with an error, writes no output, and leaves no
// work folder or media process behind. The dialog is then ready for another try.
TEST_F(EditorPlayback, StopEndsARunningRenderAndLeavesNothing) {
  // The card lasts 1800 s, so the render is still encoding it when Stop is pressed.
  const auto result = checked(editor(std::string(kLongRender) + R"js(
    const started = await startLongRender();
    if (!started.carding) return started;
    await drawn();
    const whileWorking = { actions: $$(".modal.render .modal-actions button").map((b) => [b.textContent, b.disabled]),
                           outputDisabled: $("#render-output")?.disabled ?? null };
    button(".modal.render", "Stop")?.click();
    const ended = await until(() => $(".modal.render .result") ?? $(".modal.render .progress-box .warn.err"), 60000);
    const after = {
      error: text(".modal.render .progress-box .warn.err"), result: $(".modal.render .result") !== null,
      actions: $$(".modal.render .modal-actions button").map((b) => [b.textContent, b.disabled]),
      outputDisabled: $("#render-output")?.disabled ?? null,
    };
    button(".modal.render", "Back")?.click();
    const closed = await until(() => $(".modal.render") === null, 5000);
    return { ...started, whileWorking, ended: ended !== null, after, closed };
  )js",
                                     Json::object(), /*real_render=*/true));
  // The card must have been made.
  ASSERT_EQ(result["made"], true) << result.dump(2);
  // The card stage must have been reached.
  ASSERT_EQ(result["carding"], true) << result.dump(2);
  EXPECT_EQ(result["whileWorking"]["actions"],
            Json::array({Json::array({"Stop", false}), Json::array({"Working…", true})}));
  // The output field is disabled while the render runs.
  EXPECT_EQ(result["whileWorking"]["outputDisabled"], true);

  // The card's ffmpeg is killed: its exit, or "Cancelled" when the stop fell between two runs.
  ASSERT_EQ(result["ended"], true);
  const auto& after = result["after"];
  // Stopping shows no result.
  EXPECT_EQ(after["result"], false);
  // A missing error becomes an empty text, which neither accepted form matches.
  const auto error = after["error"].is_string() ? after["error"].get<std::string>() : std::string();
  // Only the first line of ffmpeg's exit text is pinned, because more text may follow it.
  EXPECT_TRUE(error == "Cancelled" || error.starts_with("ffmpeg exited with signal: 9 (SIGKILL)\n")) << error;
  // Another attempt may follow; nothing keeps the dialog open.
  EXPECT_EQ(after["actions"],
            Json::array({Json::array({"Back", false}), Json::array({"Make the edited movie", false})}));
  // The output field is editable again.
  EXPECT_EQ(after["outputDisabled"], false);
  // Back closes the dialog.
  EXPECT_EQ(result["closed"], true);

  // No output file is written.
  EXPECT_FALSE(fs::exists(home() + "/Abend am Fluss (edited).mkv"));
  // No work folder remains.
  EXPECT_EQ(work_folders(home()), std::vector<std::string>());
  // No process whose command line mentions a work folder may be found.
  EXPECT_EQ(media_test::kill_processes_mentioning(home() + "/.velkaro-work-"), std::vector<std::string>());
}

// Closed while the card is encoded, or sent SIGTERM, the program stops the
// render as Stop does and waits for it: no child of it runs on, and no work
// folder stays.
struct EndCase {
  // The label used in gtest names.
  std::string name;
  // Ends the running program, given its window and its pid.
  std::function<void(unsigned long window, pid_t program)> end;
  // Defaults to false, so the SIGTERM case expects no question.
  bool asks_first = false;  // the unsaved edits' question comes first, answered No
};
// Names each instance after its case.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Inherits EditorPlayback's SetUp and start_editor, so the movie copy and the real render come
// with it.
class EndingTheProgram : public EditorPlayback, public ::testing::WithParamInterface<EndCase> {};

// However the program is ended, the render's children must be gone, with no work folder or output
// left, and the program must exit with status 0.
TEST_P(EndingTheProgram, EndsARunningRenderAndLeavesNothing) {
  // The window title the script sets once the card is being encoded.
  constexpr const char* kRendering = "Velkaro is rendering a card";
  // The title the script sets after answering No.
  constexpr const char* kKept = "Velkaro goes on rendering the card";
  // The file the script writes each close question to.
  const std::string log = home() + "/questions.json";
  // The script answers the first close question No and the second Yes, then waits.
  const auto program = start_editor(std::string(kLongRender) + R"js(
    const started = await startLongRender();
    // The title tells the test that the card is being encoded: it closes the window then, and again
    // after the user said No to losing the edits.
    if (started.carding) {
      await bridge.invoke("plugin:window|set_title", { title: T.rendering });
      await answerCloseQuestions({
        answers: ["no", "yes"], log: T.log, kept: T.kept,
        afterNo: async () => ({ rows: rows().length, progress: text(".modal.render .progress-text"),
                                error: text(".modal.render .progress-box .warn.err") }),
      });
      // Closed from outside meanwhile.
      await until(() => false, 60000);
    }
    return started;
  )js",
                                    {{"rendering", kRendering}, {"kept", kKept}, {"log", log}});
  // A failed assertion must not leave the program running.
  struct Reap {
    // The pid of the program to end.
    pid_t pid;
    ~Reap() {
      // kill succeeds only while the pid exists. waitpid then collects it, so no zombie outlives
      // the test.
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{program.pid};
  // Each of the render's work folders starts with this path, so the media children are found by
  // it.
  const std::string work_token = home() + "/.velkaro-work-";
  // Zero when no window took the title within 70 s.
  const unsigned long window = wait_for_window_titled(kRendering, std::chrono::seconds(70));
  // Recorded while the render runs: once the window has gone they are no longer its children.
  // The card's ffmpeg may still be starting when the page shows the step.
  std::vector<pid_t> children;
  // Up to 200 tries 50 ms apart, about ten seconds, stopping at the first non-empty list.
  for (int tries = 0; window != 0 && children.empty() && tries < 200; ++tries) {
    children = media_children(program.pid, work_token);
    if (children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Either the window or the children were never seen. The program's output is printed.
  if (window == 0 || children.empty()) {
    const auto finished = wait(program, std::chrono::seconds(1));
    FAIL() << "no render seen\nstdout:\n" << finished.out << "\nstderr:\n" << finished.err;
  }
  // Exactly one work folder exists while the render runs.
  ASSERT_EQ(work_folders(home()).size(), 1u);

  // The window the final close goes to.
  unsigned long target = window;
  // Only the case that sets asks_first closes the window first and expects the question.
  if (GetParam().asks_first) {
    // The edits are not saved, so closing asks first: No keeps the window and the render going.
    close_window(window);
    // The window is found by its new title, which the script sets only after answering No.
    target = wait_for_window_titled(kKept, std::chrono::seconds(60));
    ASSERT_NE(target, 0u) << read_file(log);
    const auto questions = Json::parse(read_file(log));
    // Only the one question answered No has been asked so far.
    ASSERT_EQ(questions.size(), 1u) << questions.dump(2);
    // The question is the one about unsaved edits.
    EXPECT_EQ(questions[0]["text"],
              "The edit list has changes that are not saved. Close Velkaro anyway and lose them?");
    const auto& after = questions[0]["afterNo"];
    // The edit list still has its one row.
    EXPECT_EQ(after["rows"], 1);
    // The render still shows the card stage.
    EXPECT_TRUE(after["progress"].is_string() &&
                after["progress"].get<std::string>().ends_with("Rendering title cards"))
        << after.dump();
    // The render shows no error.
    EXPECT_TRUE(after["error"].is_null()) << after.dump();
    // The work folder is still there.
    EXPECT_EQ(work_folders(home()).size(), 1u);
    // The render's children must still exist after the No.
    EXPECT_FALSE(media_children(program.pid, work_token).empty()) << "the render stopped after No";
  }
  // Closing with Yes, or SIGTERM: the render is stopped and cleaned up, then the program ends.
  GetParam().end(target, program.pid);
  // The program has 20 s to stop the render and exit.
  const auto finished = wait(program, std::chrono::seconds(20));
  // The program must exit on its own, not be ended by a signal.
  EXPECT_TRUE(finished.exited) << "ended by signal " << finished.status << "\n" << finished.err;
  // The exit status must be 0.
  EXPECT_EQ(finished.status, 0) << finished.err;
  // A "RESULT " line would mean the script reached its end before the window was closed.
  EXPECT_EQ(finished.out.find("RESULT "), std::string::npos) << "the check ended before the window was closed";
  // Each ffmpeg or mkvmerge child recorded during the render must be gone or a zombie.
  for (const pid_t child : children) EXPECT_FALSE(still_running(child)) << "child " << child << " runs on";
  // No work folder remains.
  EXPECT_EQ(work_folders(home()), std::vector<std::string>());
  // No output file is written.
  EXPECT_FALSE(fs::exists(home() + "/Abend am Fluss (edited).mkv"));
  // No process whose command line mentions the work folders may be found.
  EXPECT_EQ(media_test::kill_processes_mentioning(work_token), std::vector<std::string>());
}

// Closing the window expects the unsaved-edits question first. SIGTERM keeps asks_first false and
// expects none.
INSTANTIATE_TEST_SUITE_P(
    Render, EndingTheProgram,
    ::testing::Values(EndCase{"closing_the_window", [](unsigned long window, pid_t) { close_window(window); }, true},
                      EndCase{"sigterm", [](unsigned long, pid_t program) { ::kill(program, SIGTERM); }}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace velkaro::host_test
