// Requests, one render run through the driver, and the checks every test of
// muting and of cards over the picture makes on what was written.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "measure.hpp"
#include "movies.hpp"
#include "session.hpp"
#include "velkaro.hpp"

namespace in_place {

using Json = nlohmann::ordered_json;

struct Edit {
  std::string id;
  std::string kind;  // "mute", "textOverVideo", "remove", "replace"
  double start = 0;
  double end = 0;
  std::string text;
  double duration = 10;  // of a replace edit's card
};

// The look of every card here: yellow text on a blue that testsrc2 never
// shows in a corner, the font found by the render itself.
inline constexpr Rgb kTextColour{255, 255, 0};
inline constexpr Rgb kBackground{0x20, 0x40, 0xc0};
Json card_style();
Json render_request(const std::string& path, const std::vector<Edit>& edits, const std::string& output,
                    bool keep_temp = false, const Json& style = card_style());

struct Rendered {
  bool answered = false;
  bool ok = false;
  Json value;
  std::string error;
  std::vector<Json> events;
  std::string line;
};
void PrintTo(const Rendered& rendered, std::ostream* os);

// Lines up to the answer with `id`; the events go into the result.
Rendered await_answer(render_test::Session& session, int id, double seconds = 120);
// One render in a driver of its own; fails the test when the driver hangs or
// leaves a child running.
Rendered render(media_test::Velkaro& home, const Json& request);

// The names in a folder, sorted; empty when there is no such folder.
std::vector<std::string> names_in(const std::string& folder);
// Size and a hash of the bytes, to tell that a file was left alone.
std::string fingerprint(const std::string& path);

struct Span {
  double start = 0;
  double end = 0;
};
struct Card {
  Span span;  // in the output's timeline
  std::string text;
};

struct Applied {
  std::string id;
  std::string kind;
  double requested_start = 0;
  double requested_end = 0;
  double actual_start = 0;
  double actual_end = 0;
  std::optional<double> card_seconds;
};
void expect_applied(const Json& applied, const std::vector<Applied>& expected);

// Where an edit of a kind that is snapped should land in `source`: on the
// nearest keyframes, its end on the duration when it reaches it.
Span snapped(const std::string& source, double start, double end);

// How far the output's timeline is moved from the source's (a remuxed source
// starts at zero): the distance between their first frames.
double timeline_shift(const std::string& source, const std::string& output);

// Every audio stream of `output` holds digital silence over each of `mutes`
// (output times) and, everywhere else, the source's own packets at their own
// times moved by `shift`, and nothing else. Allowed at each edge of a mute: a
// packet, since the silence replaces whole packets, and a second one while the
// decoder's overlap fades out.
void expect_muted(const std::string& source, const std::string& output, const std::vector<Span>& mutes, double shift);

// The picture of `output` has exactly the source's frames, each at its own
// time moved by `shift`, and each decoding to the same picture, except the
// frames inside the cards' spans, which show the card: its background
// everywhere around, its text in the colour asked for, every line centred.
// Answers the number of card frames.
std::size_t expect_cards(const std::string& source, const std::string& output, const std::vector<Card>& cards,
                         double shift);

// One card seen in a decoded picture: the background in the corners and the
// text's lines, centred.
void expect_card_picture(const Picture& picture, const std::string& text);

class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(movies().error.empty()) << movies().error; }
  std::string out_folder() const { return home.path("out"); }
  std::string output() const { return home.path("out/edited.mkv"); }
  media_test::Velkaro home;
};

}  // namespace in_place
