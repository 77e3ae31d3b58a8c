/*
 * Helpers for the in-place render tests: they build the render request, run it through one driver
 * session and collect the answer, then check the output against the source. The checks line output
 * up with source by content and time: audio packets by hash near the same moment outside the
 * mutes, decoded samples silent inside them, and video frames matched one for one by index, with
 * card frames checked for background and centred text. Callers render first, then pass the source
 * and output paths to expect_applied, expect_muted and expect_cards.
 */
#include "in_place.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "spawn.hpp"

namespace in_place {

namespace fs = std::filesystem;

Json card_style() {
  return {{"fontFile", ""}, {"fontSizeRatio", 0.12}, {"textColor", "yellow"}, {"backgroundColor", "0x2040C0"},
          {"fade", 0.25},   {"preset", "ultrafast"}};
}

// Each edit becomes an object with durationMode "fixed" and its own duration; the container starts
// as "mkv", and callers may overwrite that field before rendering.
Json render_request(const std::string& path, const std::vector<Edit>& edits, const std::string& output, bool keep_temp,
                    const Json& style) {
  Json list = Json::array();
  for (const Edit& e : edits) {
    list.push_back({{"id", e.id},
                    {"kind", e.kind},
                    {"start", e.start},
                    {"end", e.end},
                    {"text", e.text},
                    {"durationMode", "fixed"},
                    {"duration", e.duration}});
  }
  return {{"path", path},       {"edits", list},  {"output", output},
          {"container", "mkv"}, {"style", style}, {"keepTemp", keep_temp}};
}

// Shows the answer line, or "(no answer)", followed by the payload of every render-log event, so a
// failed assertion carries the driver's log.
void PrintTo(const Rendered& rendered, std::ostream* os) {
  *os << (rendered.answered ? rendered.line : std::string("(no answer)"));
  for (const auto& e : rendered.events) {
    if (e.value("event", "") == "render-log") *os << "\n  log: " << e["payload"].get<std::string>();
  }
}

// Lines with an "event" key arriving before the answer are kept in order. With no answer in time,
// the result has answered and ok both false. An "ok" key wins over "error", and "error" is read
// only when it is a string.
Rendered await_answer(render_test::Session& session, int id, double seconds) {
  Rendered r;
  const auto answer = session.answer(id, seconds, [&](const Json& line) {
    if (line.is_object() && line.contains("event")) r.events.push_back(line);
  });
  if (!answer) {
    ADD_FAILURE() << "no answer to request " << id << " within " << seconds << " s";
    return r;
  }
  r.answered = true;
  r.line = answer->dump();
  if (answer->contains("ok")) {
    r.ok = true;
    r.value = (*answer)["ok"];
  } else if (answer->contains("error") && (*answer)["error"].is_string()) {
    r.error = (*answer)["error"].get<std::string>();
  }
  return r;
}

// The session lives in its own block so it is finished and gone before leftover processes are
// looked for; the request always uses id 1.
Rendered render(media_test::Velkaro& home, const Json& request) {
  Rendered r;
  {
    render_test::Session session(home.path("config"), home.dir(), home.dir());
    session.send(1, "render", Json{{"request", request}});
    r = await_answer(session, 1);
    EXPECT_NE(session.finish(), -1) << "the driver did not end";
  }
  // Every child of the driver works on files in the scratch folder.
  const auto left = media_test::kill_processes_mentioning(home.dir());
  EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
  return r;
}

// A missing or unreadable folder gives an empty or shortened list rather than a failure; names are
// sorted so comparisons do not depend on directory order.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Size plus std::hash of the whole content; the hash is only compared within one run, before and
// after a render.
std::string fingerprint(const std::string& path) {
  const std::string bytes = media_test::read_file(path);
  return fmt::format("{} bytes, hash {:x}", bytes.size(), std::hash<std::string>{}(bytes));
}

// Entries are compared by position, so the driver's order must match the expected order. A missing
// number reads as NAN and fails its EXPECT_NEAR. An entry with no card seconds must still carry
// the key, set to null.
void expect_applied(const Json& applied, const std::vector<Applied>& expected) {
  ASSERT_TRUE(applied.is_array()) << applied;
  ASSERT_EQ(applied.size(), expected.size()) << applied;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& got = applied[i];
    const Applied& want = expected[i];
    SCOPED_TRACE(fmt::format("applied[{}] = {}", i, got.dump()));
    EXPECT_EQ(got.value("id", ""), want.id);
    EXPECT_EQ(got.value("kind", ""), want.kind);
    EXPECT_NEAR(got.value("requestedStart", NAN), want.requested_start, 1e-6);
    EXPECT_NEAR(got.value("requestedEnd", NAN), want.requested_end, 1e-6);
    EXPECT_NEAR(got.value("actualStart", NAN), want.actual_start, 1e-6);
    EXPECT_NEAR(got.value("actualEnd", NAN), want.actual_end, 1e-6);
    if (want.card_seconds) {
      EXPECT_NEAR(got.value("cardSeconds", NAN), *want.card_seconds, 1e-6);
    } else {
      EXPECT_TRUE(got.contains("cardSeconds") && got["cardSeconds"].is_null());
    }
  }
}

// The end is first clipped to the movie's length; an end within 50 ms of it stays at the length
// instead of moving to a keyframe. Example: a 10.2 s movie and a card to 12.0 gives an end of
// 10.2, since 10.2 >= 10.15.
Span snapped(const std::string& source, double start, double end) {
  const double duration = duration_of(source);
  const auto keyframes = keyframe_times(source);
  end = std::min(end, duration);
  return {nearest_keyframe(keyframes, start), end >= duration - 0.05 ? duration : nearest_keyframe(keyframes, end)};
}

// How far the output's first frame sits from the source's, or NAN when either file has no frames.
double timeline_shift(const std::string& source, const std::string& output) {
  const auto a = frames(source);
  const auto b = frames(output);
  if (a.empty() || b.empty()) return NAN;
  return b.front().pts - a.front().pts;
}

namespace {

// Packets that may meet at the same time in two files: Matroska keeps
// milliseconds, and a split point is set half a millisecond early.
constexpr double kSameTime = 0.004;
// The same for frames: a card that starts the movie starts at zero, where the
// source's first frame may stand a few milliseconds later (B-frames in
// Matroska); the frames after it follow the card. Far less than a frame.
constexpr double kSameFrameTime = 0.010;

// A multimap lets one hash stand at many times, as identical packets do; any one within kSameTime
// of the asked time counts.
bool has_packet(const std::multimap<std::string, double>& by_hash, const std::string& hash, double time) {
  const auto [first, last] = by_hash.equal_range(hash);
  return std::any_of(first, last, [&](const auto& entry) { return std::abs(entry.second - time) <= kSameTime; });
}

// Spans are sorted, and a span starting within 1 ms of the previous end joins it. Example: {2,3}
// and {3,4.5} become {2,4.5}, so the silence check below trims only the outer edges, not the join.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!out.empty() && s.start - out.back().end <= 0.001) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// At most six items joined by "; ", with "; ..." when more were found.
std::string first_few(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 6; ++i) out += (i ? "; " : "") + items[i];
  return items.size() > 6 ? out + "; ..." : out;
}

}  // namespace

// Each audio stream is checked on its own, and shift is added to the source's times. Outside the
// mutes the check runs both ways: every source packet must stand at its time in the output, and
// every output packet must be a source packet at its time.
void expect_muted(const std::string& source, const std::string& output, const std::vector<Span>& mutes, double shift) {
  const auto all_theirs = audio_packets(source);
  const auto all_ours = audio_packets(output);
  ASSERT_FALSE(all_theirs.empty());
  ASSERT_EQ(all_ours.size(), all_theirs.size()) << "audio streams";
  for (std::size_t k = 0; k < all_theirs.size(); ++k) {
    SCOPED_TRACE(fmt::format("audio stream {}", k));
    const auto& theirs = all_theirs[k];
    const auto& ours = all_ours[k];
    ASSERT_FALSE(theirs.empty());
    const double spacing = packet_spacing(theirs);
    // A packet starting at t lasts about `spacing`; it may differ from the
    // source when it touches a mute or the packet before or after it.
    auto near_a_mute = [&](double t) {
      return std::any_of(mutes.begin(), mutes.end(),
                         [&](const Span& m) { return t + spacing > m.start - spacing && t < m.end + spacing; });
    };
    std::multimap<std::string, double> source_at, output_at;
    for (const auto& p : theirs) source_at.emplace(p.hash, p.pts + shift);
    for (const auto& p : ours) output_at.emplace(p.hash, p.pts);

    std::vector<std::string> missing, foreign;
    for (const auto& p : theirs) {
      const double t = p.pts + shift;
      if (near_a_mute(t) || has_packet(output_at, p.hash, t)) continue;
      // The first packet with the same content tells whether the packet moved or vanished.
      const auto elsewhere = output_at.find(p.hash);
      missing.push_back(elsewhere == output_at.end() ? fmt::format("{:.3f} s: gone", t)
                                                     : fmt::format("{:.3f} s: at {:.3f} s", t, elsewhere->second));
    }
    for (const auto& p : ours) {
      if (!near_a_mute(p.pts) && !has_packet(source_at, p.hash, p.pts))
        foreign.push_back(fmt::format("{:.3f} s", p.pts));
    }
    EXPECT_TRUE(missing.empty()) << missing.size()
                                 << " of the source's packets are not at their own time: " << first_few(missing);
    EXPECT_TRUE(foreign.empty()) << foreign.size()
                                 << " packets outside the mutes are not the source's: " << first_few(foreign);

    for (const Span& m : merged(mutes)) {
      // Two spacings are kept clear of each merged edge, where packets may blend sound and
      // silence.
      const double from = m.start + 2 * spacing;
      const double to = m.end - 2 * spacing;
      const auto silence = samples(output, static_cast<int>(k), from, to);
      ASSERT_FALSE(silence.empty()) << fmt::format("no sound decoded from {:.3f} to {:.3f} s", from, to);
      const auto loudest = std::max_element(silence.begin(), silence.end(),
                                            [](std::int16_t a, std::int16_t b) { return std::abs(a) < std::abs(b); });
      const auto sounding = std::count_if(silence.begin(), silence.end(), [](std::int16_t s) { return s != 0; });
      EXPECT_EQ(sounding, 0) << fmt::format("from {:.3f} to {:.3f} s, {} of {} samples are not silent, the loudest {}",
                                            from, to, sounding, silence.size(), *loudest);
      // Otherwise silence there would prove nothing.
      const auto before = samples(source, static_cast<int>(k), from - shift, to - shift);
      EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](std::int16_t s) { return s != 0; }))
          << "the source is silent there already";
    }
  }
}

// All four corners must be close to the background. Rows holding text-coloured pixels form bands,
// one per line of text, and both each line and the whole block must be centred.
void expect_card_picture(const Picture& picture, const std::string& text) {
  ASSERT_GT(picture.width, 0) << "no picture decoded";
  const int w = picture.width;
  const int h = picture.height;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1}, std::pair{w - 1, h - 1}}) {
    EXPECT_TRUE(near(picture.at(x, y), kBackground, 16))
        << fmt::format("pixel {},{} is {}, not the background", x, y, describe(picture.at(x, y)));
  }
  // Rows that hold text, gathered into one band per line.
  struct Band {
    int top, bottom, left, right;
    long pixels;
  };
  std::vector<Band> bands;
  for (int y = 0; y < h; ++y) {
    int left = w, right = -1;
    long pixels = 0;
    for (int x = 0; x < w; ++x) {
      if (!near(picture.at(x, y), kTextColour, 60)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      ++pixels;
    }
    if (right < 0) continue;
    // A gap of up to one empty row joins rows into one band, so small breaks inside a line of
    // letters do not split it.
    if (!bands.empty() && y - bands.back().bottom <= 2) {
      Band& b = bands.back();
      b.bottom = y;
      b.left = std::min(b.left, left);
      b.right = std::max(b.right, right);
      b.pixels += pixels;
    } else {
      bands.push_back({y, y, left, right, pixels});
    }
  }
  const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
  ASSERT_EQ(static_cast<long>(bands.size()), lines) << "lines of text seen in the card";
  for (const Band& b : bands) {
    EXPECT_GE(b.pixels, 40) << fmt::format("a line at rows {}-{}", b.top, b.bottom);
    // Centred means left + right is close to w - 1. Example: at width 320, columns 100 to 219 sum
    // to 319.
    EXPECT_LE(std::abs(b.left + b.right - (w - 1)), 8)
        << fmt::format("a line at rows {}-{} spans columns {}-{}: not centred", b.top, b.bottom, b.left, b.right);
  }
  EXPECT_LE(std::abs(bands.front().top + bands.back().bottom - (h - 1)), 12)
      << fmt::format("the text spans rows {}-{}: not centred", bands.front().top, bands.back().bottom);
}

// Frames are compared by index, so the output must have exactly the source's frame count;
// otherwise the function reports and returns 0. It returns how many frames fall inside the cards.
std::size_t expect_cards(const std::string& source, const std::string& output, const std::vector<Card>& cards,
                         double shift) {
  const auto theirs = frames(source);
  const auto ours = frames(output);
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(ours.size(), theirs.size()) << "frames in the output";
  if (theirs.empty() || ours.size() != theirs.size()) return 0;
  // Half the mean frame spacing, or 0.02 s when there is only one frame.
  const double half_frame =
      0.5 *
      (theirs.size() > 1 ? (theirs.back().pts - theirs.front().pts) / static_cast<double>(theirs.size() - 1) : 0.04);

  std::vector<std::string> moved, changed, not_card;
  std::vector<std::vector<std::size_t>> card_frames(cards.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const Frame& mine = ours[i];
    const Frame& original = theirs[i];
    // A frame's time may differ from the source's, plus shift, by at most kSameFrameTime.
    if (std::abs(mine.pts - original.pts - shift) > kSameFrameTime) {
      moved.push_back(fmt::format("#{} at {:.3f} s, the source's at {:.3f} s", i, mine.pts, original.pts + shift));
    }
    // A frame belongs to the first card whose range, moved half a frame earlier, holds it.
    // Example: at 25 fps a card from 3.0 to 4.0 takes frames from 2.98 up to but not including
    // 3.98, which is 25 frames.
    const auto card = std::find_if(cards.begin(), cards.end(), [&](const Card& c) {
      return mine.pts >= c.span.start - half_frame && mine.pts < c.span.end - half_frame;
    });
    if (card == cards.end()) {
      if (mine.hash != original.hash) changed.push_back(fmt::format("#{} at {:.3f} s", i, mine.pts));
      continue;
    }
    card_frames[card - cards.begin()].push_back(i);
    // A card frame must differ from the source frame and show the background in its corner.
    if (mine.hash == original.hash || !near(mine.corner, kBackground, 16)) {
      not_card.push_back(fmt::format("#{} at {:.3f} s ({})", i, mine.pts, describe(mine.corner)));
    }
  }
  EXPECT_TRUE(moved.empty()) << moved.size() << " frames are not at their own time: " << first_few(moved);
  EXPECT_TRUE(changed.empty()) << changed.size()
                               << " frames outside the cards differ from the source's: " << first_few(changed);
  EXPECT_TRUE(not_card.empty()) << not_card.size() << " frames inside the cards show no card: " << first_few(not_card);

  std::size_t total = 0;
  for (std::size_t c = 0; c < cards.size(); ++c) {
    SCOPED_TRACE(
        fmt::format("card \"{}\" from {:.3f} to {:.3f} s", cards[c].text, cards[c].span.start, cards[c].span.end));
    EXPECT_FALSE(card_frames[c].empty());
    if (card_frames[c].empty()) continue;
    total += card_frames[c].size();
    // Only the middle frame of each card is decoded to check its text.
    expect_card_picture(picture(output, card_frames[c][card_frames[c].size() / 2]), cards[c].text);
  }
  return total;
}

}  // namespace in_place
