// Whole renders of generated movies, each written file checked with ffprobe,
// ffmpeg and mkvmerge: that it decodes, how long it is, where every subtitle
// cue and chapter landed, what the answer says and what the events said.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include "checks.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

struct OutputCase {
  std::string name;
  std::string RenderFixtures::*movie;
  std::vector<Edit> edits;
  std::string container;
  bool remux = false;  // the source is copied into source.mkv first
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

struct Stage {
  std::string key;
  std::string message;
  double base;
  double span;
};

const std::vector<Stage>& stage_table() {
  static const std::vector<Stage> table = {
      {"probe", "Reading the movie", 0, 0.02},
      {"remux", "Remuxing the source into MKV (no re-encoding)", 0.02, 0.08},
      {"snap", "Finding keyframes near the cut points", 0.10, 0.03},
      {"mute", "Cutting the audio around muted sections", 0.13, 0.08},
      {"clean", "Re-encoding the pictures at the cut points", 0.21, 0.04},
      {"overlay", "Replacing video with text cards (audio kept)", 0.25, 0.15},
      {"split", "Splitting the movie at the cut points (stream copy)", 0.40, 0.25},
      {"cards", "Rendering title cards", 0.65, 0.12},
      {"join", "Joining the pieces (stream copy)", 0.77, 0.10},
      {"subs", "Retiming subtitles and chapters", 0.87, 0.03},
      {"mux", "Writing the final file", 0.90, 0.08},
      {"mp4", "Repackaging as MP4 (stream copy)", 0.98, 0.02},
      {"done", "Done", 1.0, 0},
  };
  return table;
}

const Stage& stage(const std::string& key) {
  for (const auto& s : stage_table())
    if (s.key == key) return s;
  throw std::runtime_error("no stage " + key);
}

// An edit as the render should carry it out.
struct Planned {
  Edit edit;
  double requested_end = 0;
  double actual_start = 0;
  double actual_end = 0;
  std::optional<double> card_seconds;
};

std::string text_of(const Json& j, const std::string& key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

std::string tag(const nlohmann::json& stream, const std::string& key) {
  if (!stream.contains("tags")) return "";
  return stream["tags"].value(key, stream["tags"].value(key == "language" ? "LANGUAGE" : "TITLE", ""));
}

// ffprobe shows no tag where Matroska holds the default "und".
std::string language(const nlohmann::json& stream) {
  const std::string text = tag(stream, "language");
  return text.empty() ? "und" : text;
}

int disposition(const nlohmann::json& stream, const std::string& key) {
  return stream.contains("disposition") ? stream["disposition"].value(key, 0) : 0;
}

// The pieces the final mux appends, in order, as its line of the log names
// them: each after its options, a later one after a "+".
std::vector<std::string> joined_files(const Outcome& outcome, const std::string& work) {
  const std::string mux = "> mkvmerge -o " + work + "/";
  for (const auto& e : outcome.events) {
    if (e["event"] != "render-log" || !e["payload"].is_string()) continue;
    const std::string line = e["payload"].get<std::string>();
    if (!line.starts_with(mux) || line.find(" --split ") != std::string::npos) continue;
    std::vector<std::string> files;
    std::istringstream in(line.substr(mux.size()));
    // A piece may have its tracks moved first ("--sync" and a value).
    std::string before;
    std::string two_before;
    for (std::string word; in >> word; two_before = before, before = word)
      if ((before == "--no-chapters" || before == "+" || two_before == "--sync") && word.starts_with(work + "/"))
        files.push_back(word);
    if (!files.empty()) return files;
  }
  return {};
}

class RenderOutput : public RenderTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(RenderOutput, WritesTheEditedMovie) {
  const OutputCase& c = GetParam();
  const std::string source = movies().*c.movie;
  const bool mp4 = c.container == "mp4";
  const std::string output = home.path(mp4 ? "edited.mp4" : "edited.mkv");
  // keepTemp, so that the spans can be measured as the render measured them.
  const Outcome outcome = render_once(home, render_request(source, c.edits, output, c.container, true));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  const std::string work = work_folder(home.dir(), outcome.pid);
  ASSERT_TRUE(exists(work));

  const auto src = ffprobe(source);
  const auto src_video = video_stream(src);
  const std::string codec = src_video.value("codec_name", "");
  const bool inband = codec == "h264" || codec == "hevc";
  const double fps = frames_per_second(src_video);
  const double original = format_duration(src);
  // Keyframes are searched in the file that is cut: source.mkv after a remux.
  const std::string working = c.remux ? work + "/source.mkv" : source;
  ASSERT_TRUE(exists(working)) << working;
  const auto working_probe = c.remux ? ffprobe(working) : src;
  const double duration = format_duration(working_probe);
  const auto source_packets = packets(working);
  const int source_video = video_stream(working_probe).value("index", -1);
  const auto keyframes = keyframe_times(source_packets, source_video);
  ASSERT_FALSE(keyframes.empty());

  // What the answer should hold.
  auto sorted = c.edits;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::vector<Planned> planned;
  double seconds_encoded = 0;  // every card's frames ÷ fps
  for (const Edit& e : sorted) {
    Planned p{e, std::min(e.end, original), nearest_keyframe(keyframes, e.start), 0, std::nullopt};
    p.actual_end = p.requested_end >= duration - 0.05 ? duration : nearest_keyframe(keyframes, p.requested_end);
    if (e.kind == "replace") {
      const double wanted = e.mode == "match" ? p.actual_end - p.actual_start : std::max(e.duration, 0.5);
      const double frames = std::max(1.0, std::round(wanted * fps));
      p.card_seconds = frames / fps;
      seconds_encoded += *p.card_seconds;
    }
    planned.push_back(p);
  }
  std::vector<const Planned*> applied_order;
  for (const auto& p : planned)
    if (p.edit.kind == "replace") applied_order.push_back(&p);
  for (const auto& p : planned)
    if (p.edit.kind == "remove") applied_order.push_back(&p);

  const Json& result = outcome.value;
  EXPECT_EQ(text_of(result, "output"), output);
  EXPECT_NEAR(result["originalDuration"].get<double>(), original, 1e-6);
  EXPECT_NEAR(result["secondsEncoded"].get<double>(), seconds_encoded, 1e-9);
  ASSERT_EQ(result["applied"].size(), applied_order.size()) << result.dump();
  for (std::size_t i = 0; i < applied_order.size(); ++i) {
    const Planned& p = *applied_order[i];
    const Json& a = result["applied"][i];
    SCOPED_TRACE(a.dump());
    EXPECT_EQ(text_of(a, "id"), p.edit.id);
    EXPECT_EQ(text_of(a, "kind"), p.edit.kind);
    EXPECT_EQ(a["requestedStart"].get<double>(), p.edit.start);
    EXPECT_NEAR(a["requestedEnd"].get<double>(), p.requested_end, 1e-9);
    EXPECT_NEAR(a["actualStart"].get<double>(), p.actual_start, 1e-6);
    EXPECT_NEAR(a["actualEnd"].get<double>(), p.actual_end, 1e-6);
    if (p.card_seconds) {
      EXPECT_NEAR(a["cardSeconds"].get<double>(), *p.card_seconds, 1e-9);
    } else {
      EXPECT_TRUE(a["cardSeconds"].is_null());
    }
  }

  // The timeline: kept ranges between the cuts, a card for each replace edit.
  std::vector<Span> spans;
  std::vector<bool> after_card;
  double cursor = 0;
  bool card_before = false;
  for (const auto& p : planned) {
    if (p.actual_start > cursor + 0.5 / fps) {
      spans.push_back({false, cursor, p.actual_start, 0});
      after_card.push_back(card_before);
    }
    card_before = false;
    if (p.edit.kind == "replace") {
      spans.push_back({true, 0, 0, 0});
      after_card.push_back(false);
      card_before = true;
    }
    cursor = p.actual_end;
  }
  if (duration - 0.5 / fps > cursor) {
    spans.push_back({false, cursor, duration, 0});
    after_card.push_back(card_before);
  }
  const auto files = joined_files(outcome, work);
  ASSERT_EQ(files.size(), spans.size()) << "joined: " << ::testing::PrintToString(files);
  // Every frame of the kept ranges and of the cards, none twice.
  std::int64_t frames = 0;
  double measured = 0;
  // The cards whose silence ran on past where the next sound begins, and was
  // stopped there in a copy of the card.
  std::vector<bool> fitted(spans.size(), false);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::string name = files[i].substr(files[i].rfind('/') + 1);
    EXPECT_EQ(name.starts_with("card-"), spans[i].card) << name;
    if (spans[i].card && name.ends_with("-fit.mkv")) {
      fitted[i] = true;
      name = name.substr(0, name.size() - 8) + ".mkv";
    }
    // Cards and the span right after one carry their parameter sets in-band.
    EXPECT_EQ(name.ends_with("-ib.mkv"), inband && (spans[i].card || after_card[i])) << name;
    // The pictures are laid end to end, so a span lasts as long as its picture.
    const auto piece_packets = packets(files[i]);
    double first = NAN;
    for (const Packet& p : piece_packets)
      if (p.stream == 0 && !(p.pts >= first)) first = p.pts;
    spans[i].length = stream_end(piece_packets, 0) - first;
    ASSERT_FALSE(std::isnan(spans[i].length)) << files[i];
    measured += spans[i].length;
    if (spans[i].card) continue;
    frames += std::count_if(source_packets.begin(), source_packets.end(), [&](const Packet& p) {
      return p.stream == source_video && p.pts >= spans[i].from - 0.0005 &&
             (spans[i].to >= duration || p.pts < spans[i].to - 0.0005);
    });
  }
  frames += static_cast<std::int64_t>(std::llround(seconds_encoded * fps));

  // The file itself.
  EXPECT_EQ(decode_errors(output), "");
  const auto out = ffprobe(output);
  ASSERT_TRUE(out.is_object());
  const double written = format_duration(out);
  EXPECT_NEAR(result["duration"].get<double>(), written, 1e-3);
  // The picture is the spans end to end; a sound may run on past it by what
  // its last packets hold, never by a tenth of a second.
  const auto written_packets = packets(output);
  const int written_video = video_stream(out).value("index", -1);
  double picture_start = NAN;
  for (const Packet& p : written_packets)
    if (p.stream == written_video && !(p.pts >= picture_start)) picture_start = p.pts;
  EXPECT_NEAR(stream_end(written_packets, written_video) - picture_start, measured, 1 / fps)
      << "the spans add up to " << measured;
  EXPECT_NEAR(written, measured, 0.1) << "the spans add up to " << measured;
  EXPECT_NE(out["format"].value("format_name", "").find(mp4 ? "mp4" : "matroska"), std::string::npos) << out["format"];
  const auto out_video = video_stream(out);
  EXPECT_EQ(out_video.value("codec_name", ""), codec);
  EXPECT_EQ(out_video.value("width", 0), src_video.value("width", -1));
  if (mp4 && codec == "hevc") {
    EXPECT_EQ(out_video.value("codec_tag_string", ""), "hvc1");
  }
  const auto out_packets = packets(output);
  const int video_index = out_video.value("index", -1);
  EXPECT_EQ(
      std::count_if(out_packets.begin(), out_packets.end(), [&](const Packet& p) { return p.stream == video_index; }),
      frames);
  const double video_end = stream_end(out_packets, video_index);
  const auto src_audio = streams_of_type(src, "audio");
  const auto out_audio = streams_of_type(out, "audio");
  ASSERT_EQ(out_audio.size(), src_audio.size());
  for (std::size_t k = 0; k < out_audio.size(); ++k) {
    SCOPED_TRACE("audio track " + std::to_string(k));
    const std::string source_codec = src_audio[k].value("codec_name", "?");
    // MP4 files label every MPEG-1 audio layer mp3.
    EXPECT_EQ(out_audio[k].value("codec_name", ""), mp4 && source_codec == "mp2" ? "mp3" : source_codec);
    const int index = out_audio[k].value("index", -1);
    EXPECT_NEAR(stream_end(out_packets, index), video_end, 0.1) << "the audio and the video end apart";
    // A card carries silence for as long as it lasts.
    EXPECT_LE(longest_gap(out_packets, index), 0.1) << "a stretch without sound";
    if (!mp4) {
      EXPECT_EQ(language(out_audio[k]), language(src_audio[k]));
      EXPECT_EQ(tag(out_audio[k], "title"), tag(src_audio[k], "title"));
      EXPECT_EQ(disposition(out_audio[k], "default"), disposition(src_audio[k], "default"));
    }
  }

  // Subtitles: the text ones retimed, the picture ones dropped with a warning.
  const auto src_subs = streams_of_type(src, "subtitle");
  const auto out_subs = streams_of_type(out, "subtitle");
  std::vector<std::string> warnings;
  std::vector<int> text_streams;
  for (std::size_t k = 0; k < src_subs.size(); ++k) {
    const std::string sub_codec = src_subs[k].value("codec_name", "");
    if (is_picture_subtitle(sub_codec)) {
      warnings.push_back(
          fmt::format("Subtitle track {} ({}) is image based ({}) and was dropped because the timeline changed.", k + 1,
                      language(src_subs[k]), sub_codec));
    } else {
      text_streams.push_back(static_cast<int>(k));
    }
  }
  EXPECT_EQ(result["warnings"], Json(warnings));
  ASSERT_EQ(out_subs.size(), text_streams.size());
  for (std::size_t i = 0; i < text_streams.size(); ++i) {
    const auto& in_stream = src_subs[static_cast<std::size_t>(text_streams[i])];
    const std::string want_codec = mp4 ? "mov_text" : in_stream.value("codec_name", "") == "ass" ? "ass" : "subrip";
    EXPECT_EQ(out_subs[i].value("codec_name", ""), want_codec);
    if (!mp4) {
      EXPECT_EQ(language(out_subs[i]), language(in_stream));
      EXPECT_EQ(disposition(out_subs[i], "forced"), disposition(in_stream, "forced"));
    }
    std::vector<Cue> expected;
    for (const Cue& cue : subtitle_cues(working, text_streams[i])) {
      if (const auto mapped = map_interval(spans, cue.start, cue.end))
        expected.push_back({mapped->first, mapped->second, cue.text});
    }
    const auto got = subtitle_cues(output, static_cast<int>(i));
    ASSERT_EQ(got.size(), expected.size()) << "subtitle stream " << i;
    for (std::size_t n = 0; n < got.size(); ++n) {
      SCOPED_TRACE(fmt::format("subtitle stream {} cue {} ({})", i, n, expected[n].text));
      EXPECT_EQ(got[n].text, expected[n].text);
      EXPECT_NEAR(got[n].start, expected[n].start, 0.010);
      EXPECT_NEAR(got[n].end, expected[n].end, 0.010);
    }
  }

  // Chapters move with the kept range they start in; the others go.
  std::vector<std::pair<double, std::string>> chapters;
  for (const auto& ch : working_probe.value("chapters", nlohmann::json::array())) {
    const double start = std::stod(ch.value("start_time", "nan"));
    if (const auto mapped = map_interval(spans, start, start + 1e9))
      chapters.emplace_back(mapped->first, tag(ch, "title"));
  }
  const auto out_chapters = out.value("chapters", nlohmann::json::array());
  ASSERT_EQ(out_chapters.size(), chapters.size()) << out_chapters;
  for (std::size_t n = 0; n < chapters.size(); ++n) {
    EXPECT_EQ(tag(out_chapters[n], "title"), chapters[n].second);
    EXPECT_NEAR(std::stod(out_chapters[n].value("start_time", "nan")), chapters[n].first, 0.010) << chapters[n].second;
  }

  // Events: the stages in table order, each announced at its base percent;
  // the programs each stage ran, as the log shows them.
  std::vector<std::string> keys = {"probe"};
  if (c.remux) keys.push_back("remux");
  for (const char* k : {"snap", "split", "cards", "join", "subs", "mux"}) keys.push_back(k);
  if (mp4) keys.push_back("mp4");
  keys.push_back("done");
  std::map<std::string, std::vector<std::string>> programs = {
      {"remux", {"ffmpeg"}}, {"split", {"mkvmerge"}}, {"mux", {"mkvmerge"}}, {"mp4", {"ffmpeg"}}};
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].card) programs["cards"].push_back("ffmpeg");
    if (inband && (spans[i].card || after_card[i])) programs["cards"].push_back("ffmpeg");
    if (fitted[i]) programs["cards"].push_back("ffmpeg");
  }
  if (!c.remux) programs.erase("remux");
  if (!mp4) programs.erase("mp4");
  // The join stage runs nothing: the final mux appends the pieces.

  ASSERT_FALSE(outcome.events.empty());
  EXPECT_EQ(outcome.events.front().dump(),
            R"({"event":"render-progress","payload":{"stage":"probe","percent":0.0,"message":"Reading the movie"}})");
  std::vector<std::string> seen;
  std::map<std::string, std::vector<std::string>> ran;
  Json last;
  for (const auto& e : outcome.events) {
    const Json& payload = e["payload"];
    if (e["event"] == "render-log") {
      const std::string line = payload.get<std::string>();
      if (!line.starts_with("> ")) continue;
      const std::string word = line.substr(2, line.find(' ', 2) - 2);
      EXPECT_TRUE(word == "ffmpeg" || word == "mkvmerge") << line;
      ASSERT_FALSE(seen.empty()) << "a command before the first stage: " << line;
      ran[seen.back()].push_back(word);
      continue;
    }
    ASSERT_EQ(e["event"], "render-progress") << e;
    const std::string key = text_of(payload, "stage");
    const Stage& s = stage(key);
    const double percent = payload["percent"].get<double>();
    const std::string message = text_of(payload, "message");
    if (seen.empty() || seen.back() != key) {
      seen.push_back(key);
      EXPECT_NEAR(percent, s.base * 100, 1e-9) << e;
      EXPECT_EQ(message, s.message) << e;
    }
    EXPECT_GE(percent, s.base * 100 - 1e-9) << e;
    EXPECT_LE(percent, (s.base + s.span) * 100 + 1e-9) << e;
    EXPECT_TRUE(message.empty() || message == s.message) << e;
    last = e;
  }
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(last["payload"].dump(), R"({"stage":"done","percent":100.0,"message":"Done"})");
  EXPECT_EQ(ran, programs);
}

using F = RenderFixtures;

INSTANTIATE_TEST_SUITE_P(
    Movies, RenderOutput,
    ::testing::Values(
        OutputCase{"h264_remove_at_start", &F::h264_mkv, {cut("cut", 0, 1.2)}, "mkv"},
        OutputCase{"h264_remove_in_middle", &F::h264_mkv, {cut("cut", 2.1, 3.9)}, "mkv"},
        // The end lies past the movie: it is clipped and runs to the end of the file.
        OutputCase{"h264_remove_at_end", &F::h264_mkv, {cut("cut", 4.9, 6.5)}, "mkv"},
        OutputCase{"h264_replace_fixed", &F::h264_mkv, {card("card", 1.9, 3.1, "A title card", 1.5)}, "mkv"},
        OutputCase{
            "h264_replace_match_as_mp4", &F::h264_mkv, {matched_card("card", 2.95, 5.2, "Later that day")}, "mp4"},
        // Out of order in the request; a 0.2 s card lasts the shortest 0.5 s.
        OutputCase{
            "h264_three_edits",
            &F::h264_mkv,
            {cut("tail", 5.0, 6.1), cut("head", 0, 0.9), card("card", 2.0, 3.0, "Zwei Zeilen\nmit \u00dcmlaut", 0.2)},
            "mkv"},
        OutputCase{"hevc_replace_fixed_as_mp4", &F::hevc_mp4, {card("card", 2.9, 4.1, "HEVC card", 1.5)}, "mp4"},
        OutputCase{"hevc_remove_in_middle", &F::hevc_mp4, {cut("cut", 1.9, 3.1)}, "mkv"},
        // The card is the last span.
        OutputCase{"vp9_remove_at_start_replace_match_at_end",
                   &F::vp9_webm,
                   {cut("head", 0, 1.1), matched_card("card", 3.9, 6.1, "The end")},
                   "mkv"},
        OutputCase{"mpeg2_ts_remove_in_middle", &F::mpeg2_ts, {cut("cut", 2.1, 3.1)}, "mkv", true},
        // The card is the first span.
        OutputCase{"mpeg2_ts_replace_at_start_as_mp4", &F::mpeg2_ts, {card("card", 0, 1.2, "Opening", 1)}, "mp4", true},
        OutputCase{"avi_remove_in_middle", &F::mpeg4_avi, {cut("cut", 1.9, 3.1)}, "mkv"},
        OutputCase{"avi_replace_fixed", &F::mpeg4_avi, {card("card", 2.9, 4.1, "AVI card", 1)}, "mkv", true},
        // No card can be made in Theora, but cutting needs none.
        OutputCase{"theora_remove_in_middle", &F::theora_mkv, {cut("cut", 0.9, 2.1)}, "mkv"}),
    [](const auto& test) { return test.param.name; });

struct KeptSubtitleCase {
  std::string name;
  std::vector<Edit> edits;
  std::string container;
};
void PrintTo(const KeptSubtitleCase& c, std::ostream* os) { *os << c.name; }

Edit in_place(const std::string& id, const std::string& kind, double start, double end) {
  Edit e = cut(id, start, end);
  e.kind = kind;
  e.text = kind == "textOverVideo" ? "Over the picture" : "";
  return e;
}

class KeptSubtitles : public RenderTest, public ::testing::WithParamInterface<KeptSubtitleCase> {};

// mkvmerge does not see an MP4's mov_text track: with nothing cut the MKV
// output used to lose it and the MP4 output failed on its missing stream.
TEST_P(KeptSubtitles, AnMp4sTextSubtitleStaysWhenNothingIsCut) {
  const KeptSubtitleCase& c = GetParam();
  const bool mp4 = c.container == "mp4";
  const std::string source = movies().hevc_mp4;
  const std::string output = home.path(mp4 ? "edited.mp4" : "edited.mkv");
  const Outcome outcome = render_once(home, render_request(source, c.edits, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.value["warnings"], Json::array());

  const auto subs = streams_of_type(ffprobe(output), "subtitle");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].value("codec_name", ""), mp4 ? "mov_text" : "subrip");
  if (!mp4) {
    EXPECT_EQ(language(subs[0]), "fre");
  }
  const auto want = subtitle_cues(source, 0);
  const auto got = subtitle_cues(output, 0);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(want.empty());
  for (std::size_t n = 0; n < got.size(); ++n) {
    EXPECT_EQ(got[n].text, want[n].text);
    EXPECT_NEAR(got[n].start, want[n].start, 0.010) << want[n].text;
    EXPECT_NEAR(got[n].end, want[n].end, 0.010) << want[n].text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mp4Source, KeptSubtitles,
    ::testing::Values(
        KeptSubtitleCase{"mute_as_mkv", {in_place("m", "mute", 1.0, 2.5)}, "mkv"},
        KeptSubtitleCase{"mute_as_mp4", {in_place("m", "mute", 1.0, 2.5)}, "mp4"},
        KeptSubtitleCase{"text_over_the_picture_as_mkv", {in_place("t", "textOverVideo", 2.0, 3.0)}, "mkv"},
        KeptSubtitleCase{
            "both_as_mp4", {in_place("m", "mute", 0.5, 1.5), in_place("t", "textOverVideo", 2.0, 3.0)}, "mp4"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
