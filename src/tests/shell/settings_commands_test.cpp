/*
 * Checks save_settings and get_settings. A save parses the whole settings object and fills absent
 * fields with defaults. It creates missing folders, writes the file in indented form, and only
 * then replaces the settings in memory. A refused value or a file system error leaves both the
 * file and the in-memory settings as they were.
 */
#include <gtest/gtest.h>
#include <fstream>

#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::ShellFixture;
using testing::TempFolder;

// Reads the file's raw bytes; a missing file gives an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* kCard =
    R"({"fontFile":"/f.ttf","fontSizeRatio":0.06,"textColor":"yellow","backgroundColor":"navy","fade":0.5,"preset":"slow"})";

TEST(SaveSettings, CreatesFoldersWritesPrettyFileThenReplacesMemory) {
  TempFolder folder;
  const std::string path = folder / "config/org.velkaro.Velkaro/settings.json";
  ShellFixture shell(path);
  const std::string args =
      std::string(R"({"settings":{"card":)") + kCard + R"(,"previewWidth":-5,"tools":{"ffmpeg":"/opt/ff"},"zzz":1}})";
  const auto saved = shell.call("save_settings", args);
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");

  const std::string expected =
      R"({"tools":{"ffmpeg":"/opt/ff","ffprobe":null,"mkvmerge":null},"card":)" + std::string(kCard) +
      R"js(,"previewWidth":-5,"csvExtension":"csv","outputSuffix":" (edited)","defaultCardSeconds":10.0})js";
  // The reply is compact and in a fixed field order, with defaults filled in for every absent
  // field.
  EXPECT_EQ(shell.call("get_settings").text, expected);
  const std::string file = read_all(path);
  // The file on disk is indented by two spaces per level, unlike the compact reply.
  EXPECT_TRUE(file.starts_with("{\n  \"tools\": {\n    \"ffmpeg\": \"/opt/ff\",\n")) << file;
  EXPECT_TRUE(file.ends_with("\"defaultCardSeconds\": 10.0\n}")) << file;
  EXPECT_EQ(file.find("zzz"), std::string::npos);
}

TEST(SaveSettings, AbsentFieldTakesItsDefaultNotThePreviousValue) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  ASSERT_TRUE(shell.call("save_settings", R"({"settings":{"defaultCardSeconds":3.5}})").ok);
  ASSERT_TRUE(shell.call("save_settings", R"({"settings":{"csvExtension":"txt"}})").ok);
  // The second save names no defaultCardSeconds, so the 3.5 from the first save gives way to the
  // default 10.0.
  EXPECT_EQ(shell.state().settings_snapshot().default_card_seconds, 10.0);
  EXPECT_EQ(shell.state().settings_snapshot().csv_extension, "txt");
}

struct SaveFailureCase {
  const char* name;
  const char* settings_below_folder;
  const char* args;
  const char* error;
};

class SaveFailures : public ::testing::TestWithParam<SaveFailureCase> {};

TEST_P(SaveFailures, LeaveMemoryAndDiskAsTheyWere) {
  TempFolder folder;
  std::ofstream(folder / "blocker") << "a file where a folder should be";
  std::filesystem::create_directory(folder / "conf");
  std::ofstream(folder / "conf/settings.json") << "{\"previewWidth\": 720}";
  // The path is relative to the temporary folder, so each case points below the blocker file, at
  // the conf folder itself, or at the existing file.
  const std::string path = folder / GetParam().settings_below_folder;
  ShellFixture shell(path);
  Settings before = shell.state().settings_snapshot();
  // Memory is set away from the defaults, so a change made by the failed save would show.
  before.preview_width = 720;
  shell.state().replace_settings(before);

  const auto reply = shell.call("save_settings", GetParam().args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, GetParam().error);
  // Settings equality covers every field, so any field the failed save changed fails here.
  EXPECT_EQ(shell.state().settings_snapshot(), before);
  EXPECT_EQ(read_all(folder / "conf/settings.json"), "{\"previewWidth\": 720}");
  EXPECT_EQ(read_all(folder / "blocker"), "a file where a folder should be");
}

// blocker/app/settings.json needs a folder inside a plain file, which gives ENOTDIR (error 20).
// Using conf as the settings path makes the file itself a folder, which gives EISDIR (error 21).
// The other cases are refused while the arguments are read, before the disk is touched.
INSTANTIATE_TEST_SUITE_P(
    Save, SaveFailures,
    ::testing::Values(
        SaveFailureCase{"FolderBlockedByFile", "blocker/app/settings.json", R"({"settings":{}})",
                        "Not a directory (os error 20)"},
        SaveFailureCase{"FileIsAFolder", "conf", R"({"settings":{}})", "Is a directory (os error 21)"},
        SaveFailureCase{
            "FractionWidth", "conf/settings.json", R"({"settings":{"previewWidth":1280.5}})",
            "invalid args `settings` for command `save_settings`: invalid type: floating point `1280.5`, expected i64"},
        SaveFailureCase{
            "CardWithoutFade", "conf/settings.json",
            R"({"settings":{"card":{"fontFile":"","fontSizeRatio":1,"textColor":"white","backgroundColor":"black","preset":"fast"}}})",
            "invalid args `settings` for command `save_settings`: missing field `fade`"},
        // Each used to be saved, and then every render failed on it.
        SaveFailureCase{
            "PresetInCapitals", "conf/settings.json",
            R"({"settings":{"card":{"fontFile":"","fontSizeRatio":0.05,"textColor":"white","backgroundColor":"black","fade":0.5,"preset":"Fast"}}})",
            "invalid args `settings` for command `save_settings`: invalid value: string \"Fast\", expected an x264 "
            "preset: one of `ultrafast`, `superfast`, `veryfast`, `faster`, `fast`, `medium`, `slow`, "
            "`slower`, `veryslow`, `placebo`"},
        SaveFailureCase{
            "ColourWithABlank", "conf/settings.json",
            R"({"settings":{"card":{"fontFile":"","fontSizeRatio":0.05,"textColor":"white ","backgroundColor":"black","fade":0.5,"preset":"fast"}}})",
            "invalid args `settings` for command `save_settings`: invalid value: string \"white \", expected "
            "a colour ffmpeg knows: a colour name, \"random\", or RRGGBB or RRGGBBAA after an optional # or 0x, "
            "with @ and an opacity from 0 to 1 or 0x00 to 0xff if wanted"},
        SaveFailureCase{
            "RatioAboveOne", "conf/settings.json",
            R"({"settings":{"card":{"fontFile":"","fontSizeRatio":5,"textColor":"white","backgroundColor":"black","fade":0.5,"preset":"fast"}}})",
            "invalid args `settings` for command `save_settings`: invalid value: integer `5`, expected a "
            "font size ratio above 0 and at most 1"},
        SaveFailureCase{"NoSettings", "conf/settings.json", "{}",
                        "invalid args `settings` for command `save_settings`: command save_settings missing required "
                        "key settings"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(SaveSettings, ExistingSettingsFolderAsFileGivesFileExists) {
  TempFolder folder;
  std::ofstream(folder / "app") << "x";
  // A file named app stands exactly where the settings folder must be made, so creating it fails
  // with EEXIST (error 17), not with ENOTDIR.
  ShellFixture shell(folder / "app/settings.json");
  const auto reply = shell.call("save_settings", R"({"settings":{}})");
  EXPECT_EQ(reply.text, "File exists (os error 17)");
}

}  // namespace
}  // namespace velkaro
