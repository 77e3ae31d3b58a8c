// What the tests measure in the sources and the written movies, with ffprobe
// and ffmpeg themselves.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect.hpp"

namespace in_place {

// The shared measures, under the names these tests use.
using media_test::Cue;
using media_test::decode_errors;
using media_test::keyframe_times;
using media_test::mkvmerge_seconds;
using media_test::nearest_keyframe;
using media_test::subtitle_cues;

struct Packet {
  double pts = 0;
  std::string hash;  // MD5 of the packet's bytes
};
// The packets of one stream ("v:0", "s:0") in file order, with their own times.
std::vector<Packet> packets(const std::string& file, const std::string& stream);
// The same for every audio stream at once, in the order of the audio streams.
std::vector<std::vector<Packet>> audio_packets(const std::string& file);
// The usual distance between two packets: the median gap.
double packet_spacing(const std::vector<Packet>& packets);

struct Rgb {
  int r = 0, g = 0, b = 0;
};
bool near(const Rgb& a, const Rgb& b, int tolerance);
std::string describe(const Rgb& c);

struct Frame {
  double pts = 0;    // presentation time in the file's own timeline
  std::string hash;  // MD5 of the decoded picture
  Rgb corner;        // the mean of the top left 4x4 pixels
};
// Every decoded frame of the first video stream, in presentation order.
std::vector<Frame> frames(const std::string& file);
// ffprobe's description of the streams and the format (cached for the
// movies the tests are made of, which never change).
const nlohmann::json& probe(const std::string& file);

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const;
};
// Decoded frame number `index` (0 is the first) of the first video stream.
Picture picture(const std::string& file, std::size_t index);

// Decoded 16-bit samples of audio stream `k` from `from` to `to`, in the
// file's own timeline.
std::vector<std::int16_t> samples(const std::string& file, int k, double from, double to);

struct Chapter {
  double start = 0;
  std::string title;
};
std::vector<Chapter> chapters(const std::string& file);

double duration_of(const std::string& file);  // of the format, as the render reads it
// Of the first video stream: the average rate, else the base rate.
double frames_per_second(const std::string& file);

}  // namespace in_place
