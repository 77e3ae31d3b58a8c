/*
 * Table-driven checks of split_path and folder_of on edge-case paths. Each row gives a path, the
 * folder and name that split_path must return, and what folder_of must return. The rows show that
 * the split falls at the last slash, with that slash kept on the folder. folder_of drops one
 * trailing slash from the folder, keeps "/" for a root folder, and gives "." when the path has no
 * slash.
 */
#include "fs/paths.hpp"

#include <gtest/gtest.h>

namespace velkaro::fs {
namespace {

// One table row: folder plus name always rebuild the path, and holder is folder_of's answer for
// it.
struct PathCase {
  std::string path;
  std::string folder;  // split_path
  std::string name;
  std::string holder;  // folder_of
};

class Paths : public ::testing::TestWithParam<PathCase> {};

TEST_P(Paths, SplitAtTheLastSlash) {
  const PathCase& c = GetParam();
  const PathParts parts = split_path(c.path);
  EXPECT_EQ(parts.folder, c.folder) << c.path;
  EXPECT_EQ(parts.name, c.name) << c.path;
  // Each message carries the row's path, so a failure names its case.
  EXPECT_EQ(folder_of(c.path), c.holder) << c.path;
}

// "a//b" keeps both slashes on the folder but folder_of drops only one, giving "a/".
INSTANTIATE_TEST_SUITE_P(Edges, Paths,
                         ::testing::Values(PathCase{"/a", "/", "a", "/"},       //
                                           PathCase{"a", "", "a", "."},         //
                                           PathCase{"a/", "a/", "", "a"},       //
                                           PathCase{"/", "/", "", "/"},         //
                                           PathCase{"", "", "", "."},           //
                                           PathCase{"a//b", "a//", "b", "a/"},  //
                                           PathCase{"//a", "//", "a", "/"},     //
                                           PathCase{"/x/y/z.mkv", "/x/y/", "z.mkv", "/x/y"},
                                           PathCase{"-a/b", "-a/", "b", "-a"},
                                           PathCase{"фильм/映画 🎬.mkv", "фильм/", "映画 🎬.mkv", "фильм"},
                                           // Bytes that are no UTF-8 at all still split at the "/".
                                           PathCase{"\xff\xfe/\xe9t\xe9", "\xff\xfe/", "\xe9t\xe9", "\xff\xfe"}));

}  // namespace
}  // namespace velkaro::fs
