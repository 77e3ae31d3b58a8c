// The user's text files and settings.json through velkaro-invoke: what is no
// plain file, or far too large, is refused at once; a write that cannot be
// done safely leaves the old file whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "velkaro.hpp"

namespace media_test {
namespace {

namespace stdfs = std::filesystem;

// Relative to the scratch folder; velkaro.path turns it into a full path.
const std::string kSettingsFolder = "config/org.velkaro.Velkaro";
const std::string kSettings = kSettingsFolder + "/settings.json";

// lstat does not follow links, so this is true only when the path itself is still the pipe and has
// not been replaced by a regular file.
bool is_fifo(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Sorted, so comparisons with fixed lists do not depend on the order the directory is read in.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Lines mode answers in the order the commands finish; this finds one by id.
Json answer_of(const std::vector<Json>& answers, int id) {
  for (const auto& a : answers) {
    if (a.is_object() && a.value("id", -1) == id) return a;
  }
  // An empty object when no answer carries the id, so the caller's expectations fail instead of
  // throwing.
  return Json::object();
}

// truncate extends the empty file with a hole, so st_size reports the full size without using disk
// space. A failed ASSERT here only returns from this helper.
void sparse_file(const std::string& path, off_t size) {
  write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

class TextFiles : public ::testing::Test {
 protected:
  Velkaro velkaro;
};

struct ReadCase {
  const char* name;
  const char* target;  // below the scratch folder
  const char* reason;  // after "{path}: "
};

class ReadTextFileRefusals : public TextFiles, public ::testing::WithParamInterface<ReadCase> {};

// Each used to hang the back end (a pipe) or read until memory ran out.
TEST_P(ReadTextFileRefusals, AnswerAClearErrorAtOnce) {
  // All three odd files exist in every instance; only GetParam().target is read.
  ASSERT_EQ(::mkfifo(velkaro.path("pipe.csv").c_str(), 0600), 0);
  velkaro.link("/dev/zero", "zero.csv");
  // 100,000,000 bytes is well over the 8 MiB (8,388,608 byte) limit.
  sparse_file(velkaro.path("huge.csv"), 100'000'000);
  const std::string path = velkaro.path(GetParam().target);
  const auto answer = velkaro.call("read_text_file", {{"path", path}});
  EXPECT_EQ(answer.error, path + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Read, ReadTextFileRefusals,
                         ::testing::Values(ReadCase{"Fifo", "pipe.csv", "not a regular file"},
                                           ReadCase{"LinkToDevice", "zero.csv", "not a regular file"},
                                           ReadCase{"HundredMegabytes", "huge.csv", "file is larger than 8 MiB"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(TextFiles, ReadTakesAFileOfExactlyTheLimit) {
  const std::string path = velkaro.path("full.csv");
  // 8 << 20 is exactly 8,388,608 bytes; being accepted shows the limit is inclusive.
  write_file(path, std::string(8 << 20, 'a'));
  const auto answer = velkaro.call("read_text_file", {{"path", path}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value.get<std::string>().size(), std::size_t{8} << 20);
}

TEST_F(TextFiles, WriteRefusesAFifoAndTheNextCommandIsAnswered) {
  ASSERT_EQ(::mkfifo(velkaro.path("pipe.csv").c_str(), 0600), 0);
  // link.csv is a relative link to the pipe, so the refusal must also hold after following a link.
  velkaro.link("pipe.csv", "link.csv");
  // All three commands go to one back end; an answer to id 3 shows the FIFO did not block the
  // commands that follow it.
  const auto answers = velkaro.call_lines(
      Json{{"id", 1}, {"cmd", "write_text_file"}, {"args", {{"path", velkaro.path("pipe.csv")}, {"contents", "x"}}}}
          .dump() +
      "\n" +
      Json{{"id", 2}, {"cmd", "write_text_file"}, {"args", {{"path", velkaro.path("link.csv")}, {"contents", "x"}}}}
          .dump() +
      "\n" + Json{{"id", 3}, {"cmd", "path_exists"}, {"args", {{"path", velkaro.dir()}}}}.dump() + "\n");
  EXPECT_EQ(answer_of(answers, 1)["error"], velkaro.path("pipe.csv") + ": not a regular file");
  EXPECT_EQ(answer_of(answers, 2)["error"], velkaro.path("link.csv") + ": not a regular file");
  EXPECT_EQ(answer_of(answers, 3)["ok"], true);
  EXPECT_TRUE(is_fifo(velkaro.path("pipe.csv")));
  // Besides the two entries made here, the folder holds only config and stash, so no temporary
  // file was left behind.
  EXPECT_EQ(entries(velkaro.dir()), (std::vector<std::string>{"config", "link.csv", "pipe.csv", "stash"}));
}

struct StartCase {
  const char* name;
  // Creates the odd settings file at the given path before the back end starts.
  void (*make)(const std::string& settings);
};

class SettingsAtStart : public TextFiles, public ::testing::WithParamInterface<StartCase> {};

// Before, a pipe kept the back end from ever answering and a device aborted it.
TEST_P(SettingsAtStart, TheDefaultsApplyAtOnceAndTheFileIsLeftAlone) {
  const std::string settings = velkaro.path(kSettings);
  GetParam().make(settings);
  // lstat before and after: the same mode and size show the back end neither replaced nor
  // truncated the file or link.
  struct stat before {};
  ASSERT_EQ(::lstat(settings.c_str(), &before), 0);

  const auto answer = velkaro.call("get_settings");
  ASSERT_TRUE(answer.ok) << answer.line;
  // 1280 is the expected default; the ValidButOverTheLimit file asks for 640, so this shows the
  // oversized file was ignored as a whole.
  EXPECT_EQ(answer.value["previewWidth"], 1280);
  struct stat after {};
  ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(
    Start, SettingsAtStart,
    ::testing::Values(StartCase{"Fifo", [](const std::string& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); }},
                      StartCase{"LinkToDevice", [](const std::string& s) { stdfs::create_symlink("/dev/zero", s); }},
                      StartCase{"FiftyMegabytes", [](const std::string& s) { sparse_file(s, 50'000'000); }},
                      StartCase{"ValidButOverTheLimit",
                                [](const std::string& s) {
                                  // 21 bytes of well-formed JSON plus 1,048,577 spaces gives
                                  // 1,048,598 bytes, so the file can only be refused for its size,
                                  // not its contents.
                                  write_file(s, R"({"previewWidth": 640})" + std::string((1 << 20) + 1, ' '));
                                }}),
    [](const auto& param_info) { return param_info.param.name; });

// Saving onto a FIFO fails without a path prefix; get_settings in the same session still reports
// 1280, and the pipe stays in place.
TEST_F(TextFiles, SaveSettingsOntoAFifoFailsAndKeepsTheSettings) {
  ASSERT_EQ(::mkfifo(velkaro.path(kSettings).c_str(), 0600), 0);
  const auto answers = velkaro.call_lines(
      Json{{"id", 1}, {"cmd", "save_settings"}, {"args", {{"settings", {{"previewWidth", 640}}}}}}.dump() + "\n" +
      Json{{"id", 2}, {"cmd", "get_settings"}, {"args", Json::object()}}.dump() + "\n");
  EXPECT_EQ(answer_of(answers, 1)["error"], "not a regular file");
  EXPECT_EQ(answer_of(answers, 2)["ok"]["previewWidth"], 1280);
  EXPECT_TRUE(is_fifo(velkaro.path(kSettings)));
}

// Small disks and locked folders, mounted in this test process's own mount
// namespace: velkaro-invoke, its child, sees them, and they vanish with it.
bool private_mounts() {
  // static, so unshare runs once per process; recursive MS_PRIVATE keeps the mounts made later
  // from spreading outside this namespace.
  static const bool ready =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ready;
}

// A folder that refuses new entries even to root; its files stay writable.
bool set_immutable(const std::string& folder, bool on) {
  // Reads the inode flags and then sets or clears only the immutable bit; if reading fails, the &&
  // skips the set and false is returned.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

struct FaultCase {
  const char* name;
  bool full;          // the disk holds not one more page
  bool locked;        // the folder refuses new files
  bool read_only;     // the folder is on a read-only mount
  bool through_link;  // the command is given a link to the file
  const char* error;  // empty: the write succeeds
};

enum class Command { WriteTextFile, SaveSettings };

class WriteFaults : public TextFiles, public ::testing::WithParamInterface<std::tuple<Command, FaultCase>> {
 protected:
  // A 256 KiB tmpfs at disk_ is small enough to fill quickly; mounted_ records it so TearDown
  // unmounts it even if a later step fails.
  void SetUp() override {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace of its own: " << std::strerror(errno);
    disk_ = velkaro.path("disk");
    stdfs::create_directories(disk_);
    ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
    stdfs::create_directories(folder());
  }
  // Undone in reverse: unlock the folder, drop the read-only bind on it, then the tmpfs beneath.
  // MNT_DETACH unmounts even while something is still using the mount.
  void TearDown() override {
    if (locked_) set_immutable(folder(), false);
    if (read_only_) ::umount2(folder().c_str(), MNT_DETACH);
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }
  std::string folder() const { return disk_ + "/docs"; }

  // Writes 4096-byte pages until write fails, which leaves the tmpfs with no free page; the fill
  // file stays in disk_, outside the folder that is checked.
  void fill_disk() {
    const int fd = ::open((disk_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
  }
  void lock() {
    // A skip from inside this helper only takes effect when the test checks IsSkipped.
    if (!set_immutable(folder(), true)) GTEST_SKIP() << "this file system cannot lock a folder";
    locked_ = true;
  }
  void make_read_only() {
    // Binds the folder onto itself, then remounts that bind read-only, so only the folder becomes
    // read-only. read_only_ is set between the two steps so TearDown removes the bind even if the
    // remount fails.
    ASSERT_EQ(::mount(folder().c_str(), folder().c_str(), nullptr, MS_BIND, nullptr), 0);
    read_only_ = true;
    ASSERT_EQ(::mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  }

  std::string disk_;
  bool mounted_ = false;
  bool locked_ = false;
  bool read_only_ = false;
};

// The new text needs pages the full disk no longer has; the old fits in one.
TEST_P(WriteFaults, TheOldFileSurvivesWholeAndNoTemporaryIsLeft) {
  const auto& [command, fault] = GetParam();
  const bool settings = command == Command::SaveSettings;
  const std::string name = settings ? "settings.json" : "list.csv";
  const std::string file = folder() + "/" + name;
  const std::string old_text = settings ? R"({"previewWidth": 640})" : "kind,start\nremove,1\n";
  // Both new contents are about 20,000 bytes, about five 4096-byte pages, while the old contents
  // fit in one page.
  const std::string long_path = "/opt/" + std::string(20000, 'x');
  const std::string new_text = "kind,start\n" + std::string(20000, 'y');
  write_file(file, old_text);
  // An unusual mode that is checked at the end, to show it carries over to the rewritten file.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  // What the command is given: the file, or a link to it from elsewhere
  // (settings.json itself, or else its folder, is a link to the disk).
  std::string entry = file;
  std::string link;
  if (settings) {
    stdfs::remove(velkaro.path(kSettingsFolder));
    if (fault.through_link) {
      stdfs::create_directories(velkaro.path(kSettingsFolder));
      // Resolved from config/org.velkaro.Velkaro, this relative target reaches
      // scratch/disk/docs/settings.json.
      stdfs::create_symlink("../../disk/docs/settings.json", velkaro.path(kSettings));
      link = velkaro.path(kSettings);
    } else {
      // Resolved from config, ../disk/docs reaches the folder on the small disk, so the whole
      // settings folder becomes a link.
      stdfs::create_directory_symlink("../disk/docs", velkaro.path(kSettingsFolder));
      link = velkaro.path(kSettingsFolder);
    }
    entry = velkaro.path(kSettings);
  } else if (fault.through_link) {
    entry = velkaro.link(file, "link.csv");
    link = entry;
  }

  // The faults come only after the old file and the links exist, because each fault would stop
  // them from being created.
  if (fault.full) fill_disk();
  if (fault.locked) lock();
  if (fault.read_only) make_read_only();
  // The helpers' ASSERTs and GTEST_SKIP only leave the helper, so the test has to stop here
  // itself.
  if (HasFatalFailure() || IsSkipped()) return;

  Json first;
  Json second;
  if (settings) {
    const auto answers = velkaro.call_lines(
        Json{{"id", 1}, {"cmd", "save_settings"}, {"args", {{"settings", {{"tools", {{"ffmpeg", long_path}}}}}}}}
            .dump() +
        "\n" + Json{{"id", 2}, {"cmd", "get_settings"}, {"args", Json::object()}}.dump() + "\n");
    first = answer_of(answers, 1);
    second = answer_of(answers, 2);
  } else {
    const auto answer = velkaro.call("write_text_file", {{"path", entry}, {"contents", new_text}});
    first = Json::parse(answer.line);
  }

  // Read through the real path, whatever entry the command was given.
  const std::string now = read_file(file);
  if (*fault.error) {
    // save_settings reports the bare OS error, while write_text_file puts "entry: " in front of
    // it.
    EXPECT_EQ(first["error"], (settings ? "" : entry + ": ") + fault.error);
    EXPECT_TRUE(now == old_text) << "the old file now holds " << now.size() << " bytes";
    if (settings) {
      EXPECT_EQ(second["ok"]["previewWidth"], 640);
    }
  } else {
    // A successful write answers {"ok":null}.
    EXPECT_EQ(first["ok"], nullptr) << first;
    if (settings) {
      EXPECT_TRUE(second["ok"]["tools"]["ffmpeg"] == long_path);
      EXPECT_NE(now.find(long_path), std::string::npos);
    } else {
      EXPECT_TRUE(now == new_text) << now.size() << " bytes written";
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The folder holds only the file itself, so no temporary file survives, whether the write
  // succeeded or failed.
  EXPECT_EQ(entries(folder()), std::vector<std::string>{name});
  if (!link.empty()) {
    // The link is still a link, so the write went to its target instead of replacing the link.
    EXPECT_TRUE(stdfs::is_symlink(link)) << link << " was replaced";
  }
}

// The no-space error (errno 28) in the form the back end reports it.
constexpr const char* kNoSpace = "No space left on device (os error 28)";

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaults,
    ::testing::Combine(::testing::Values(Command::WriteTextFile, Command::SaveSettings),
                       ::testing::Values(FaultCase{"FullDisk", true, false, false, false, kNoSpace},
                                         // Used to write in place, cutting the old file before finding no room.
                                         FaultCase{"LockedFolderFullDisk", true, true, false, false, kNoSpace},
                                         FaultCase{"LockedFolder", false, true, false, false, ""},
                                         FaultCase{"ReadOnlyFolder", false, false, true, false,
                                                   "Read-only file system (os error 30)"},
                                         FaultCase{"LinkIntoLockedFullDisk", true, true, false, true, kNoSpace},
                                         FaultCase{"LinkIntoLockedFolder", false, true, false, true, ""})),
    [](const auto& param_info) {
      // Names such as SaveSettingsLockedFolder, made from the command and the fault.
      return std::string(std::get<0>(param_info.param) == Command::SaveSettings ? "SaveSettings" : "WriteTextFile") +
             std::get<1>(param_info.param).name;
    });

}  // namespace
}  // namespace media_test
