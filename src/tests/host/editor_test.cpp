// The editor page in the real window with the real back end: a movie opened
// the way a user opens one (the button or Ctrl+O, then the real open dialog),
// what the page then shows, and what a file that is not a movie leaves behind.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "editor_movies.hpp"
#include "editor_page.hpp"
#include "fixtures.hpp"
#include "harness.hpp"
#include "spawn.hpp"

namespace velkaro::host_test {
namespace {

namespace fs = std::filesystem;

// H.264 + AAC + one SubRip track (eng) in Matroska, 320x180, 24 fps, 4 s;
// made once per build tree.
const Movie& movie() {
  // The static makes the movie once per process and cached_movie keeps it under the "host-v1" key;
  // the callback writes the cues into its work folder, then maps input 0's video, input 1's sine
  // and input 2's cues into one Matroska file at out, returning an error text.
  static const Movie made = cached_movie("host-v1", "walk.mkv", [](const std::string& out, const std::string& work) {
    media_test::write_file(work + "/cues.srt", media_test::kSubripCues);
    return media_test::run_or_error(media_test::ffmpeg(media_test::join({
        media_test::lavfi_video(24, 4),
        media_test::lavfi_sine(440, 48000, 4),
        {"-i", work + "/cues.srt", "-map", "0:v", "-map", "1:a", "-map", "2"},
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
        {"-c:s", "srt", "-metadata:s:s:0", "language=eng", "-f", "matroska", out},
    })));
  });
  return made;
}

class Editor : public HostTest {
 protected:
  // Each test needs the movie; an error text from making it fails the test before the page starts.
  void SetUp() override { ASSERT_EQ(movie().error, ""); }

  // Runs a script in the editor page with the shared editor helpers in front of it; the page gets
  // 80 s before its timeout.
  PageRun editor(const std::string& script, const Json& constants) {
    return page(std::string(kEditorHelpers) + script, constants, {"--page", "editor", "--timeout", "80"});
  }
};

// The size as the page writes one below a megabyte: whole kilobytes, halves upward.
std::string kilobytes(std::uintmax_t bytes) { return std::to_string((bytes + 500) / 1000) + " KB"; }

TEST_F(Editor, OpensAMovieWithItsEditListFromTheOpenDialog) {
  // A name with letters beyond ASCII and blanks, as real movies have.
  const std::string movie_path = home() + "/Nacht über Köln.mkv";
  // The copy sits in the home folder so that the CSV beside it, under the same base name, is found
  // as its edit list.
  fs::copy_file(movie().path, movie_path);
  // Beside it, under the same name: two edits, out of order, and a line that is none.
  std::ofstream(home() + "/Nacht über Köln.csv", std::ios::binary)
      << "start,end,action,text,card_seconds,enabled\r\n"
         "00:00:02.500,00:00:03.250,mute,-,-,no\r\n"
         "00:00:00.500,00:00:01,replace,\"Hello, card\",3,yes\r\n"
         "this line is not an edit\r\n";
  // Has a movie's extension but plain text inside, so only probing the file can turn it down.
  const std::string broken = home() + "/Notes.mkv";
  std::ofstream(broken) << "These are notes about a movie, not a movie.\n";

  // The script opens the movie through the welcome button, waits for the still, both rows, no busy
  // overlay and a toast, then opens the broken file over it with Ctrl+O and records what is left.
  const auto result = checked(editor(R"js(
    const ready = await until(welcomeShown);
    if (!ready) return { welcome: false, body: document.body.innerText };
    const titleBefore = await windowTitle();
    const clicked = clickWelcomeOpen();
    const dialog = await chooseFile(T.movie);
    await until(() => {
      const frame = $(".preview .screen img.frame");
      return fileInfo() && rows().length === 2 && frame?.complete && frame.naturalWidth > 0 && !$(".busy") &&
        shown.toasts.length > 0;
    }, 30000);
    const src = $(".preview .screen img.frame")?.getAttribute("src") ?? "";
    const prefix = "data:image/jpeg;base64,";
    const still = { prefix: src.startsWith(prefix), width: 0, height: 0, magic: "" };
    if (still.prefix) {
      const image = new Image();
      image.src = src;
      await image.decode();
      still.width = image.naturalWidth;
      still.height = image.naturalHeight;
      still.magic = [...atob(src.slice(prefix.length, prefix.length + 8)).slice(0, 3)]
        .map((c) => c.charCodeAt(0).toString(16)).join(" ");
    }
    // The accurate still at 0, as wide as the settings ask.
    const settings = await bridge.invoke("get_settings", {});
    const exact = await settle(bridge.invoke("frame_at", { path: T.movie, time: 0, width: settings.previewWidth,
                                                           accurate: true }));
    const opened = {
      welcome: welcomeShown(),
      fileInfo: fileInfo(),
      title: await windowTitle(),
      aspect: $(".preview .screen")?.style.aspectRatio ?? null,
      still,
      sameAsExactStill: exact.ok !== undefined && src === prefix + exact.ok,
      rows: rows(),
      estimate: text(".edits-head b.mono"),
      toasts: [...shown.toasts],
      busy: [...shown.busy],
      busyLeft: $(".busy") !== null,
    };

    // A file that is not a movie, opened over it, changes nothing.
    pressCtrlO();
    const secondDialog = await chooseFile(T.broken);
    const message = await answerMessage();
    await until(() => !$(".busy"));
    const probed = await settle(bridge.invoke("probe_media", { path: T.broken }));
    const media = await bridge.invoke("probe_media", { path: T.movie });
    return {
      welcome: ready, titleBefore, clicked, dialog, opened,
      duration: media.duration,
      failed: {
        dialog: secondDialog, message,
        messageIsTheBackEnds: message !== null && probed.err !== undefined &&
          withoutAddresses(message.text) === withoutAddresses(probed.err),
        fileInfo: fileInfo(), rows: rows(), title: await windowTitle(), welcome: welcomeShown(),
      },
    };
  )js",
                                     {{"movie", movie_path}, {"broken", broken}}));
  // Without the welcome screen nothing else in the result means anything.
  ASSERT_EQ(result["welcome"], true) << result.dump(2);
  EXPECT_EQ(result["titleBefore"], "Velkaro");
  ASSERT_EQ(result["clicked"], true);
  // The open dialog of the open-movie flow.
  EXPECT_EQ(result["dialog"]["action"], "open");
  EXPECT_EQ(result["dialog"]["multiple"], false);
  // The dialog's filter names, in order.
  EXPECT_EQ(result["dialog"]["filters"], Json({"Video", "All files"}));
  EXPECT_EQ(result["dialog"]["modal"], true);

  const auto& opened = result["opened"];
  EXPECT_EQ(opened["welcome"], false);
  // The movie is 4 s long, so its clock reads 00:00:04.
  ASSERT_GE(result["duration"].get<double>(), 4.0);
  ASSERT_LT(result["duration"].get<double>(), 4.5);
  const auto size = fs::file_size(movie_path);
  // Below a megabyte the page writes kilobytes, which kilobytes() mirrors: 123456 bytes gives
  // (123456 + 500) / 1000 = 123, so "123 KB", and 123500 gives 124.
  ASSERT_LT(size, 1'000'000u);
  // The details start with a blank and join size, codec, clock, kilobytes and track counts with
  // middle dots; title holds the full path.
  const Json file_info = {
      {"name", "Nacht über Köln.mkv"},
      {"details", " 320×180 h264 · 00:00:04 · " + kilobytes(size) + " · 1 audio · 1 subtitle"},
      {"title", movie_path},
  };
  EXPECT_EQ(opened["fileInfo"], file_info);
  EXPECT_EQ(opened["title"], "Nacht über Köln.mkv — Velkaro");

  // The still at 0 arrives: a JPEG with the movie's aspect, the exact frame.
  EXPECT_EQ(opened["aspect"], "320 / 180");
  const auto& still = opened["still"];
  EXPECT_EQ(still["prefix"], true);
  // "ff d8 ff" are the first three bytes of every JPEG; the script decodes the first 8 base64
  // characters of the data URL to get them.
  EXPECT_EQ(still["magic"], "ff d8 ff");
  ASSERT_GT(still["width"].get<int>(), 0);
  // The height must follow 320:180 within 2 px: a still 320 wide should be 180 high.
  EXPECT_NEAR(still["height"].get<double>(), still["width"].get<double>() * 180 / 320, 2.0) << still.dump();
  // The still on screen is the same data the back end returns for an accurate frame at 0 at the
  // settings' preview width.
  EXPECT_EQ(opened["sameAsExactStill"], true);

  // The edit list beside the movie, in time order, the unreadable line skipped.
  const auto& rows = opened["rows"];
  // The header and the line that is not an edit give no rows.
  ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
  const Json three_seconds = {{"mode", "Seconds"}, {"seconds", "3"}};
  // One expected row per edit, in time order: the replace at 0.5 s comes first though the CSV
  // lists it second.
  const struct {
    const char* num;
    bool on;
    const char* label;
    const char* kind;
    const char* from;
    const char* to;
    const char* length;
    // "—" stands where an edit has no text or no card.
    Json says;
    Json card;
  } expected[] = {
      {"1", true, "Cut it out, show a card", "replace", "00:00:00.500", "00:00:01.000", "00:00.500", "Hello, card",
       three_seconds},
      {"2", false, "Mute the sound", "mute", "00:00:02.500", "00:00:03.250", "00:00.750", "—", "—"},
  };
  // Rows and expectations are matched by position, so a wrong order fails on the first field.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const auto& row = rows[i];
    const auto& want = expected[i];
    EXPECT_FALSE(row["id"].is_null());
    EXPECT_EQ(row["empty"], false);
    EXPECT_EQ(row["num"], want.num);
    EXPECT_EQ(row["on"], want.on);
    // off must always be the opposite of on.
    EXPECT_EQ(row["off"], !want.on);
    EXPECT_EQ(row["kind"]["label"], want.label);
    const auto& classes = row["kind"]["classes"];
    // The kind only has to be among the row's classes; other classes may stand beside it.
    EXPECT_NE(std::find(classes.begin(), classes.end(), want.kind), classes.end()) << classes.dump();
    // The CSV's "00:00:01" comes back padded to milliseconds as 00:00:01.000.
    EXPECT_EQ(row["from"], want.from);
    EXPECT_EQ(row["to"], want.to);
    // 1.000 − 0.500 gives 00:00.500 and 3.250 − 2.500 gives 00:00.750.
    EXPECT_EQ(row["length"], want.length);
    EXPECT_EQ(row["says"], want.says);
    EXPECT_EQ(row["card"], want.card);
  }
  // Ids must differ between the two rows, whatever their values.
  EXPECT_NE(rows[0]["id"], rows[1]["id"]);
  // 4 s less the half second cut, plus the card of 3 s; the mute is off.
  EXPECT_EQ(opened["estimate"], "00:00:06");
  // Only the line that is not an edit counts as skipped; the header does not.
  EXPECT_EQ(opened["toasts"], Json({"Loaded 2 saved edits for this movie (1 lines skipped)"}));
  // One busy text for the whole open, and none left showing after it.
  EXPECT_EQ(opened["busy"], Json({"Reading the movie…"}));
  EXPECT_EQ(opened["busyLeft"], false);

  // The failed open: the back end's text in an error box; the movie and its edits stay.
  const auto& failed = result["failed"];
  // The second open goes through the same open dialog, from Ctrl+O this time.
  EXPECT_EQ(failed["dialog"]["action"], "open");
  EXPECT_EQ(failed["message"]["title"], "Could not open the file");
  EXPECT_EQ(failed["message"]["type"], "error");
  EXPECT_EQ(failed["message"]["modal"], true);
  // The error box carries the back end's own text for the file, compared with addresses stripped
  // from both sides.
  EXPECT_EQ(failed["messageIsTheBackEnds"], true) << failed["message"].dump();
  // The failed open leaves file info, rows, title and screen as the first open left them.
  EXPECT_EQ(failed["fileInfo"], file_info);
  EXPECT_EQ(failed["rows"], rows);
  EXPECT_EQ(failed["title"], "Nacht über Köln.mkv — Velkaro");
  EXPECT_EQ(failed["welcome"], false);
}

TEST_F(Editor, AFileThatIsNoMovieLeavesTheWelcomeScreen) {
  // Each case names a file, its contents and whether it is opened with Ctrl+O rather than the
  // welcome button.
  const struct {
    const char* name;
    const char* contents;
    bool from_keyboard;
  } cases[] = {
      // ffprobe refuses it.
      {"Notes.mkv", "These are notes about a movie, not a movie.\n", false},
      // ffprobe reads it, but it has no duration.
      {"Only subtitles.mkv", media_test::kSubripCues, true},
  };
  // Passed to the page as T.files; the script opens them one after the other, each from the
  // welcome screen the last failure left.
  Json files = Json::array();
  for (const auto& c : cases) {
    const auto path = home() + "/" + c.name;
    // Written in binary so the cues keep their line ends as given.
    std::ofstream(path, std::ios::binary) << c.contents;
    files.push_back({{"path", path}, {"keyboard", c.from_keyboard}});
  }
  // For each file the script answers the error box, waits for the busy overlay to go, and probes
  // the file itself so the box can be compared with the back end's text.
  const auto result = checked(editor(R"js(
    if (!(await until(welcomeShown))) return { welcome: false, body: document.body.innerText };
    const tries = [];
    for (const file of T.files) {
      const opened = file.keyboard ? pressCtrlO() : clickWelcomeOpen();
      const dialog = await chooseFile(file.path);
      const message = await answerMessage();
      await until(() => !$(".busy"));
      const probed = await settle(bridge.invoke("probe_media", { path: file.path }));
      tries.push({
        opened, dialog: dialog?.action ?? null, message, backEnd: probed.err ?? null,
        sameText: message !== null && probed.err !== undefined &&
          withoutAddresses(message.text) === withoutAddresses(probed.err),
        welcome: welcomeShown(), fileInfo: fileInfo(), preview: $(".preview") !== null,
        edits: $("section.edits") !== null, title: await windowTitle(),
      });
    }
    return { welcome: true, tries, toasts: shown.toasts };
  )js",
                                     {{"files", files}}));
  ASSERT_EQ(result["welcome"], true) << result.dump(2);
  ASSERT_EQ(result["tries"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& tried = result["tries"][i];
    EXPECT_EQ(tried["opened"], true);
    EXPECT_EQ(tried["dialog"], "open");
    // Without a message box the fields below would be read from a null.
    ASSERT_TRUE(tried["message"].is_object()) << tried.dump(2);
    EXPECT_EQ(tried["message"]["title"], "Could not open the file");
    EXPECT_EQ(tried["message"]["type"], "error");
    EXPECT_EQ(tried["message"]["transientForMain"], true);
    EXPECT_EQ(tried["sameText"], true) << tried.dump(2);
    // After each failure the welcome screen stays, with no preview, no edit list and the plain
    // title.
    EXPECT_EQ(tried["welcome"], true);
    EXPECT_TRUE(tried["fileInfo"].is_null());
    EXPECT_EQ(tried["preview"], false);
    EXPECT_EQ(tried["edits"], false);
    EXPECT_EQ(tried["title"], "Velkaro");
  }
  // The first file fails in ffprobe itself, so the text begins with its exit status; the second is
  // read but has no duration.
  EXPECT_TRUE(result["tries"][0]["backEnd"].get<std::string>().starts_with("ffprobe exited with exit status: 1:"));
  EXPECT_EQ(result["tries"][1]["backEnd"], "Could not determine the duration of this file.");
  // Neither failure leaves a toast.
  EXPECT_EQ(result["toasts"], Json::array());
}

// The pointer and keys of the X server, which the web view takes for a user's
// hand; each step waits for the page to have seen it.
constexpr const char* kUserHelpers = R"js(
const openWithList = async (path) => {
  if (!(await until(welcomeShown))) return false;
  pressCtrlO();
  if (!(await chooseFile(path))) return false;
  return until(() => rows().length > 0 && !$(".busy"), 30000);
};
// Under Xvfb the view hands the pointer's events on only when the next one
// comes, so small moves follow the click until the page has seen it.
const userClick = async (element) => {
  const box = element.getBoundingClientRect();
  const x = Math.round(box.left + box.width / 2);
  const y = Math.round(box.top + box.height / 2);
  // A point where the element does not show (scrolled out of its box, under a scroll bar) would take the click.
  const hit = document.elementFromPoint(x, y);
  if (hit === null || !element.contains(hit)) return false;
  let clicked = false;
  const seen = (event) => { clicked = event.isTrusted; };
  element.addEventListener("click", seen);
  await bridge.invoke("test_pointer", { x, y, button: "click" });
  for (let i = 0; !clicked && i < 400 * GUARD; i++) {
    await sleep(50);
    await bridge.invoke("test_pointer", { x: x + (i % 2), y });
  }
  element.removeEventListener("click", seen);
  return clicked;
};
// One key of the X keyboard, and the page's answer to it.
const userKey = async (name, done) => {
  await bridge.invoke("test_key", { key: name });
  return until(done, 30000);
};
const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)js";

TEST_F(Editor, AClickedTimeCellSelectsItsWholeTextSoTypingReplacesIt) {
  const std::string movie_path = home() + "/Cells.mkv";
  fs::copy_file(movie().path, movie_path);
  // A single remove from 0.5 s to 1 s, to be typed over.
  std::ofstream(home() + "/Cells.csv", std::ios::binary) << "start,end,action,text,card_seconds,enabled\r\n"
                                                            "00:00:00.500,00:00:01,remove,-,-,yes\r\n";
  // The script clicks the To cell (column 1) and types 2, then the From cell (column 0) and types
  // 1, period, 5, pressing Return after each; every key waits until the cell's value changes, and
  // with To first the new From of 1.5 s stays before the end of 2 s.
  const auto result = checked(editor(std::string(kUserHelpers) + R"js(
    if (!(await openWithList(T.movie))) return { opened: false, body: document.body.innerText };
    const typed = [];
    // The To cell, then the From cell, each clicked in its middle and typed over.
    for (const [column, keys] of [[1, ["2"]], [0, ["1", "period", "5"]]]) {
      const cell = () => $$(".editlist tbody tr")[0].querySelectorAll("td.c-time input")[column];
      const clicked = await userClick(cell());
      await until(() => document.activeElement === cell());
      // What the click left selected, once the page has had its mouse-up.
      await frame();
      const selected = [cell().selectionStart, cell().selectionEnd, cell().value.length];
      for (const k of keys) {
        const before = cell().value;
        await userKey(k, () => cell().value !== before);
      }
      const text = cell().value;
      await userKey("Return", () => document.activeElement !== cell());
      await until(() => !cell().classList.contains("editing"));
      typed.push({ clicked, selected, text, row: rows()[0] });
    }
    return { opened: true, typed };
  )js",
                                     {{"movie", movie_path}}));
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  const auto& typed = result["typed"];
  ASSERT_EQ(typed.size(), 2u) << result.dump(2);
  // Per cell: the text typed and the row's times after Return.
  const struct {
    const char* text;
    const char* from;
    const char* to;
  } expected[] = {
      {"2", "00:00:00.500", "00:00:02.000"},
      {"1.5", "00:00:01.500", "00:00:02.000"},
  };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    SCOPED_TRACE("cell " + std::to_string(i + 1) + ": " + typed[i].dump());
    EXPECT_EQ(typed[i]["clicked"], true);
    // A click must select the whole 12-character clock, as in "00:00:00.500": start 0, end 12,
    // length 12.
    EXPECT_EQ(typed[i]["selected"], Json({0, 12, 12}));
    EXPECT_EQ(typed[i]["text"], expected[i].text);
    // Typing "2" gives 00:00:02.000 for To; typing "1.5" then gives 00:00:01.500 for From, with To
    // kept.
    EXPECT_EQ(typed[i]["row"]["from"], expected[i].from);
    EXPECT_EQ(typed[i]["row"]["to"], expected[i].to);
  }
}

TEST_F(Editor, AfterPlaybackStopsTheScreenShowsWhereThePlayheadStandsNotWherePlaybackBegan) {
  // The movie is opened straight from the fixture's path, with no edit list beside it; the script
  // waits for the first still, plays until the clock passes 1.5 s, and from the pause on watches
  // for the first still shown with no video.
  const auto result = checked(editor(std::string(kUserHelpers) + R"js(
    if (!(await until(welcomeShown))) return { opened: false, body: document.body.innerText };
    pressCtrlO();
    await chooseFile(T.movie);
    const still = () => $(".preview .screen img.frame");
    const ready = await until(() => still()?.complete && still().naturalWidth > 0 && !$(".frame-spinner"), 30000);
    if (!ready) return { opened: false, body: document.body.innerText };
    const before = still().src;
    const play = $$("button.btn").find((b) => b.textContent === "▶" &&
      b.parentElement.querySelector(".tip")?.firstChild?.textContent === "Play (low-res preview with sound)");
    const played = await userClick(play);
    const clock = () => text(".screen-time");
    const moved = await until(() => $(".preview video") && clock() >= "00:00:01.500", 30000);
    // The first picture the still's place shows once playback has stopped.
    let first = null;
    const observer = new MutationObserver(() => {
      const image = still();
      if (first === null && image && !image.hidden && !$(".preview video")) first = image.src;
    });
    observer.observe($(".preview .screen"), { subtree: true, childList: true, attributes: true });
    const paused = await userClick(play);
    await until(() => first !== null, 10000);
    observer.disconnect();
    const stoppedAt = clock();
    // Then the exact still of the playhead arrives.
    const exact = await until(() => (still()?.src.startsWith("data:image/jpeg;base64,") && still().src !== first &&
                                     !$(".frame-spinner")) ? still().src : null, 30000);
    return { opened: true, played, moved: moved !== false, paused, stoppedAt,
             firstIsTheOldStill: first === before, firstIsAPicture: first?.startsWith("data:image/jpeg;base64,") ?? false,
             exactDiffersFromTheOldStill: exact !== null && exact !== before };
  )js",
                                     {{"movie", movie().path}}));
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  EXPECT_EQ(result["played"], true);
  EXPECT_EQ(result["moved"], true);
  EXPECT_EQ(result["paused"], true);
  // The clocks are fixed-width, so comparing them as strings orders them by time.
  EXPECT_GE(result["stoppedAt"].get<std::string>(), "00:00:01.500");
  // The first picture after stopping must not be the still from before playing.
  EXPECT_EQ(result["firstIsTheOldStill"], false) << result.dump(2);
  EXPECT_EQ(result["firstIsAPicture"], true) << result.dump(2);
  // The exact still that follows must differ from the still at 0.
  EXPECT_EQ(result["exactDiffersFromTheOldStill"], true) << result.dump(2);
}

// Two audio tracks of the same language and title, so only their numbers tell them apart.
const Movie& two_tracks() {
  // The -metadata:s:a options apply to every audio stream, so both tracks carry the same language
  // and title and differ only in their pitch.
  static const Movie made = cached_movie("host-v1", "two tracks.mkv", [](const std::string& out, const std::string&) {
    return media_test::run_or_error(media_test::ffmpeg(media_test::join({
        media_test::lavfi_video(24, 4),
        media_test::lavfi_sine(440, 48000, 4),
        media_test::lavfi_sine(660, 48000, 4),
        {"-map", "0:v", "-map", "1:a", "-map", "2:a"},
        {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
        {"-c:a", "ac3", "-ac", "6", "-metadata:s:a", "language=eng"},
        {"-metadata:s:a", "title=Surround 5.1", "-f", "matroska", out},
    })));
  });
  return made;
}

// The window resized as a user would, once the page has seen the new size; where each box from the table up to
// the document has been scrolled, and where the top bar stands.
constexpr const char* kWindowHelpers = R"js(
const pageScroll = () => {
  const moved = [];
  for (let box = $(".editlist")?.parentElement; box; box = box.parentElement) {
    if (box.scrollTop !== 0 || box.scrollLeft !== 0)
      moved.push({ box: box.tagName + (box.className ? "." + box.className : ""), top: box.scrollTop,
                   left: box.scrollLeft });
  }
  return { moved, window: [window.scrollX, window.scrollY], document: document.scrollingElement.scrollTop,
           topbar: $(".topbar").getBoundingClientRect().top };
};
const resizeTo = async (width, height) => {
  await bridge.invoke("test_resize", { width, height });
  return until(() => window.innerWidth === width && window.innerHeight === height);
};
const kSizes = [[980, 680], [1320, 900]];
)js";

// Writes an edit list of `count` short cuts beside the movie copied to `name`.
std::string with_edits(const std::string& home, const std::string& name, int count) {
  // The copy takes the two-track movie, so the CSV under the same name becomes its edit list.
  const std::string path = home + "/" + name + ".mkv";
  fs::copy_file(two_tracks().path, path);
  std::ofstream list(home + "/" + name + ".csv", std::ios::binary);
  list << "start,end,action,text,card_seconds,enabled\r\n";
  // Cut i starts at second i / 50 plus (i % 50) × 20 ms and lasts 10 ms: i = 0 gives
  // 00:00:00.000–00:00:00.010, i = 51 gives 00:00:01.020–00:00:01.030, and i = 199, the last of
  // 200, gives 00:00:03.980–00:00:03.990, inside the 4 s movie.
  for (int i = 0; i < count; ++i)
    list << fmt::format("00:00:{:02}.{:03},00:00:{:02}.{:03},remove,-,-,yes\r\n", i / 50, (i % 50) * 20, i / 50,
                        (i % 50) * 20 + 10);
  return path;
}

TEST_F(Editor, TheClosedAudioListShowsTheWholeLabelOfLikeTracksOrItsTooltipHoldsIt) {
  // This test needs the two-track movie.
  ASSERT_EQ(two_tracks().error, "");
  // At each window size the script selects each audio option, measures its label in the list's own
  // font, and records whether it ends before the arrow, along with the list's title.
  const auto result = checked(editor(std::string(kUserHelpers) + kWindowHelpers + R"js(
    if (!(await openWithList(T.movie))) return { opened: false, body: document.body.innerText };
    const audio = $$(".track-select")[0];
    const labels = [...audio.options].map((option) => option.textContent);
    const pen = document.createElement("canvas").getContext("2d");
    const seen = [];
    for (const [width, height] of kSizes) {
      if (!(await resizeTo(width, height))) return { opened: true, resized: false };
      for (const option of [...audio.options]) {
        audio.value = option.value;
        audio.dispatchEvent(new Event("change", { bubbles: true }));
        await frame();
        const style = getComputedStyle(audio);
        pen.font = style.font;
        const label = audio.selectedOptions[0].textContent;
        // The list's arrow takes the last 19 px of its box; the text must end before it.
        const room = audio.offsetWidth - 19 - parseFloat(style.paddingLeft) - parseFloat(style.borderLeftWidth);
        seen.push({ width, label, whole: pen.measureText(label).width <= room, title: audio.title });
      }
    }
    return { opened: true, resized: true, labels, seen };
  )js",
                                     {{"movie", with_edits(home(), "Tracks", 3)}}));
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  ASSERT_EQ(result["resized"], true);
  // The two labels differ only in their trailing numbers.
  EXPECT_EQ(result["labels"], Json({"🔊 eng · Surround 5.1 (ac3 6ch) #1", "🔊 eng · Surround 5.1 (ac3 6ch) #2"}));
  // Two window sizes times two options.
  ASSERT_EQ(result["seen"].size(), 4u) << result.dump(2);
  for (const auto& seen : result["seen"]) {
    SCOPED_TRACE(seen.dump());
    // A label that fits gets the plain tooltip; one that is cut gets its whole label on a second
    // line of the tooltip.
    if (seen["whole"] == true)
      EXPECT_EQ(seen["title"], "Audio track for the preview");
    else
      EXPECT_EQ(seen["title"], "Audio track for the preview\n" + seen["label"].get<std::string>());
  }
}

TEST_F(Editor, ThePageStaysInPlaceWhileTheUserScrollsClicksAndTabsThroughALongTable) {
  ASSERT_EQ(two_tracks().error, "");
  // The script records the scroll state after each wheel notch, focus, Tab and click at both
  // window sizes, but only when something other than the table's own list has moved.
  const auto result = checked(editor(std::string(kUserHelpers) + kWindowHelpers + R"js(
    if (!(await openWithList(T.movie))) return { opened: false, body: document.body.innerText };
    const list = $(".editlist");
    const steps = [];
    const record = (step) => {
      const now = pageScroll();
      if (now.moved.length > 0 || now.window[0] || now.window[1] || now.document || now.topbar)
        steps.push({ step, ...now });
    };
    const buttons = (row) => [...row.querySelectorAll("td.c-act button")];
    const rowsNow = () => $$(".editlist tbody tr");
    const sizes = [];
    for (const [width, height] of kSizes) {
      if (!(await resizeTo(width, height))) return { opened: true, resized: false };
      await frame();
      const box = list.getBoundingClientRect();
      const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
      // The real wheel, down and sideways (Shift held, and the wheel's own sideways notches).
      for (const [wheel, shift] of [["down", false], ["down", true], ["right", false], ["left", false]]) {
        const before = [list.scrollTop, list.scrollLeft];
        await bridge.invoke("test_pointer", { x, y, wheel, shift });
        // Where the table is as wide as the list, a sideways notch moves nothing.
        await until(() => list.scrollTop !== before[0] || list.scrollLeft !== before[1], 2000);
        await frame();
        record(`${width}: wheel ${wheel}${shift ? " with Shift" : ""}`);
      }
      // Each button of the last column gets the focus, in the lowest row that shows and in the last row.
      const bottom = list.getBoundingClientRect().top + list.clientHeight;
      const lowest = rowsNow().filter((row) => row.getBoundingClientRect().top < bottom).pop();
      for (const row of [lowest, rowsNow().at(-1)]) {
        for (const button of buttons(row)) {
          button.focus();
          await frame();
          record(`${width}: focus ${button.textContent} of row ${row.querySelector("td.c-num").textContent}`);
        }
      }
      // The real Tab key past the last row's buttons, and a real click on a button that shows whole.
      for (let i = 0; i < 2; i++) {
        const was = document.activeElement;
        await userKey("Tab", () => document.activeElement !== was);
        await frame();
        record(`${width}: Tab ${i + 1} after the last row`);
      }
      list.scrollTop = list.scrollHeight;
      list.scrollLeft = list.scrollWidth;
      await frame();
      const shown = rowsNow().filter((row) => row.getBoundingClientRect().bottom < bottom - 20).pop();
      const clicked = await userClick(buttons(shown)[0]);
      await frame();
      record(`${width}: click on ⇤`);
      // A page column taller than the window is cut at the window's edge, never scrolled to by the focus.
      $(".app").style.minHeight = `${height + 200}px`;
      await frame();
      for (const button of buttons(rowsNow().at(-1))) {
        button.focus();
        await frame();
        record(`${width}: focus ${button.textContent} of the last row, the page taller than the window`);
      }
      $(".app").style.minHeight = "";
      sizes.push({ width, clicked, scrolledSideways: list.scrollLeft > 0 || list.scrollWidth === list.clientWidth });
      document.activeElement?.blur();
      list.scrollTop = 0;
      list.scrollLeft = 0;
    }
    return { opened: true, resized: true, rows: rowsNow().length, sizes, steps };
  )js",
                                     {{"movie", with_edits(home(), "Long", 200)}}));
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  ASSERT_EQ(result["resized"], true);
  // All 200 cuts of the list become rows.
  EXPECT_EQ(result["rows"], 200);
  for (const auto& size : result["sizes"]) {
    EXPECT_EQ(size["clicked"], true) << size.dump();
    // Either the click's scroll to the far right took effect, or the table was no wider than its
    // list.
    EXPECT_EQ(size["scrolledSideways"], true) << size.dump();
  }
  // The top bar at the top and no box above the table scrolled, after every step.
  EXPECT_EQ(result["steps"], Json::array()) << result["steps"].dump(2);
}

// Every tip of the page, shown by the real pointer over its button, lies whole
// inside the window and is cut by no dialog or scrolled box, at the smallest
// window and a large one.
TEST_F(Editor, EveryTipShowsWholeInsideTheWindow) {
  ASSERT_EQ(two_tracks().error, "");
  // The script hovers every tip wrapper on the welcome screen, the editor, the render dialog and,
  // when they open, the settings and help dialogs, at both sizes, and lists tips that stay hidden,
  // leave the window or are covered at an edge or the middle.
  const auto result =
      checked(editor(std::string(kUserHelpers) + kWindowHelpers + R"js(
    const faults = [];
    const seen = {};
    const look = async (where, wrap) => {
      const tip = wrap.querySelector(":scope > .tip");
      const box = wrap.getBoundingClientRect();
      const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
      // A button that does not show at its middle (scrolled out of its box) has no tip to see.
      const hit = document.elementFromPoint(x, y);
      if (!tip || hit === null || !wrap.contains(hit)) return;
      await bridge.invoke("test_pointer", { x, y });
      for (let i = 0; getComputedStyle(tip).display === "none" && i < 200 * GUARD; i++) {
        await sleep(25);
        await bridge.invoke("test_pointer", { x: x + (i % 2), y });
      }
      await frame();
      const r = tip.getBoundingClientRect();
      // The tip takes no pointer; for the look it does, so the points below find it where it shows.
      tip.style.pointerEvents = "auto";
      // Its four edges (away from the rounded corners, which take no hit) and its middle.
      const [midX, midY] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
      const hidden = [[r.left + 2, midY], [r.right - 2, midY], [midX, r.top + 2], [midX, r.bottom - 2], [midX, midY]]
        .filter(([px, py]) => !tip.contains(document.elementFromPoint(px, py)));
      tip.style.pointerEvents = "";
      const text = tip.textContent;
      seen[where] = (seen[where] ?? 0) + 1;
      const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
      if (getComputedStyle(tip).display === "none" || !inside || hidden.length > 0)
        faults.push({ where, text, rect: [r.left, r.top, r.right, r.bottom].map(Math.round), hidden: hidden.length });
    };
    const lookAll = async (where, root = document) => {
      for (const wrap of [...root.querySelectorAll(".tipwrap")]) await look(where, wrap);
    };
    const press = (key, init = {}) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
    for (const [width, height] of T.sizes) {
      if (!(await resizeTo(width, height))) return { resized: false };
      await frame();
      await lookAll(`${width}: welcome`);
    }
    if (!(await openWithList(T.movie))) return { opened: false, body: document.body.innerText };
    for (const [width, height] of T.sizes) {
      if (!(await resizeTo(width, height))) return { resized: false };
      await frame();
      await lookAll(`${width}: editor`);
      press("Enter", { ctrlKey: true });
      if (!(await until(() => $(".modal.render")))) return { render: false };
      await lookAll(`${width}: render dialog`, $(".modal-backdrop"));
      $$(".modal.render button").find((b) => b.textContent === "Back").click();
      if (!(await until(() => !$(".modal")))) return { renderClosed: false };
      $$(".topbar button").find((b) => b.textContent.includes("Settings"))?.click();
      if (await until(() => $(".modal"), 5000)) {
        await lookAll(`${width}: settings`, $(".modal-backdrop"));
        press("Escape");
        await until(() => !$(".modal"));
      }
      press("?");
      if (await until(() => $(".modal.help"), 5000)) {
        await lookAll(`${width}: help`, $(".modal-backdrop"));
        press("Escape");
        await until(() => !$(".modal"));
      }
    }
    return { opened: true, seen, faults };
  )js",
                     {{"movie", with_edits(home(), "Tips", 3)}, {"sizes", Json::array({{980, 680}, {1600, 1000}})}}));
  // opened is set only once the whole script has run, so a failed resize, a render dialog that did
  // not open or a failed open shows here.
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  // These views must each have had at least one tip looked at; settings and help are left out
  // because the script looks at them only when they open.
  for (const char* where : {"980: welcome", "980: editor", "980: render dialog", "1600: editor", "1600: render dialog"})
    EXPECT_GT(result["seen"].value(where, 0), 0) << where << "\n" << result["seen"].dump(2);
  // Any tip found hidden, covered or outside the window is listed here.
  EXPECT_EQ(result["faults"], Json::array()) << result["faults"].dump(2);
}

// What a user sees of the controls in the real window: the play button keeps
// its width as its label turns, a double click selects no label, the scrub
// bar's native tooltip is gone while dragging, the tick labels of a short
// movie differ, and Help's arrow key caps are drawn in the caps' own font.
TEST_F(Editor, TheControlsStandStillAndReadWell) {
  ASSERT_EQ(two_tracks().error, "");
  // The script plays and stops with the X space key, double-clicks CC with the real pointer, drags
  // the scrub bar from 30% of its width, reads the tick labels and measures each character of
  // Help's arrow key caps.
  const auto result = checked(editor(std::string(kUserHelpers) + R"js(
    if (!(await openWithList(T.movie))) return { opened: false, body: document.body.innerText };
    const play = $(".controls button.primary");
    const groups = $$(".controls > .group");
    const places = () => ({ label: play.textContent, width: play.getBoundingClientRect().width,
                            time: groups[1].getBoundingClientRect().left, marks: groups[2].getBoundingClientRect().left });
    const stopped = places();
    const started = await userKey("space", () => play.textContent === "❚❚");
    const playing = places();
    await userKey("space", () => play.textContent === "▶");

    // A double click of the real pointer on a button.
    const cc = $$(".controls button").find((b) => b.textContent === "CC");
    getSelection().removeAllRanges();
    const box = cc.getBoundingClientRect();
    const [x, y] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
    let clicks = 0;
    const count = () => clicks++;
    cc.addEventListener("click", count);
    await bridge.invoke("test_pointer", { x, y, button: "click" });
    await bridge.invoke("test_pointer", { x, y, button: "click" });
    for (let i = 0; clicks < 2 && i < 200 * GUARD; i++) { await sleep(25); await bridge.invoke("test_pointer", { x: x + (i % 2), y }); }
    cc.removeEventListener("click", count);
    const selected = getSelection().toString();

    // A drag on the scrub bar.
    const scrub = $(".scrub");
    const bar = scrub.getBoundingClientRect();
    const [sx, sy] = [Math.round(bar.left + bar.width * 0.3), Math.round(bar.top + bar.height / 2)];
    const time = () => $(".screen-time").textContent;
    const before = time();
    await bridge.invoke("test_pointer", { x: sx, y: sy, button: "press" });
    for (let i = 0; time() === before && i < 200 * GUARD; i++) { await sleep(25); await bridge.invoke("test_pointer", { x: sx + (i % 2), y: sy }); }
    // Dragging on: the page has seen the press once the bar's native tooltip is gone (or, before, never).
    for (let i = 0; scrub.getAttribute("title") && i < 200 * GUARD; i++) {
      await sleep(25);
      await bridge.invoke("test_pointer", { x: sx + 40 + (i % 2), y: sy });
    }
    const dragTitle = scrub.getAttribute("title");
    await bridge.invoke("test_pointer", { x: sx + 41, y: sy, button: "release" });
    for (let i = 0; !scrub.getAttribute("title") && i < 200 * GUARD; i++) {
      await sleep(25);
      await bridge.invoke("test_pointer", { x: sx + 41 + (i % 2), y: sy });
    }
    const restTitle = scrub.getAttribute("title");

    const ticks = $$(".ticks > span").map((tick) => tick.textContent);

    // Each character of Help's arrow key caps, measured as drawn.
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "?", bubbles: true, cancelable: true }));
    await until(() => $(".modal.help"));
    const caps = $$(".modal.help kbd").filter((k) => /[←→↑↓]/.test(k.textContent)).map((k) => {
      const node = k.firstChild;
      const range = document.createRange();
      return [...k.textContent].map((c, i) => {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        return { c, width: Math.round(r.width * 10) / 10, height: Math.round(r.height * 10) / 10 };
      });
    });
    return { opened: true, started, stopped, playing, clicks, selected, dragTitle, restTitle, ticks, caps };
  )js",
                                     {{"movie", with_edits(home(), "Controls", 2)}}));
  ASSERT_EQ(result["opened"], true) << result.dump(2);
  // Without playback starting, the comparisons below would compare two stopped states.
  ASSERT_EQ(result["started"], true) << result.dump(2);
  EXPECT_EQ(result["playing"]["label"], "❚❚");
  // The play button's width and the left edges of the next two groups must not move when its label
  // turns to ❚❚.
  EXPECT_EQ(result["stopped"]["width"], result["playing"]["width"]) << result.dump(2);
  EXPECT_EQ(result["stopped"]["time"], result["playing"]["time"]) << result.dump(2);
  EXPECT_EQ(result["stopped"]["marks"], result["playing"]["marks"]) << result.dump(2);
  // Both clicks must reach the button, and neither may select text.
  EXPECT_EQ(result["clicks"], 2);
  EXPECT_EQ(result["selected"], "");
  // While dragging, the title is removed or empty.
  EXPECT_TRUE(result["dragTitle"].is_null() || result["dragTitle"] == "") << result["dragTitle"];
  // After the release the title must come back with exactly this text.
  EXPECT_EQ(result["restTitle"].dump(),
            Json("Drag to scrub. Mouse wheel steps one frame (Shift: 1 s, Ctrl: 10 s).").dump());
  const auto& ticks = result["ticks"];
  // The 4 s movie gets 11 tick labels, and no two neighbours may read the same.
  ASSERT_EQ(ticks.size(), 11u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NE(ticks[i], ticks[i - 1]) << ticks.dump();
  ASSERT_FALSE(result["caps"].empty());
  // A monospaced cap: every character as wide and as tall as its letters and blanks.
  for (const auto& cap : result["caps"]) {
    for (const auto& c : cap) {
      EXPECT_EQ(c["width"], cap[0]["width"]) << cap.dump();
      EXPECT_EQ(c["height"], cap[0]["height"]) << cap.dump();
    }
  }
}

}  // namespace
}  // namespace velkaro::host_test
