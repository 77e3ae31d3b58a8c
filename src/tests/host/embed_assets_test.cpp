// The build refuses a page the host could not serve whole.
#include <filesystem>
#include <fstream>

#include "harness.hpp"

namespace velkaro::host_test {
namespace {

class EmbedAssets : public HostTest {};

TEST_F(EmbedAssets, RefusesPagesItCannotServe) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"a built page", {"index.html", "assets/index-a1.js", "assets/index-b2.css"}, nullptr},
      {"no index.html", {"assets/index-a1.js"}, "index.html is missing"},
      {"no script", {"index.html", "assets/index-b2.css"}, "exactly one script in assets/, found 0"},
      {"two scripts",
       {"index.html", "assets/index-a1.js", "assets/vendor-c3.js"},
       "exactly one script in assets/, found 2"},
      {"a file of another kind", {"index.html", "assets/index-a1.js", "assets/logo.png"}, "unexpected"},
      {"a file beside index.html", {"index.html", "favicon.ico", "assets/index-a1.js"}, "unexpected"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own numbered directory and output file beside it, so no case sees files
    // left by an earlier one; the third case, for example, writes into dist3 and dist3.cpp.
    const auto dist = home() + "/dist" + std::to_string(++serial);
    for (const auto& file : c.files) {
      // Parent directories are created first so that nested paths such as assets/index-a1.js can
      // be written.
      std::filesystem::create_directories(std::filesystem::path(dist + "/" + file).parent_path());
      std::ofstream(dist + "/" + file) << "content of " << file;
    }
    const auto output = dist + ".cpp";
    // The tool takes the built directory, the output source path and the name "page"; that name
    // becomes the accessor page() checked below.
    const auto finished = wait(start({VELKARO_EMBED_ASSETS_PATH, dist, output, "page"}, environment(false), home()));
    if (c.error == nullptr) {
      EXPECT_EQ(finished.status, 0) << finished.err;
      const auto text = read_file(output);
      EXPECT_NE(text.find("const AssetTable& page()"), std::string::npos);
      // The built script must be listed under its /assets/ path with the text/javascript type.
      EXPECT_NE(text.find("{\"/assets/index-a1.js\", \"text/javascript\""), std::string::npos);
    } else {
      EXPECT_EQ(finished.status, 1);
      EXPECT_NE(finished.err.find(c.error), std::string::npos) << finished.err;
      // A refused page must leave no output file behind, so a rejected build cannot compile a
      // partial table.
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

}  // namespace
}  // namespace velkaro::host_test
