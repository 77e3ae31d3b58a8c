/*
 * Tests the file helpers, each in a fresh mkdtemp folder under /tmp that TearDown removes. They
 * expect replace_file to write through links, keep an existing mode or take the umask for a new
 * file, and leave no stray entries. replace_file and read_file must refuse non-regular targets,
 * and read_file must refuse files over its limit, with error numbers and without waiting. The
 * remaining tests cover failure_text wording and the creation and removal of folders.
 */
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
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/velkaro-files-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  // remove_all deletes links themselves, not the files they point to.
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static mode_t mode_of(const std::string& file) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    // Keeps only the permission bits and drops the file-type bits.
    return info.st_mode & 07777;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Sorted, so comparisons ignore the directory's own order; only top-level names are listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(Files, ReplaceCreatesWithMaskedModeAndLeavesNoTemporary) {
  // The 0640 expected below equals 0666 with umask 027 cleared, so the new file must take the
  // process umask.
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(replace_file(path("new.csv"), "a,b\r\n"));
  ::umask(old_mask);
  EXPECT_EQ(contents(path("new.csv")), "a,b\r\n");
  EXPECT_EQ(mode_of(path("new.csv")), 0640u);
  // A single entry shows that no temporary file was left behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"new.csv"});
}

TEST_F(Files, ReplaceKeepsPermissionsAndFollowsLinks) {
  ASSERT_TRUE(replace_file(path("target.txt"), "old old old"));
  ::chmod(path("target.txt").c_str(), 0604);
  stdfs::create_directory(path("sub"));
  // The relative target is resolved from sub, so the write has to follow the link from the link's
  // own folder.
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
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/null", path("null-link"));
  // Snapshot taken before the call, so a failure must neither create nor remove any top-level
  // entry.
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
                                           FailureCase{"FileAsFolder", "plain/x.csv", ENOTDIR},
                                           // Opening a pipe to write waits for a reader that never comes.
                                           FailureCase{"Fifo", "fifo", kNotRegularFile},
                                           FailureCase{"LinkToDevice", "null-link", kNotRegularFile}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(Files, ReadGivesBytesOrTheErrorNumber) {
  // The literal is split so that 'a' is not read into the hex escape, and the length 6 (three BOM
  // bytes plus "a\0b") keeps the embedded NUL.
  std::ofstream(path("bin"), std::ios::binary) << std::string(
      "\xEF\xBB\xBF"
      "a\0b",
      6);
  EXPECT_EQ(read_file(path("bin"), 6).value(), std::string("\xEF\xBB\xBF"
                                                           "a\0b",
                                                           6));
  EXPECT_EQ(read_file(path("missing"), 6).error(), ENOENT);
  EXPECT_EQ(read_file(dir_, 6).error(), EISDIR);
}

struct ReadRefusalCase {
  const char* name;
  const char* target;  // below the test folder, or absolute
  std::size_t limit;
  int error;
};

class ReadRefusals : public Files, public ::testing::WithParamInterface<ReadRefusalCase> {};

// Each of these used to block for ever, or read until memory ran out.
TEST_P(ReadRefusals, AnswerAtOnceWithoutReading) {
  std::ofstream(path("eleven")) << "eleven byte";
  std::ofstream(path("sparse")).close();
  // Sets a size of 2'000'000'000 bytes without writing any data, well over the 8 << 20 = 8388608
  // byte limit.
  ASSERT_EQ(::truncate(path("sparse").c_str(), 2'000'000'000), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", path("zero-link"));
  const std::string target = GetParam().target;
  const auto read = read_file(target.starts_with('/') ? target : path(target), GetParam().limit);
  // The streamed size is evaluated only when the assertion fails, that is when read holds a value.
  ASSERT_FALSE(read) << read->size() << " bytes read";
  EXPECT_EQ(read.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Read, ReadRefusals,
    ::testing::Values(ReadRefusalCase{"OneByteOver", "eleven", 10, kFileTooLarge},
                      ReadRefusalCase{"SparseTwoGigabytes", "sparse", 8 << 20, kFileTooLarge},
                      // Files under /proc tell no size; the read itself stops one byte past the limit.
                      ReadRefusalCase{"NoSizeTold", "/proc/self/maps", 16, kFileTooLarge},
                      ReadRefusalCase{"Fifo", "fifo", 8 << 20, kNotRegularFile},
                      ReadRefusalCase{"Device", "/dev/zero", 8 << 20, kNotRegularFile},
                      ReadRefusalCase{"LinkToDevice", "zero-link", 8 << 20, kNotRegularFile}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Files, ReadTakesAFileOfExactlyTheLimit) {
  std::ofstream(path("eleven")) << "eleven byte";
  // A limit equal to or above the size is accepted.
  EXPECT_EQ(read_file(path("eleven"), 11).value(), "eleven byte");
  EXPECT_EQ(read_file(path("eleven"), 12).value(), "eleven byte");
}

struct TextCase {
  int error;
  std::size_t limit;
  const char* text;
};

TEST(FailureText, NamesTheRefusalOrTheSystemError) {
  // 8 << 20 is written in MiB, while 1000, not a whole MiB, is written in bytes; ENOSPC comes in
  // the os_error_text form.
  const TextCase cases[] = {{kNotRegularFile, 0, "not a regular file"},
                            {kFileTooLarge, 8 << 20, "file is larger than 8 MiB"},
                            {kFileTooLarge, 1000, "file is larger than 1000 bytes"},
                            {ENOSPC, 0, "No space left on device (os error 28)"}};
  for (const auto& c : cases) EXPECT_EQ(failure_text(c.error, c.limit), c.text);
}

TEST_F(Files, CreateFoldersMakesAncestorsAndReportsWhatStandsInTheWay) {
  // Returns the folders it made, outermost first.
  const auto made = create_folders(path("a/b/c"));
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (std::vector<std::string>{path("a"), path("a/b"), path("a/b/c")}));
  EXPECT_TRUE(stdfs::is_directory(path("a/b/c")));
  // A folder that already exists gives an empty list, not an error.
  EXPECT_EQ(create_folders(path("a/b")), std::vector<std::string>{});
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(create_folders(path("file")).error(), EEXIST);
  // A file standing where a folder should be gives EEXIST, and a path through a file gives
  // ENOTDIR.
  EXPECT_EQ(create_folders(path("file/sub")).error(), ENOTDIR);
}

// What a failed render made for its output goes again; what holds anything stays.
TEST_F(Files, RemoveEmptyFoldersStopsAtTheFirstThatHoldsSomething) {
  const auto made = create_folders(path("x/y/z"));
  ASSERT_TRUE(made);
  std::ofstream(path("x/kept")) << "x";
  // z and y are removed, while x stays because it holds kept.
  remove_empty_folders(*made);
  EXPECT_FALSE(stdfs::exists(path("x/y")));
  EXPECT_TRUE(stdfs::exists(path("x/kept")));
}

}  // namespace
}  // namespace velkaro::fs
