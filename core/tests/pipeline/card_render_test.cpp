// Card clips rendered by the real ffmpeg and looked at frame by frame.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "pipeline/card_clip.hpp"
#include "tools/tools.hpp"

namespace velkaro::pipeline {
namespace {

using process::Args;

// The frame count is handed to card_clip_args and checked against ffprobe's decoded count. The
// tests look at frame kFrames / 2 = 6 as the middle.
constexpr std::int64_t kWidth = 320;
constexpr std::int64_t kHeight = 180;
constexpr std::int64_t kFrames = 12;

// Holds one decoded picture as packed rgb24, rows top to bottom, three bytes per pixel: 320 * 180
// * 3 = 172800 bytes.
struct Frame {
  std::string rgb;  // rgb24, kWidth x kHeight

  int channel(std::int64_t x, std::int64_t y, int c) const {
    // The byte is at ((y * 320 + x) * 3 + c); for example, x=2, y=1, c=2 gives index 968. There is
    // no bounds check, so callers keep x and y inside the frame and c in 0..2. The unsigned char
    // cast keeps values 128–255 from going negative.
    return static_cast<unsigned char>(rgb[static_cast<std::size_t>((y * kWidth + x) * 3 + c)]);
  }
  // Pixels of the text colour, yellow on navy.
  bool text_at(std::int64_t x, std::int64_t y) const {
    // The thresholds are wide because lossy coding moves colours: red and green must both be high
    // and blue low.
    return channel(x, y, 0) > 180 && channel(x, y, 1) > 180 && channel(x, y, 2) < 100;
  }
  bool background_at(std::int64_t x, std::int64_t y) const {
    // Navy shows as near-zero red and green with blue in a window from 100 to 150.
    return channel(x, y, 0) < 30 && channel(x, y, 1) < 30 && channel(x, y, 2) > 100 && channel(x, y, 2) < 150;
  }
};

// The rows and columns that hold text pixels.
struct TextBox {
  std::int64_t pixels = 0;
  // The edges start inverted, so the first text pixel sets all four. When no pixel is found,
  // pixels stays 0 and the edges stay inverted.
  std::int64_t left = kWidth, right = -1, top = kHeight, bottom = -1;
};

// Scans rows [from_row, to_row) across the full width. to_row is exclusive, which is why callers
// pass a band's last row plus one.
TextBox text_box(const Frame& frame, std::int64_t from_row = 0, std::int64_t to_row = kHeight) {
  TextBox box;
  for (std::int64_t y = from_row; y < to_row; ++y) {
    for (std::int64_t x = 0; x < kWidth; ++x) {
      if (!frame.text_at(x, y)) continue;
      ++box.pixels;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// Runs of rows with text in them, top to bottom: one per drawn line. Gaps of
// a row or two inside a line (thin strokes after lossy coding) do not split it.
std::vector<std::pair<std::int64_t, std::int64_t>> text_bands(const Frame& frame) {
  std::vector<std::pair<std::int64_t, std::int64_t>> bands;
  for (std::int64_t y = 0; y < kHeight; ++y) {
    bool any = false;
    // Stops scanning a row at its first text pixel, since one pixel is enough to mark the row.
    for (std::int64_t x = 0; x < kWidth && !any; ++x) any = frame.text_at(x, y);
    if (!any) continue;
    // A new band starts only when more than 3 rows separate this row from the band's last text
    // row. For example, text rows 80 and 83 stay in one band, while 80 and 84 split into two.
    if (bands.empty() || y - bands.back().second > 3) bands.emplace_back(y, y);
    bands.back().second = y;
  }
  return bands;
}

// SetUp resolves the ffmpeg and ffprobe paths, picks the first card font found and creates a fresh
// temporary folder. A failed ASSERT there stops the test before its body runs. TearDown deletes
// the folder, including any subfolders a test made.
class CardRender : public ::testing::Test {
 protected:
  void SetUp() override {
    auto resolved = tools::resolve_tools({});
    ASSERT_TRUE(resolved) << resolved.error();
    tools_ = *resolved;
    const auto font = first_existing_font(CARD_FONT_CANDIDATES);
    ASSERT_TRUE(font) << "no card font installed";
    font_ = *font;
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. After the
    // call it holds the created path.
    char pattern[] = "/tmp/velkaro-render-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The card must match this source: the size is always 320x180 in yuv420p, and the rate defaults
  // to 24/1.
  static probe::VideoStream video(std::string codec, std::int64_t fps_num = 24, std::int64_t fps_den = 1) {
    probe::VideoStream v;
    v.codec = std::move(codec);
    v.width = kWidth;
    v.height = kHeight;
    v.fps_num = fps_num;
    v.fps_den = fps_den;
    v.pix_fmt = "yuv420p";
    return v;
  }

  // The tests below read text as yellow and background as navy through text_at and background_at,
  // so those two colours must stay as they are here.
  CardStyle style() const { return CardStyle{font_, 0.1, "yellow", "navy", 0.75, "ultrafast"}; }

  // Makes the arguments and runs ffmpeg with them.
  std::expected<std::string, std::string> render(const probe::VideoStream& v,
                                                 const std::vector<probe::AudioStream>& audio, const std::string& text,
                                                 const CardStyle& s, bool text_align, const std::string& folder,
                                                 const std::string& output) {
    // The text file path is built from the folder, so the folder decides the path ffmpeg is given.
    // Arguments are built before the text is written. A failure there returns an "arguments: "
    // error, and no file is written and ffmpeg is not run.
    const CardText lines = card_text(v, s, text, folder + "/card-" + std::to_string(kFrames));
    auto args = card_clip_args(v, audio, lines, s, output, kFrames, text_align);
    if (!args) return std::unexpected("arguments: " + args.error());
    if (auto written = write_card_text(lines, text_align); !written) return std::unexpected(written.error());
    return process::run_capture(tools_.ffmpeg, *args);
  }

  std::expected<std::string, std::string> render(const probe::VideoStream& v, const std::string& text,
                                                 const CardStyle& s, bool text_align = false) {
    // Shorthand with no audio tracks that writes card.mkv into the fixture's folder.
    return render(v, {}, text, s, text_align, dir_, dir_ + "/card.mkv");
  }

  Frame frame(const std::string& path, std::int64_t n) {
    // The select expression escapes its comma with a backslash so the filter parser does not split
    // on it. The single picture goes to stdout as raw rgb24.
    const auto bytes =
        process::run_bytes(tools_.ffmpeg, {"-v", "error", "-i", path, "-vf", fmt::format("select=eq(n\\,{})", n),
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(bytes) << bytes.error();
    Frame f{bytes ? *bytes : std::string()};
    EXPECT_EQ(f.rgb.size(), static_cast<std::size_t>(kWidth * kHeight * 3)) << path << " frame " << n;
    // After a failed or short decode, the failure is already recorded. Resizing pads the buffer
    // with zero bytes so later pixel reads stay in range.
    f.rgb.resize(static_cast<std::size_t>(kWidth * kHeight * 3));
    return f;
  }

  nlohmann::json streams(const std::string& path) {
    // -count_frames makes ffprobe decode the streams, so nb_read_frames holds the real count. It
    // comes back as a JSON string, which is why the tests compare it with std::to_string.
    const auto out = process::run_capture(
        tools_.ffprobe,
        {"-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,width,height,pix_fmt,nb_read_frames,channels,sample_rate", "-of", "json", path});
    EXPECT_TRUE(out) << out.error();
    // Returns an empty array when ffprobe fails, so the size assertions that follow fail instead
    // of crashing.
    return out ? nlohmann::json::parse(*out)["streams"] : nlohmann::json::array();
  }

  // The largest absolute sample of one decoded audio stream; -1 when empty.
  int loudest_sample(const std::string& path, std::size_t stream) {
    const auto pcm = process::run_bytes(
        tools_.ffmpeg,
        {"-v", "error", "-i", path, "-map", fmt::format("0:a:{}", stream), "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    EXPECT_TRUE(pcm) << pcm.error();
    if (!pcm || pcm->size() < 2) return -1;
    int loudest = 0;
    // Samples are read as little-endian 16-bit pairs, and i + 1 < size skips a trailing odd byte.
    // For example, bytes 0x00 0x80 give -32768, counted as 32768. All-zero audio gives 0.
    for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
      const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>((*pcm)[i]) |
                                                    (static_cast<unsigned char>((*pcm)[i + 1]) << 8));
      loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    }
    return loudest;
  }

  tools::ResolvedTools tools_;
  std::string font_;
  std::string dir_;
};

struct SourceTrack {
  std::string codec;  // as ffprobe names it
  std::int64_t channels;
  std::optional<std::string> layout;
  std::int64_t sample_rate;
  std::optional<std::int64_t> bit_rate;
};

// name becomes the test's name through the instantiation's naming lambda and through PrintTo.
struct CodecCase {
  const char* name;
  std::string codec;
  std::int64_t fps_num;
  std::int64_t fps_den;
  std::vector<SourceTrack> audio;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CardCodec : public CardRender, public ::testing::WithParamInterface<CodecCase> {};

// Copies each track into a probe::AudioStream and renders a card with every audio track. It then
// checks that the video stream matches the source format and frame count, that each audio track
// keeps its codec, channels and rate and is silent, and that the text fades in and sits centred.
TEST_P(CardCodec, FallbackClipHasTheSourceFormatTextAndSilence) {
  const CodecCase& c = GetParam();
  std::vector<probe::AudioStream> audio;
  for (const auto& track : c.audio) {
    probe::AudioStream a;
    a.codec = track.codec;
    a.channels = track.channels;
    a.channel_layout = track.layout;
    a.sample_rate = track.sample_rate;
    a.bit_rate = track.bit_rate;
    audio.push_back(a);
  }
  // Text that drawtext would expand or stumble over if it read it as a format.
  const std::string output = dir_ + "/card.mkv";
  // The text holds an apostrophe, a percent sign, a backslash and a %{pts} expansion, all of which
  // drawtext syntax treats specially.
  const auto ran = render(video(c.codec, c.fps_num, c.fps_den), audio, "It's 100% done, with a \\ and %{pts} in it",
                          style(), false, dir_, output);
  ASSERT_TRUE(ran) << ran.error();

  const nlohmann::json found = streams(output);
  // The video stream must come first, followed by the audio streams in the order given.
  ASSERT_EQ(found.size(), 1 + c.audio.size()) << found.dump();
  EXPECT_EQ(found[0]["codec_type"], "video");
  EXPECT_EQ(found[0]["codec_name"], c.codec);
  EXPECT_EQ(found[0]["width"], kWidth);
  EXPECT_EQ(found[0]["height"], kHeight);
  EXPECT_EQ(found[0]["pix_fmt"], "yuv420p");
  EXPECT_EQ(found[0]["nb_read_frames"], std::to_string(kFrames));
  for (std::size_t k = 0; k < c.audio.size(); ++k) {
    const auto& stream = found[k + 1];
    EXPECT_EQ(stream["codec_type"], "audio");
    EXPECT_EQ(stream["codec_name"], c.audio[k].codec);
    EXPECT_EQ(stream["channels"], c.audio[k].channels);
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.audio[k].sample_rate));
    // A loudest sample of 0 means digital silence across the whole stream.
    EXPECT_EQ(loudest_sample(output, k), 0) << "audio " << k;
  }

  // Faded out entirely at the first frame; at the middle the two lines stand
  // in yellow around the centre of the navy picture.
  EXPECT_EQ(text_box(frame(output, 0)).pixels, 0);
  const Frame middle = frame(output, kFrames / 2);
  EXPECT_TRUE(middle.background_at(2, 2));
  EXPECT_TRUE(middle.background_at(kWidth - 3, kHeight - 3));
  const TextBox box = text_box(middle);
  EXPECT_GT(box.pixels, 300);
  // Text must be centred within 4 pixels horizontally and within 6 vertically.
  EXPECT_NEAR(static_cast<double>(box.left + box.right) / 2, kWidth / 2.0, 4);
  EXPECT_NEAR(static_cast<double>(box.top + box.bottom) / 2, kHeight / 2.0, 6);
  EXPECT_EQ(text_bands(middle).size(), 2u);
}

// Covers several frame rates including 30000/1001, a named 5.1(side) layout, a track with no bit
// rate, two tracks with different rates, and no audio at all.
INSTANTIATE_TEST_SUITE_P(
    Codecs, CardCodec,
    ::testing::Values(CodecCase{"H264Aac", "h264", 24, 1, {{"aac", 2, std::nullopt, 48000, 128000}}},
                      CodecCase{"HevcAc3", "hevc", 25, 1, {{"ac3", 6, "5.1(side)", 48000, 384000}}},
                      CodecCase{"Vp9Opus", "vp9", 30000, 1001, {{"opus", 2, std::nullopt, 48000, 96000}}},
                      CodecCase{"Mpeg2Mp2", "mpeg2video", 25, 1, {{"mp2", 2, std::nullopt, 44100, 192000}}},
                      CodecCase{
                          "Mpeg4TwoTracks",
                          "mpeg4",
                          24,
                          1,
                          {{"aac", 2, std::nullopt, 48000, std::nullopt}, {"mp3", 1, std::nullopt, 44100, 64000}}},
                      CodecCase{"Mpeg4NoAudio", "mpeg4", 24, 1, {}}),
    [](const auto& param_info) { return param_info.param.name; });

// A wide line of Ws and a narrow line of Is must each be centred on their own, not aligned as a
// block.
TEST_F(CardRender, FallbackCentresEveryLineOnItsOwn) {
  ASSERT_TRUE(render(video("h264"), "WWWWWWWWWWWW\nII", style()));
  const Frame middle = frame(dir_ + "/card.mkv", kFrames / 2);
  const auto bands = text_bands(middle);
  ASSERT_EQ(bands.size(), 2u);
  // The bands found above set the row ranges. The +1 is needed because text_box's end row is
  // exclusive.
  const TextBox wide = text_box(middle, bands[0].first, bands[0].second + 1);
  const TextBox narrow = text_box(middle, bands[1].first, bands[1].second + 1);
  EXPECT_GT(wide.right - wide.left, 150);
  EXPECT_LT(narrow.right - narrow.left, 30);
  EXPECT_NEAR(static_cast<double>(wide.left + wide.right) / 2, kWidth / 2.0, 3);
  EXPECT_NEAR(static_cast<double>(narrow.left + narrow.right) / 2, kWidth / 2.0, 3);
  // Lines a font size plus the line spacing apart (18 + 4), the block centred.
  EXPECT_NEAR(static_cast<double>(bands[1].second - bands[0].second), 22, 1);
  // The block's centre is measured from the first band's top to the second band's bottom.
  EXPECT_NEAR(static_cast<double>(bands[0].first + bands[1].second) / 2, kHeight / 2.0, 5);
}

// A source whose pixels are not square: the card is coded at the source's
// size with the source's pixel aspect, its text drawn narrower so that it is
// shown as wide as on square pixels; turned or not.
TEST_F(CardRender, WidePixelsGiveTheCodedSizeAndAspectWithTextShownUndistorted) {
  // This square-pixel render gives the reference width that the 4:3 cases are compared with.
  ASSERT_TRUE(render(video("h264"), "WWWWWWWW", style()));
  const TextBox square = text_box(frame(dir_ + "/card.mkv", kFrames / 2));
  ASSERT_GT(square.right - square.left, 100);
  for (const std::optional<double> rotation : {std::optional<double>(), std::optional<double>(90.0)}) {
    SCOPED_TRACE(rotation ? "turned" : "upright");
    probe::VideoStream wide = video("h264");
    // A 4:3 sample aspect shows each coded pixel 4/3 as wide as it is high.
    wide.sar = "4:3";
    wide.rotation = rotation;
    ASSERT_TRUE(render(wide, "WWWWWWWW", style()));
    const nlohmann::json found = streams(dir_ + "/card.mkv");
    EXPECT_EQ(found[0]["width"], kWidth);
    EXPECT_EQ(found[0]["height"], kHeight);
    const auto aspect = process::run_capture(
        tools_.ffprobe,
        {"-v", "error", "-show_entries", "stream=sample_aspect_ratio", "-of", "csv=p=0", dir_ + "/card.mkv"});
    ASSERT_TRUE(aspect) << aspect.error();
    int num = 0, den = 0;
    // Both numbers must parse, so that den is set before the division below.
    ASSERT_EQ(std::sscanf(aspect->c_str(), "%d:%d", &num, &den), 2) << *aspect;
    EXPECT_NEAR(static_cast<double>(num) / den, 4.0 / 3.0, 0.005) << *aspect;
    if (rotation) continue;  // turned, the line runs down the coded frame
    const TextBox box = text_box(frame(dir_ + "/card.mkv", kFrames / 2));
    // Text drawn at 3/4 of the square width appears at full width once the 4/3 pixels are
    // stretched. For example, a 200-pixel reference gives an expected 150 ± 4.
    EXPECT_NEAR(static_cast<double>(box.right - box.left), 0.75 * static_cast<double>(square.right - square.left), 4);
    EXPECT_NEAR(static_cast<double>(box.left + box.right) / 2, static_cast<double>(kWidth) / 2.0, 3);
  }
}

TEST_F(CardRender, TextAlignFormRunsExactlyWhereTheFilterHasTheOption) {
  // The render with text_align must succeed exactly when this detection reports support, and must
  // fail otherwise.
  const bool has = drawtext_has_text_align(tools_.ffmpeg);
  const auto ran = render(video("h264"), "WWWWWWWWWWWW\nII", style(), true);
  ASSERT_EQ(ran.has_value(), has) << (ran ? "ran" : ran.error());
  if (!has) return;
  const auto bands = text_bands(frame(dir_ + "/card.mkv", kFrames / 2));
  ASSERT_EQ(bands.size(), 2u);
}

TEST_F(CardRender, OddFolderAndFontNamesReachFfmpegIntact) {
  // A font other than fontconfig's default, so a name that drawtext fails to
  // open (it then falls back to that default) shows in the picture.
  const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (!std::filesystem::is_regular_file(bold)) GTEST_SKIP() << "no bold font to compare with";
  const std::string plain = dir_ + "/plain";
  // The folder name holds a quote, colon, backslash, comma, brackets, semicolon, equals sign and
  // percent sign, all of which carry meaning in filter syntax. The font file name adds a quote and
  // a colon.
  const std::string odd = dir_ + "/it's a:b\\c, [d];e=%f";
  for (const auto& folder : {plain, odd}) {
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(bold, folder + "/font's:1.ttf");
  }
  CardStyle s = style();
  std::vector<std::string> pictures;
  for (const auto& folder : {plain, odd}) {
    s.font_file = folder + "/font's:1.ttf";
    const auto ran = render(video("h264"), {}, "Bold text", s, false, folder, folder + "/card.mkv");
    ASSERT_TRUE(ran) << ran.error();
    pictures.push_back(frame(folder + "/card.mkv", kFrames / 2).rgb);
  }
  ASSERT_TRUE(render(video("h264"), "Bold text", style()));
  const std::string regular = frame(dir_ + "/card.mkv", kFrames / 2).rgb;
  // Identical pictures show that the odd path opened the same bold font as the plain path. A
  // difference from the default-font render shows that bold was actually used.
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_FALSE(pictures[0] == regular);
}

// Every text the request reader takes is drawn: a line per drawtext gives a
// filter longer than one argument may be for hundreds of lines, or for a few
// in a deep folder. The lines that fit the picture show, a line pitch apart.
TEST_F(CardRender, LongTextsAndDeepFoldersRenderTheLinesThatFit) {
  // Quotes grow fivefold when escaped for the filter.
  std::string deep = dir_;
  // Keeps adding folders of 200 quote characters until the path reaches 3000 characters.
  // create_directory makes each level in turn.
  while (deep.size() < 3000) {
    deep += "/" + std::string(200, '\'');
    std::filesystem::create_directory(deep);
  }
  std::filesystem::copy_file(font_, deep + "/font.ttf");
  std::string longest;
  while (longest.size() + 2 <= kMaxCardTextBytes) longest += "a\n";
  longest += "a";
  std::string five_hundred;
  // 500 two-letter lines separated by newlines, with no newline at the end.
  for (int k = 0; k < 500; ++k) five_hundred += k == 0 ? "ab" : "\nab";
  const struct {
    const char* name;
    std::string text;
    std::string folder;
  } cases[] = {
      {"500 lines", five_hundred, dir_},
      {"the longest text", longest, dir_},
      {"twelve lines in a deep folder", "ab\nab\nab\nab\nab\nab\nab\nab\nab\nab\nab\nab", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = c.folder + "/card.mkv";
    CardStyle s = style();
    // In the deep case the font also sits in the deep folder, so its path is long as well.
    if (c.folder == deep) s.font_file = deep + "/font.ttf";
    const auto ran = render(video("h264"), {}, c.text, s, false, c.folder, output);
    ASSERT_TRUE(ran) << ran.error();
    const auto bands = text_bands(frame(output, kFrames / 2));
    // 18-pixel letters on a pitch of 22 fill the 180 rows.
    ASSERT_GE(bands.size(), 7u);
    // Compares band tops and leaves the first and last bands out, so every measured pitch lies
    // between two full bands.
    for (std::size_t k = 2; k + 1 < bands.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(bands[k].first - bands[k - 1].first), 22, 1) << k;
    }
  }
}

TEST_F(CardRender, UnknownOrSmuggledColoursFailTheRun) {
  // Unknown colour names, and values with ":" or "," that would add a filter option or another
  // filter. Each one is tried with and without text_align.
  const std::vector<std::pair<std::string, std::string>> colours = {
      {"nosuchcolour", "navy"},   {"yellow", "nosuchcolour"}, {"yellow:fontsize=100", "navy"},
      {"yellow", "navy:s=16x16"}, {"yellow,drawbox", "navy"},
  };
  for (const auto& [text_colour, background] : colours) {
    CardStyle s = style();
    s.text_color = text_colour;
    s.background_color = background;
    for (const bool text_align : {false, true}) {
      const auto ran = render(video("h264"), "x", s, text_align);
      EXPECT_FALSE(ran) << text_colour << " on " << background;
      if (!ran) {
        // rfind(prefix, 0) == 0 is a starts-with test. It shows that the failure came from the
        // ffmpeg run, not from argument building, whose errors begin with "arguments: ".
        EXPECT_EQ(ran.error().rfind("ffmpeg exited with exit status: ", 0), 0u) << ran.error();
      }
    }
  }
}

}  // namespace
}  // namespace velkaro::pipeline
