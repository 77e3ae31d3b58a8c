/*
 * Runs the subtitle and chapter retiming stage against a real movie built with ffmpeg. It checks
 * the files the stage writes into a work directory, the track and chapter arguments it leaves in
 * the pipeline state, its warnings and its progress event. The suite builds the source movie once
 * in a temporary directory. Each test gets a fresh work directory, a new probe of that movie, a
 * time map that replaces source seconds 1 to 2 with a 2 s card, and callbacks that record progress
 * and drop log lines. Tests change that state, call run, then inspect files and state.
 */
#include "pipeline/subs.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "fs/files.hpp"
#include "probe/probe.hpp"

namespace velkaro::pipeline {
namespace {

using process::Args;
using timeline::build_time_map;
using timeline::OutputPiece;

// What a stage wrote; empty when it wrote nothing.
std::string read_file(const std::string& path) { return fs::read_file(path, 1 << 20).value_or(""); }

// Writes in binary mode so the text reaches ffmpeg byte for byte, with no newline translation.
void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// A 4 s movie with a SubRip stream (eng), an ASS stream (ger, default and
// forced, titled) and three chapters, made once for the whole suite.
class SubsStage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/velkaro-subs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    source_dir_ = pattern;
    auto resolved = tools::resolve_tools({});
    ASSERT_TRUE(resolved) << resolved.error();
    tools_ = *resolved;
    // Three cues: one before the cut, one inside source seconds 1 to 2, and one after it.
    write_file(source_dir_ + "/a.srt",
               "1\n00:00:00,500 --> 00:00:00,800\nKept\n\n"
               "2\n00:00:01,200 --> 00:00:01,500\nRemoved\n\n"
               "3\n00:00:02,500 --> 00:00:03,000\nMoved\n");
    // The same three events in ASS. The first text holds a comma, so retiming must keep everything
    // after the field separators that come before the text.
    write_file(source_dir_ + "/b.ass",
               "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
               "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
               "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
               "Alignment, MarginL, MarginR, MarginV, Encoding\n"
               "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,"
               "10,10,10,1\n\n[Events]\n"
               "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
               "Dialogue: 0,0:00:00.50,0:00:00.90,Default,,0,0,0,,Kept, with a comma\n"
               "Dialogue: 0,0:00:01.20,0:00:01.50,Default,,0,0,0,,Removed\n"
               "Dialogue: 0,0:00:02.50,0:00:03.00,Default,,0,0,0,,Moved\n");
    // Chapter times are in milliseconds. One chapter starts before the cut, one at 1.0 s inside it
    // and one at 2.5 s after it, and the first title holds characters that XML must escape.
    write_file(source_dir_ + "/meta.txt",
               ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Start & <end>\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2500\ntitle=Gone\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=4000\ntitle=Later\n");
    source_ = source_dir_ + "/source.mkv";
    // A 4 s black video at 10 frames a second from lavfi, with both subtitle files copied as they
    // are and chapters taken from the metadata input. The first subtitle stream gets a cleared
    // disposition, the second default and forced.
    const auto made = process::run_capture(tools_.ffmpeg, {"-hide_banner",
                                                           "-loglevel",
                                                           "error",
                                                           "-y",
                                                           "-f",
                                                           "lavfi",
                                                           "-i",
                                                           "color=c=black:s=64x36:r=10:d=4",
                                                           "-i",
                                                           source_dir_ + "/a.srt",
                                                           "-i",
                                                           source_dir_ + "/b.ass",
                                                           "-f",
                                                           "ffmetadata",
                                                           "-i",
                                                           source_dir_ + "/meta.txt",
                                                           "-map",
                                                           "0:v",
                                                           "-map",
                                                           "1",
                                                           "-map",
                                                           "2",
                                                           "-map_chapters",
                                                           "3",
                                                           "-c:v",
                                                           "mpeg4",
                                                           "-c:s",
                                                           "copy",
                                                           "-metadata:s:s:0",
                                                           "language=eng",
                                                           "-metadata:s:s:1",
                                                           "language=ger",
                                                           "-metadata:s:s:1",
                                                           "title=Signs",
                                                           "-disposition:s:0",
                                                           "0",
                                                           "-disposition:s:1",
                                                           "default+forced",
                                                           source_});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(source_dir_); }

  void SetUp() override {
    // An ASSERT in SetUpTestSuite only leaves that function, so a failure before source_ was set
    // shows up here and stops each test.
    ASSERT_FALSE(source_.empty());
    char pattern[] = "/tmp/velkaro-work-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    // Progress events are kept in events_ for the tests to check, and log lines are dropped.
    context_.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
        [this](const RenderProgress& progress) { events_.push_back(progress); });
    context_.log_callback = std::make_shared<const std::function<void(std::string_view)>>([](std::string_view) {});
    // The file is probed again for each test, so a test may edit its own copy of the stream list.
    auto media = probe::probe_file(tools_, source_);
    ASSERT_TRUE(media) << media.error();
    state_.tools = tools_;
    state_.media = *media;
    state_.source_path = source_;
    // Kept [0, 1), a 2 s card, kept [2, 4).
    state_.time_map =
        build_time_map({OutputPiece{false, 0, 1, 1}, OutputPiece{true, 0, 0, 2}, OutputPiece{false, 2, 4, 2}});
    // With the time map above, output 0 to 1 s shows source 0 to 1, 1 to 3 the card, and 3 to 5
    // source 2 to 4, so 2.5 s becomes 3.5 s. The cut is a Replace over source seconds 1 to 2, the
    // gap the card fills.
    Edit cut;
    cut.kind = EditKind::Replace;
    cut.start = 1;
    cut.end = 2;
    state_.cuts.push_back(PlannedEdit{cut, 1, 2});
  }
  void TearDown() override { std::filesystem::remove_all(work_); }

  // The stage writes into work_, so a test that changes work_ before calling run redirects it.
  std::expected<void, std::string> run() { return run_subs_stage(context_, state_, work_, warnings_); }

  // Only names are kept, and they are sorted so comparisons do not depend on directory order.
  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Set once in SetUpTestSuite and shared by every test.
  static inline std::string source_dir_;
  static inline std::string source_;
  static inline tools::ResolvedTools tools_;
  std::string work_;
  RenderContext context_;
  std::vector<RenderProgress> events_;
  PipelineState state_;
  std::vector<std::string> warnings_;
};

TEST_F(SubsStage, RetimesTextStreamsAndChapters) {
  ASSERT_EQ(state_.media.subtitles.size(), 2u);
  ASSERT_TRUE(run());
  EXPECT_TRUE(warnings_.empty());
  // Output files are numbered by the stream's position in the list and named by its format.
  EXPECT_EQ(work_files(), (std::vector<std::string>{"chapters.xml", "sub-00.srt", "sub-01.ass"}));
  // Kept stays at 0.5 s, Removed lies in the cut and goes, and Moved at 2.5 s shifts to 3.5 s; the
  // remaining cues are renumbered.
  EXPECT_EQ(read_file(work_ + "/sub-00.srt"),
            "1\n00:00:00,500 --> 00:00:00,800\nKept\n\n2\n00:00:03,500 --> 00:00:04,000\nMoved\n\n");
  const std::string ass = read_file(work_ + "/sub-01.ass");
  EXPECT_NE(ass.find("[Script Info]\n"), std::string::npos);
  EXPECT_NE(ass.find("\nDialogue: 0,0:00:00.50,0:00:00.90,Default,,0,0,0,,Kept, with a comma\n"), std::string::npos)
      << ass;
  EXPECT_NE(ass.find("\nDialogue: 0,0:00:03.50,0:00:04.00,Default,,0,0,0,,Moved\n"), std::string::npos) << ass;
  EXPECT_EQ(ass.find("Removed"), std::string::npos) << ass;
  // Each track's options use track id 0 of its own file and come before that file, and only the
  // titled stream gets a track name.
  EXPECT_EQ(state_.subtitle_args,
            (Args{"--language", "0:eng", "--default-track-flag", "0:no", "--forced-display-flag", "0:no",
                  work_ + "/sub-00.srt", "--language", "0:ger", "--track-name", "0:Signs", "--default-track-flag",
                  "0:yes", "--forced-display-flag", "0:yes", work_ + "/sub-01.ass"}));
  EXPECT_EQ(state_.chapter_args, (Args{"--chapters", work_ + "/chapters.xml"}));
  const std::string chapters = read_file(work_ + "/chapters.xml");
  // The chapter title is escaped for XML.
  EXPECT_NE(chapters.find("<ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>"
                          "Start &amp; &lt;end&gt;</ChapterString>"),
            std::string::npos)
      << chapters;
  EXPECT_NE(chapters.find("<ChapterTimeStart>00:00:03.500</ChapterTimeStart><ChapterDisplay><ChapterString>Later<"),
            std::string::npos)
      << chapters;
  // The chapter at 1.0 s lies inside the cut and is gone.
  EXPECT_EQ(chapters.find("Gone"), std::string::npos);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].stage, "subs");
  EXPECT_DOUBLE_EQ(events_[0].percent, 87.0);
  EXPECT_EQ(events_[0].message, "Retiming subtitles and chapters");
}

TEST_F(SubsStage, ImageBasedAndUnreadableStreamsOnlyWarn) {
  // ffmpeg cannot make a picture-based stream, so one is described in front;
  // the stream at index 9 does not exist in the file, so its extraction fails.
  probe::SubtitleStream pgs;
  pgs.index = 5;
  pgs.codec = "hdmv_pgs_subtitle";
  probe::SubtitleStream missing;
  missing.index = 9;
  missing.codec = "subrip";
  missing.language = "fre";
  missing.text = true;
  auto& subtitles = state_.media.subtitles;
  // Putting the PGS stream first shifts every other stream one place, which is why the outputs
  // become sub-01 and sub-02.
  subtitles.insert(subtitles.begin(), pgs);
  subtitles.push_back(missing);
  ASSERT_TRUE(run());
  // Warnings number tracks from 1 by list position: the PGS stream is track 1 and shows und,
  // having no language, and the missing stream is track 4.
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[0],
            "Subtitle track 1 (und) is image based (hdmv_pgs_subtitle) and was dropped because the timeline changed.");
  // rfind at position 0 checks only that the warning starts with this text, since the exit status
  // that follows is left open.
  EXPECT_EQ(warnings_[1].rfind("Subtitle track 4 could not be extracted and was dropped: ffmpeg exited with exit "
                               "status: ",
                               0),
            0u)
      << warnings_[1];
  // Neither dropped stream leaves a file, and the kept streams keep their list positions in their
  // names.
  EXPECT_EQ(work_files(), (std::vector<std::string>{"chapters.xml", "sub-01.srt", "sub-02.ass"}));
  // The English track takes 7 arguments, ending with its path at index 6, and the titled German
  // track takes 9, ending at index 15.
  ASSERT_EQ(state_.subtitle_args.size(), 16u);
  EXPECT_EQ(state_.subtitle_args[6], work_ + "/sub-01.srt");
  EXPECT_EQ(state_.subtitle_args[15], work_ + "/sub-02.ass");
}

TEST_F(SubsStage, WithoutCutsNothingIsWritten) {
  // Stale arguments show that a stage with no cuts clears them rather than leaving them in place.
  state_.cuts.clear();
  state_.subtitle_args = {"stale"};
  state_.chapter_args = {"stale"};
  ASSERT_TRUE(run());
  EXPECT_TRUE(work_files().empty());
  EXPECT_TRUE(state_.subtitle_args.empty());
  EXPECT_TRUE(state_.chapter_args.empty());
  EXPECT_TRUE(warnings_.empty());
  // Even with nothing to do, the stage reports progress once.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_DOUBLE_EQ(events_[0].percent, 87.0);
}

TEST_F(SubsStage, NoChapterFileWhenNoChapterSurvives) {
  state_.media.subtitles.clear();
  // A 3 s card followed by source 1.1 to 2.4 s. The chapters start at 0, 1.0 and 2.5 s, none
  // within the kept range, so no chapter file is made.
  state_.time_map = build_time_map({OutputPiece{true, 0, 0, 3}, OutputPiece{false, 1.1, 2.4, 1.3}});
  ASSERT_TRUE(run());
  EXPECT_TRUE(work_files().empty());
  EXPECT_TRUE(state_.chapter_args.empty());
}

TEST_F(SubsStage, AWriteErrorEndsTheStage) {
  // The work directory now names a missing subdirectory, so a write fails and the stage returns
  // the error text.
  work_ += "/gone";
  const auto ran = run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "No such file or directory (os error 2)");
  // Removes the five characters of /gone so TearDown deletes the real work directory.
  work_.resize(work_.size() - 5);
}

}  // namespace
}  // namespace velkaro::pipeline
