#include "fs/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <fstream>

namespace velkaro::fs {
namespace {

namespace stdfs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velkaro-files-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static mode_t mode_of(const std::string& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(Files, ReplaceCreatesWithMaskedModeAndLeavesNoTemporary) {
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(replace_file(path("new.csv"), "a,b\r\n"));
  ::umask(old_mask);
  EXPECT_EQ(contents(path("new.csv")), "a,b\r\n");
  EXPECT_EQ(mode_of(path("new.csv")), 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"new.csv"});
}

TEST_F(Files, ReplaceKeepsPermissionsAndFollowsLinks) {
  ASSERT_TRUE(replace_file(path("target.txt"), "old old old"));
  ::chmod(path("target.txt").c_str(), 0604);
  stdfs::create_directory(path("sub"));
  stdfs::create_symlink("../target.txt", path("sub/link.txt"));

  ASSERT_TRUE(replace_file(path("sub/link.txt"), ""));
  EXPECT_TRUE(stdfs::is_symlink(path("sub/link.txt")));
  EXPECT_EQ(contents(path("target.txt")), "");
  EXPECT_EQ(mode_of(path("target.txt")), 0604u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"sub", "target.txt"}));
}

TEST_F(Files, ReplaceThroughDanglingLinkCreatesTheTarget) {
  stdfs::create_symlink("made.txt", path("link.txt"));
  ASSERT_TRUE(replace_file(path("link.txt"), "x"));
  EXPECT_EQ(contents(path("made.txt")), "x");
}

struct FailureCase {
  const char* name;
  const char* target;  // below the test folder
  int error;
};

class FileFailures : public Files, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileFailures, GiveTheSystemErrorAndTouchNothing) {
  stdfs::create_directory(path("folder"));
  std::ofstream(path("plain")) << "keep";
  const auto before = entries();
  const auto written = replace_file(path(GetParam().target), "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), GetParam().error);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(contents(path("plain")), "keep");
}

INSTANTIATE_TEST_SUITE_P(Replace, FileFailures,
                         ::testing::Values(FailureCase{"MissingFolder", "absent/x.csv", ENOENT},
                                           FailureCase{"Folder", "folder", EISDIR},
                                           FailureCase{"FileAsFolder", "plain/x.csv", ENOTDIR}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(Files, ReadGivesBytesOrTheErrorNumber) {
  std::ofstream(path("bin"), std::ios::binary) << std::string(
      "\xEF\xBB\xBF"
      "a\0b",
      6);
  EXPECT_EQ(read_file(path("bin")).value(), std::string("\xEF\xBB\xBF"
                                                        "a\0b",
                                                        6));
  EXPECT_EQ(read_file(path("missing")).error(), ENOENT);
  EXPECT_EQ(read_file(dir_).error(), EISDIR);
}

TEST_F(Files, CreateFoldersMakesAncestorsAndReportsWhatStandsInTheWay) {
  ASSERT_TRUE(create_folders(path("a/b/c")));
  EXPECT_TRUE(stdfs::is_directory(path("a/b/c")));
  EXPECT_TRUE(create_folders(path("a/b")));
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(create_folders(path("file")).error(), EEXIST);
  EXPECT_EQ(create_folders(path("file/sub")).error(), ENOTDIR);
}

}  // namespace
}  // namespace velkaro::fs
