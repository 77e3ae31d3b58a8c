// All four kinds of edit in one render: the cards over the picture and the
// silences stay where they were put, the cuts move everything after them,
// and the subtitles and chapters follow the pieces.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "in_place.hpp"

namespace in_place {
namespace {

struct Timed {
  std::string text;
  double start = 0;
  double end = 0;
};

std::string show(const std::vector<Timed>& list) {
  std::string out;
  for (const auto& t : list) out += fmt::format("\n  {:.3f}-{:.3f} {}", t.start, t.end, t.text);
  return out;
}

// The same texts in the same order, each within 10 ms of its times.
void expect_timed(const std::vector<Timed>& actual, const std::vector<Timed>& expected, const char* what) {
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = actual[i].text == expected[i].text && std::abs(actual[i].start - expected[i].start) <= 0.010 &&
           std::abs(actual[i].end - expected[i].end) <= 0.010;
  }
  EXPECT_TRUE(same) << what << " written:" << show(actual) << "\nexpected:" << show(expected);
}

TEST_F(InPlaceTest, MuteCardCutAndTitleCardTogether) {
  const std::string source = movies().story_mkv;
  const std::string before = fingerprint(source);
  const std::vector<Edit> edits = {{"c", "replace", 6.2, 6.9, "Later on", 1.5},
                                   {"m", "mute", 0.6, 1.4, ""},
                                   {"r", "remove", 3.9, 5.1, ""},
                                   {"t", "textOverVideo", 2.1, 2.95, "Card text"}};
  const auto rendered = render(home, render_request(source, edits, output(), /*keep_temp=*/true));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";

  const double fps = frames_per_second(source);
  const Span card = snapped(source, 2.1, 2.95);
  const Span removed = snapped(source, 3.9, 5.1);
  const Span replaced = snapped(source, 6.2, 6.9);
  const double title_frames = std::round(1.5 * fps);
  expect_applied(rendered.value["applied"],
                 {{"m", "mute", 0.6, 1.4, 0.6, 1.4, std::nullopt},
                  {"t", "textOverVideo", 2.1, 2.95, card.start, card.end, card.end - card.start},
                  {"c", "replace", 6.2, 6.9, replaced.start, replaced.end, title_frames / fps},
                  {"r", "remove", 3.9, 5.1, removed.start, removed.end, std::nullopt}});

  // The output's picture, piece by piece: the source's frames of each kept
  // range (the card over the picture inside the first), the title card
  // between the second and the third. Each kept range's first frame tells
  // where it landed.
  const double duration = duration_of(source);
  const std::vector<Span> kept = {{0, removed.start}, {removed.end, replaced.start}, {replaced.end, duration}};
  const auto theirs = frames(source);
  const auto ours = frames(output());
  ASSERT_FALSE(theirs.empty());
  ASSERT_FALSE(ours.empty());
  const double half_frame = 0.5 / fps;
  std::vector<double> offsets;
  std::vector<std::string> wrong;
  std::size_t at = 0;
  std::size_t card_frames = 0;
  for (std::size_t piece = 0; piece < kept.size(); ++piece) {
    if (piece == 2) {
      const std::size_t first_title = at;
      while (at < ours.size() && near(ours[at].corner, kBackground, 16)) ++at;
      EXPECT_EQ(at - first_title, static_cast<std::size_t>(title_frames)) << "frames of the title card";
      if (at > first_title) {
        SCOPED_TRACE("the title card");
        expect_card_picture(picture(output(), (first_title + at) / 2), "Later on");
      }
    }
    for (const Frame& f : theirs) {
      if (f.pts < kept[piece].start - half_frame || f.pts >= kept[piece].end - half_frame) continue;
      ASSERT_LT(at, ours.size()) << "the output ends early";
      if (offsets.size() == piece) offsets.push_back(ours[at].pts - f.pts);
      const bool under_card = f.pts >= card.start - half_frame && f.pts < card.end - half_frame;
      card_frames += under_card ? 1 : 0;
      if (under_card ? !near(ours[at].corner, kBackground, 16) : ours[at].hash != f.hash) {
        wrong.push_back(fmt::format("{:.3f} s: {}", f.pts, under_card ? "no card" : "another picture"));
      } else if (std::abs(ours[at].pts - f.pts - offsets.back()) > 0.010) {
        wrong.push_back(
            fmt::format("{:.3f} s: at {:.3f} s, not {:.3f} s", f.pts, ours[at].pts, f.pts + offsets.back()));
      }
      ++at;
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of the source's frames are wrong in the output, the first "
                             << (wrong.empty() ? "" : wrong.front());
  EXPECT_EQ(at, ours.size()) << "frames the output has beyond the expected ones";
  ASSERT_EQ(offsets.size(), kept.size());
  EXPECT_NEAR(offsets[0], 0.0, 0.010) << "nothing is cut before the first piece";

  // The sound: silence where the mute was (nothing was cut before it, so it
  // is where it was), and elsewhere the source's own packets, moved with
  // their piece's picture.
  const auto theirs_sound = audio_packets(source);
  const auto ours_sound = audio_packets(output());
  ASSERT_EQ(theirs_sound.size(), 2u);
  ASSERT_EQ(ours_sound.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(fmt::format("audio stream {}", k));
    const double spacing = packet_spacing(theirs_sound[k]);
    const auto silence = samples(output(), static_cast<int>(k), 0.6 + 2 * spacing, 1.4 - 2 * spacing);
    ASSERT_FALSE(silence.empty());
    EXPECT_EQ(std::count_if(silence.begin(), silence.end(), [](std::int16_t s) { return s != 0; }), 0)
        << "sound inside the mute";
    std::multimap<std::string, double> output_at;
    for (const auto& p : ours_sound[k]) output_at.emplace(p.hash, p.pts);
    std::vector<std::string> astray;
    for (const auto& p : theirs_sound[k]) {
      const bool near_mute = p.pts + 2 * spacing > 0.6 && p.pts < 1.4 + spacing;
      for (std::size_t piece = 0; piece < kept.size() && !near_mute; ++piece) {
        // Packets at a piece's edges may be cut either way.
        if (p.pts < kept[piece].start + spacing || p.pts + 2 * spacing > kept[piece].end) continue;
        const double want = p.pts + offsets[piece];
        const auto [first, last] = output_at.equal_range(p.hash);
        if (std::none_of(first, last, [&](const auto& e) { return std::abs(e.second - want) <= 0.004; })) {
          astray.push_back(first == last
                               ? fmt::format("{:.3f} s: gone", p.pts)
                               : fmt::format("{:.3f} s: at {:.3f} s, not {:.3f} s", p.pts, first->second, want));
        }
      }
    }
    EXPECT_TRUE(astray.empty()) << astray.size() << " of the source's packets are not with their picture: "
                                << (astray.empty() ? "" : astray.front())
                                << (astray.size() > 1 ? "; " + astray[1] : "");
  }

  // What was encoded: the silence as long as the audio piece mkvmerge cut
  // for it (left in the work folder, kept on request), the card over the
  // picture and the title card.
  std::string muted_piece;
  for (const auto& name : names_in(out_folder())) {
    if (name.starts_with(".velkaro-work-")) muted_piece = out_folder() + "/" + name + "/aud-002.mkv";
  }
  EXPECT_NEAR(rendered.value.value("secondsEncoded", NAN),
              mkvmerge_seconds(muted_piece) + static_cast<double>(card_frames) / fps + title_frames / fps, 1e-6);

  // Subtitles and chapters: where the pieces put them, cut at the end of
  // the piece they start in, dropped when they start in a removed range.
  auto piece_of = [&](double t) {
    return std::find_if(kept.begin(), kept.end(), [&](const Span& s) { return t >= s.start && t < s.end; });
  };
  std::vector<Timed> expected_cues, expected_chapters, cues, written;
  for (const auto& cue : kStoryCues) {
    const auto piece = piece_of(cue.start);
    if (piece == kept.end()) continue;
    const double offset = offsets[static_cast<std::size_t>(piece - kept.begin())];
    expected_cues.push_back({cue.text, cue.start + offset, std::min(cue.end, piece->end) + offset});
  }
  for (const auto& chapter : kStoryChapters) {
    const auto piece = piece_of(chapter.start);
    if (piece == kept.end()) continue;
    const double start = chapter.start + offsets[static_cast<std::size_t>(piece - kept.begin())];
    expected_chapters.push_back({chapter.title, start, start});
  }
  for (const auto& cue : subtitle_cues(output(), 0)) cues.push_back({cue.text, cue.start, cue.end});
  for (const auto& chapter : chapters(output())) written.push_back({chapter.title, chapter.start, chapter.start});
  expect_timed(cues, expected_cues, "subtitle cues");
  expect_timed(written, expected_chapters, "chapters");

  EXPECT_NEAR(duration_of(output()), duration + offsets[2], 0.010) << "the length";
  EXPECT_EQ(decode_errors(output()), "");
}

// Without a mute the split reads the sound from the source itself: its
// subtitle tracks and chapters must stay out of the pieces, since the output
// gets them retimed.
TEST_F(InPlaceTest, TextOverThePictureAndACutKeepEachSubtitleAndChapterOnce) {
  const std::string source = movies().story_mkv;
  const std::vector<Edit> edits = {{"t", "textOverVideo", 2.1, 2.95, "Card text"}, {"r", "remove", 3.9, 5.1, ""}};
  const auto rendered = render(home, render_request(source, edits, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

  const Span removed = snapped(source, 3.9, 5.1);
  const std::vector<Span> kept = {{0, removed.start}, {removed.end, duration_of(source)}};
  // Where each kept range landed: its first frame tells.
  const auto theirs = frames(source);
  const auto ours = frames(output());
  const double half_frame = 0.5 / frames_per_second(source);
  std::vector<double> offsets;
  std::size_t at = 0;
  for (const Span& piece : kept) {
    const auto inside = [&](const Frame& f) {
      return f.pts >= piece.start - half_frame && f.pts < piece.end - half_frame;
    };
    const auto first = std::find_if(theirs.begin(), theirs.end(), inside);
    ASSERT_NE(first, theirs.end());
    ASSERT_LT(at, ours.size());
    offsets.push_back(ours[at].pts - first->pts);
    at += static_cast<std::size_t>(std::count_if(theirs.begin(), theirs.end(), inside));
  }
  std::vector<Timed> expected_cues, expected_chapters, cues, written;
  for (const auto& cue : kStoryCues) {
    for (std::size_t p = 0; p < kept.size(); ++p) {
      if (cue.start < kept[p].start || cue.start >= kept[p].end) continue;
      expected_cues.push_back({cue.text, cue.start + offsets[p], std::min(cue.end, kept[p].end) + offsets[p]});
    }
  }
  for (const auto& chapter : kStoryChapters) {
    for (std::size_t p = 0; p < kept.size(); ++p) {
      if (chapter.start < kept[p].start || chapter.start >= kept[p].end) continue;
      expected_chapters.push_back({chapter.title, chapter.start + offsets[p], chapter.start + offsets[p]});
    }
  }
  for (const auto& cue : subtitle_cues(output(), 0)) cues.push_back({cue.text, cue.start, cue.end});
  for (const auto& chapter : chapters(output())) written.push_back({chapter.title, chapter.start, chapter.start});
  expect_timed(cues, expected_cues, "subtitle cues");
  expect_timed(written, expected_chapters, "chapters");
  std::size_t subtitle_streams = 0;
  for (const auto& stream : probe(output())["streams"])
    subtitle_streams += stream.value("codec_type", "") == "subtitle" ? 1 : 0;
  EXPECT_EQ(subtitle_streams, 1u);
  EXPECT_EQ(decode_errors(output()), "");
}

}  // namespace
}  // namespace in_place
