// The arguments of the render's mkvmerge runs: the parts a split keeps, the
// appends that join pieces, and the options that read the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/media_info.hpp"
#include "probe/pieces.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// One range of the source to keep; no `to` means to the end of the file.
struct SplitSegment {
  double from = 0.0;
  std::optional<double> to;
};

// "parts:0.0000s-12.3455s,15.0000s-"
std::string mkvmerge_split_parts(const std::vector<SplitSegment>& segments);
// Where those parts begin or end for a time `t`, as mkvmerge reads them.
double split_point(double t);

// "-o", output, a, "+", b, "+", c
process::Args mkvmerge_append_args(const std::string& output, const std::vector<std::string>& inputs);

// A split run of mkvmerge puts its counter into any "%d" of the output path,
// folders included, so it runs in the work folder and writes by bare name
// ("./seg.mkv" for "{work}/seg.mkv"); its inputs then go as absolute paths.
std::string split_output_argument(const std::string& base);
std::string split_input_argument(const std::string& path);

// Options for a mkvmerge input that is the source: only the video the probe
// chose (a second video stream would not match the cards' single one), and no
// cover picture, which would come into the first piece and stop the in-band
// copy; the final mux takes the cover from the source by itself.
process::Args source_track_options(const probe::MediaInfo& media);
// The options that read the source's picture alone, or its sound alone.
// mkvmerge starts what it reads of a file that is not Matroska (an MP4) at
// zero, so read alone either would lose its distance from the movie's start:
// it is moved back there.
process::Args picture_alone_options(const probe::MediaInfo& media);
process::Args sound_alone_options(const probe::MediaInfo& media);

// One input of the audio append: the file and where its tracks should begin
// after the end of the same track in the file before (in nanoseconds; for the
// first file, on the movie's timeline).
struct AppendInput {
  std::string shown;
  AudioLayout layout;
  std::vector<std::int64_t> wanted_starts;
  // How long the last frame of each track in the file before lasts, in
  // nanoseconds (by the tracks' order; none counts as whole milliseconds).
  std::vector<std::int64_t> last_lengths = {};
};

// The inputs joined by "+", each file after `options` and with each track
// moved by "--sync ID:MS" to where it should begin; mkvmerge must be told
// "--append-mode", "track".
process::Args track_append_inputs(const std::vector<AppendInput>& inputs, const process::Args& options = {});

// "-o", output, "--append-mode", "track", then the inputs as above.
process::Args mkvmerge_track_append_args(const std::string& output, const std::vector<AppendInput>& inputs);

}  // namespace velkaro::pipeline
