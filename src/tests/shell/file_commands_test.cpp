/*
 * Checks the read_text_file, write_text_file, path_exists and default_font commands through a
 * shell fixture built on a temporary folder. The fixture builds JSON argument text with
 * json::string_literal, so paths holding quotes or NUL bytes reach the command as given. It also
 * reads and writes raw bytes to set up and inspect files. Failures are answered as the path, a
 * colon and the system's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

#include "json/write.hpp"
#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::ShellFixture;
using testing::TempFolder;

class FileCommands : public ::testing::Test {
 protected:
  // string_literal escapes the path, so a NUL or quote in it stays inside the JSON string.
  std::string args(const std::string& path) { return R"({"path":)" + json::string_literal(path) + "}"; }
  std::string write_args(const std::string& path, const std::string& contents) {
    return R"({"path":)" + json::string_literal(path) + R"(,"contents":)" + json::string_literal(contents) + "}";
  }
  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Declared before shell_, so the folder exists when the settings path is built from it.
  TempFolder folder_;
  ShellFixture shell_{folder_ / "settings.json"};
};

TEST_F(FileCommands, ReadAnswersTheWholeTextUnchanged) {
  // A byte-order mark, CRLF, a tab and blank lines must all come back unchanged, with nothing
  // stripped.
  const std::string text = "\xEF\xBB\xBFkind,start\r\nremove,1\t \n\n";
  put(folder_ / "list.csv", text);
  const auto reply = shell_.call("read_text_file", args(folder_ / "list.csv"));
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(json::Value::parse(reply.text).get<std::string>(), text);

  put(folder_ / "empty.csv", "");
  // An empty file reads as the empty JSON string, not as an error.
  EXPECT_EQ(shell_.call("read_text_file", args(folder_ / "empty.csv")).text, "\"\"");
}

struct ReadErrorCase {
  const char* name;
  const char* target;
  const char* reason;
};

class ReadErrors : public FileCommands, public ::testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ReadErrors, GiveThePathAndTheSystemText) {
  // A lone 0xE9 byte is not valid UTF-8.
  put(folder_ / "latin1.csv", "caf\xe9");
  put(folder_ / "big.csv", "");
  // Extends the file to 8 MiB plus one byte (8 << 20 is 8,388,608) without writing data, just past
  // the read limit.
  ASSERT_EQ(::truncate((folder_ / "big.csv").c_str(), (8 << 20) + 1), 0);
  // The link's target exists but is a character device, not a regular file.
  std::filesystem::create_symlink("/dev/null", folder_ / "null.csv");
  const std::string path = folder_ / GetParam().target;
  const auto reply = shell_.call("read_text_file", args(path));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, path + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Read, ReadErrors,
                         ::testing::Values(ReadErrorCase{"Missing", "absent.csv",
                                                         "No such file or directory (os error 2)"},
                                           ReadErrorCase{"Folder", ".", "Is a directory (os error 21)"},
                                           ReadErrorCase{"NotUtf8", "latin1.csv", "stream did not contain valid UTF-8"},
                                           ReadErrorCase{"OverTheLimit", "big.csv", "file is larger than 8 MiB"},
                                           ReadErrorCase{"LinkToDevice", "null.csv", "not a regular file"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(FileCommands, NulInPathIsRefusedForBothCommands) {
  // The length 7 keeps the embedded NUL; built from a char pointer alone the string would end at
  // it.
  const std::string path = folder_ / std::string("a\0b.csv", 7);
  EXPECT_EQ(shell_.call("read_text_file", args(path)).text, path + ": file name contained an unexpected NUL byte");
  EXPECT_EQ(shell_.call("write_text_file", write_args(path, "x")).text,
            path + ": file name contained an unexpected NUL byte");
  // Nothing was created under the part of the name before the NUL.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "a"));
}

TEST_F(FileCommands, WriteReplacesWholeAndKeepsPermissions) {
  const std::string path = folder_ / "list.csv";
  // The old text is longer than the new, so any leftover tail bytes would show in the comparison.
  put(path, "a much longer old content that must not survive");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(shell_.call("write_text_file", write_args(path, "new\r\ncontent")).ok);
  EXPECT_EQ(bytes_of(path), "new\r\ncontent");
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The replaced file keeps its 0600 permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(shell_.call("write_text_file", write_args(path, "")).ok);
  EXPECT_EQ(bytes_of(path), "");
}

TEST_F(FileCommands, WriteIntoMissingFolderFailsAndCreatesNothing) {
  const std::string path = folder_ / "absent/list.csv";
  const auto reply = shell_.call("write_text_file", write_args(path, "x"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, path + ": No such file or directory (os error 2)");
  // The missing parent folder is not created by the failed write.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "absent"));
}

// A file whose folder takes no new file (so no temporary file to rename over
// it) and whose file system reserves no room for an overwrite in place: the
// answer says so, not that the file is missing, and the file is left alone.
TEST_F(FileCommands, WriteWhereNoTemporaryFileCanBeMadeSaysSo) {
  const std::string path = "/proc/self/comm";
  const std::string before = bytes_of(path);
  ASSERT_FALSE(before.empty());
  const auto reply = shell_.call("write_text_file", write_args(path, "renamed\n"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, path +
                            ": cannot create the temporary file that replaces it whole in its folder (No such file or "
                            "directory (os error 2)), and it cannot be overwritten in place with room reserved for the "
                            "new content");
  // The file keeps its old content after the refused write.
  EXPECT_EQ(bytes_of(path), before);
}

TEST_F(FileCommands, PathExistsFollowsLinksAndNeverFails) {
  put(folder_ / "gone", "x");
  std::filesystem::create_symlink(folder_ / "gone", folder_ / "link");
  EXPECT_EQ(shell_.call("path_exists", args(folder_ / "link")).text, "true");
  std::filesystem::remove(folder_ / "gone");
  // Once the target is removed the dangling link reads as false, and the empty path is answered
  // false, not refused.
  const std::pair<std::string, const char*> cases[] = {{"", "false"},
                                                       {"/", "true"},
                                                       {folder_.path(), "true"},
                                                       {folder_ / "link", "false"},
                                                       {folder_ / "nothing", "false"}};
  for (const auto& [path, answer] : cases) EXPECT_EQ(shell_.call("path_exists", args(path)).text, answer) << path;
}

TEST_F(FileCommands, DefaultFontIsTheFirstCandidateThatExists) {
  const auto reply = shell_.call("default_font");
  ASSERT_TRUE(reply.ok);
  // The expected answer depends on the machine: when this font is installed it must be the one
  // chosen, otherwise null or any .ttf path passes.
  const bool dejavu = std::filesystem::is_regular_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (dejavu) {
    EXPECT_EQ(reply.text, "\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\"");
  } else {
    EXPECT_TRUE(reply.text == "null" || reply.text.ends_with(".ttf\"")) << reply.text;
  }
}

}  // namespace
}  // namespace velkaro
