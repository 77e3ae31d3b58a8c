/*
 * Checks how find_tool picks a program path. A configured file, or a folder containing the
 * program, is tried first. Then each PATH entry is tried in order, and then the fixed folders. The
 * fixture builds a throwaway folder tree and sets PATH and the working directory per test, putting
 * both back and removing the tree in TearDown. resolve_tools and require_mkvmerge are checked for
 * what they return when mkvmerge is missing.
 */
#include "tools/tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velkaro::tools {
namespace {

namespace fs = std::filesystem;

// A folder tree for the search; PATH is set for the test and put back.
class FindTool : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in the pattern with a unique name, so each test gets its own tree.
  void SetUp() override {
    char pattern[] = "/tmp/velkaro-tools-XXXXXX";
    root_ = ::mkdtemp(pattern);
    old_path_ = std::getenv("PATH");
    old_cwd_ = fs::current_path();
  }
  // PATH and the working directory are restored before the tree is removed, so later tests do not
  // search a deleted folder.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  std::string file(const std::string& relative) {
    const std::string path = root_ + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";  // no execute bit: still found
    return path;
  }
  std::string folder(const std::string& relative) {
    fs::create_directories(root_ + "/" + relative);
    return root_ + "/" + relative;
  }
  void path(const std::string& value) { ::setenv("PATH", value.c_str(), 1); }

  std::string root_;
  std::string old_path_;
  fs::path old_cwd_;
};

TEST_F(FindTool, ConfiguredFileOrFolderIsTrimmedAndWinsOverPath) {
  const std::string configured = file("custom/my-ffmpeg-build");
  file("bin/ffmpeg");
  path(root_ + "/bin");
  // Surrounding spaces, tabs and the no-break space are trimmed from the configured value, and a
  // configured file is taken even though its name is not ffmpeg.
  EXPECT_EQ(find_tool("ffmpeg", "  " + configured + "\t\u00A0"), configured);
  // A configured folder that lacks the program, a blank value and a missing path all fall back to
  // the PATH search instead of failing.
  EXPECT_EQ(find_tool("ffmpeg", root_ + "/custom/"), root_ + "/bin/ffmpeg");  // folder without the program
  const std::string inside = file("tools/ffmpeg");
  EXPECT_EQ(find_tool("ffmpeg", " " + root_ + "/tools "), inside);
  EXPECT_EQ(find_tool("ffmpeg", root_ + "/tools/"), inside);
  EXPECT_EQ(find_tool("ffmpeg", "   "), root_ + "/bin/ffmpeg");
  EXPECT_EQ(find_tool("ffmpeg", root_ + "/missing"), root_ + "/bin/ffmpeg");
}

TEST_F(FindTool, PathPiecesInOrderWithEmptyMeaningTheWorkingDirectory) {
  folder("a");
  folder("cwd");
  file("cwd/mkvmerge");
  file("b/mkvmerge");
  fs::current_path(root_ + "/cwd");
  path(root_ + "/a::" + root_ + "/b");
  // The empty entry between the two colons means the working directory, which holds mkvmerge
  // before b is reached, and the bare name is returned rather than a joined path.
  EXPECT_EQ(find_tool("mkvmerge", std::nullopt), "mkvmerge");
  path(root_ + "/a:" + root_ + "/b:");
  // Here the empty entry comes after b, so b is found first; an empty PATH counts as the working
  // directory alone.
  EXPECT_EQ(find_tool("mkvmerge", std::nullopt), root_ + "/b/mkvmerge");
  path("");
  EXPECT_EQ(find_tool("mkvmerge", std::nullopt), "mkvmerge");
}

TEST_F(FindTool, SkipsFoldersAndDanglingLinksButTakesLinksToFiles) {
  folder("first/ffprobe");
  fs::create_directories(root_ + "/second");
  fs::create_symlink(root_ + "/gone", root_ + "/second/ffprobe");
  const std::string real = file("third/real-ffprobe");
  fs::create_directories(root_ + "/fourth");
  fs::create_symlink(real, root_ + "/fourth/ffprobe");
  path(root_ + "/first:" + root_ + "/second:" + root_ + "/fourth");
  // A folder named ffprobe and a dangling link are passed over, and the link to a real file is
  // returned as its own path, not its target's.
  EXPECT_EQ(find_tool("ffprobe", std::nullopt), root_ + "/fourth/ffprobe");
}

TEST_F(FindTool, FallsBackToTheFixedFolders) {
  path(root_ + "/nothing-here");
  const auto found = find_tool("sh", std::nullopt);
  ASSERT_TRUE(found);
  // Either fixed folder is accepted, since which one holds sh depends on the machine.
  EXPECT_TRUE(*found == "/usr/local/bin/sh" || *found == "/usr/bin/sh") << *found;
  EXPECT_EQ(find_tool("velkaro-no-such-program", std::nullopt), std::nullopt);
}

TEST_F(FindTool, ResolveKeepsWhatWasFoundAndMkvmergeIsRequiredOnlyWhereNeeded) {
  // A configured mkvmerge location that does not exist does not make resolve_tools fail; mkvmerge
  // is checked only when require_mkvmerge is called.
  const auto resolved = resolve_tools(ToolPaths{file("ff/ffmpeg"), file("ff/ffprobe"), root_ + "/no-mkvmerge-here"});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->ffmpeg, root_ + "/ff/ffmpeg");
  EXPECT_EQ(resolved->ffprobe, root_ + "/ff/ffprobe");
  EXPECT_EQ(require_mkvmerge(ResolvedTools{"a", "b", std::nullopt}).error(),
            "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.");
  EXPECT_EQ(require_mkvmerge(ResolvedTools{"a", "b", "/m/mkvmerge"}).value(), "/m/mkvmerge");
}

}  // namespace
}  // namespace velkaro::tools
