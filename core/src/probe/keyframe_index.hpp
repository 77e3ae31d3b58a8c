// The keyframes of one movie, read once for all the cut points of a render.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::probe {

// The keyframes of the first video stream as the container marks them, which
// is where mkvmerge cuts. ffprobe's parser judges the pictures by their
// contents instead: it calls an intra picture that an MP4's sync table leaves
// out a keyframe, and a cut snapped there would land at the container's next
// keyframe.
//
// The packets are read in long windows, each once, as the searches come to
// them: the cut points of one render cost a few ffprobe runs, and a search
// near the start costs none.
class KeyframeIndex {
 public:
  // The narrowest window a search reads on each side of its time.
  static constexpr double kNarrowestWindow = 15.0;

  // `duration` is the movie's length: no search looks past it (NaN: no limit).
  KeyframeIndex(tools::ResolvedTools tools, std::string path, double duration, const process::Cancel* cancel = nullptr);

  // The keyframe nearest to `time` in the narrowest of the 15, 60 and 300 s
  // windows around it that holds one (the earlier on a tie); 0 at or before
  // 0.05 s. Fails with a run's error, or "No keyframe found near {:.2}s".
  std::expected<double, std::string> nearest(double time);

  // The times the render will search (each with a margin by which its
  // narrowest window is widened on both sides): the first search that must
  // read reads all their windows, in one run, stretch by stretch, and no
  // stretch between them. A render knows its cut points before it searches
  // them, and refuses an edit right after its own search.
  struct Around {
    double time = 0.0;
    double margin = 0.0;
  };
  void expect(const std::vector<Around>& points);

  // The ffprobe arguments that read the packets of [from, to].
  static std::vector<std::string> packet_args(const std::string& path, double from, double to);
  // The same for several stretches, ascending and apart, read one after the other.
  static std::vector<std::string> packet_args(const std::string& path,
                                              const std::vector<std::pair<double, double>>& stretches);

 private:
  std::expected<void, std::string> cover(double from, double to);
  std::expected<void, std::string> read_window(double from, double to);
  std::expected<void, std::string> read_pending();
  void merge_keyframes(const std::vector<double>& found);  // ascending

  tools::ResolvedTools tools_;
  std::string path_;
  double duration_;
  const process::Cancel* cancel_;
  std::mutex mutex_;
  std::vector<double> keyframes_;                   // ascending, no two equal
  std::vector<std::pair<double, double>> read_;     // ascending, disjoint
  std::vector<std::pair<double, double>> pending_;  // expected, not yet read; ascending, apart
};

}  // namespace velkaro::probe
