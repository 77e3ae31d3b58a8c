// Where cut points land: keyframes found with few reads of the movie however
// many edits there are, and an edit that snaps to nothing refused before the
// edits after it are searched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "checks.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

// Hundreds of 6 ms removes 12 ms apart.
// Each one's refusal comes right after its own searches, so the render does
// not first search every cut point; and the searches that are made read the
// movie's packets once, not once a point.
struct ManyEditsCase {
  std::string name;
  std::vector<Edit> edits;
  std::string refusal;
  std::size_t packet_reads = 0;  // at most
};
void PrintTo(const ManyEditsCase& c, std::ostream* os) { *os << c.name; }

std::vector<Edit> tiny_removes(double from, int count) {
  std::vector<Edit> edits;
  for (int k = 0; k < count; ++k)
    edits.push_back(cut("tiny" + std::to_string(k), from + 0.012 * k, from + 0.012 * k + 0.006));
  return edits;
}

std::string too_short(double start) {
  return fmt::format(
      "Edit at {:.2f}s is shorter than the distance between keyframes there; nothing can be cut without "
      "re-encoding. Widen it a little.",
      start);
}

class ManyEdits : public RenderTest, public ::testing::WithParamInterface<ManyEditsCase> {};

TEST_P(ManyEdits, TheFirstEditThatSnapsToNothingIsRefusedAtOnce) {
  const ManyEditsCase& c = GetParam();
  const std::string log = home.path("ffprobe.log");
  media_test::write_file(log, "");
  home.set_tools(std::nullopt, home.logging_wrapper("bin/ffprobe", media_test::kFfprobe, log), std::nullopt);
  const std::string output = home.path("out.mkv");
  const Outcome outcome = render_once(home, render_request(movies().h264_mkv, c.edits, output, "mkv"));
  EXPECT_EQ(outcome.error, c.refusal) << outcome.line;
  std::size_t reads = 0;
  for (const auto& run : home.logged_runs(log))
    if (std::find(run.begin(), run.end(), "packet=pts_time,dts_time,flags") != run.end()) ++reads;
  EXPECT_LE(reads, c.packet_reads) << "packet reads for " << c.edits.size() << " edits";
  EXPECT_FALSE(exists(output));
}

std::vector<Edit> with_first(Edit first, std::vector<Edit> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ManyEdits,
                         ::testing::Values(
                             // The first one lies in the opening 0.05 s, which needs no search at all.
                             ManyEditsCase{"FirstAtTheStart", tiny_removes(0.0, 400), too_short(0.0), 0},
                             ManyEditsCase{"FirstInsideTheMovie", tiny_removes(1.2, 300), too_short(1.2), 1},
                             // A good cut before them is searched, and kept apart from the refusal.
                             ManyEditsCase{"AfterAGoodCut", with_first(cut("good", 1.2, 2.8), tiny_removes(3.2, 200)),
                                           too_short(3.2), 1}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace render_test
