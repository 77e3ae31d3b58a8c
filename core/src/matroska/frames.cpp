/*
 * Counts and times the frames of a Matroska file, and can shorten the last picture of its first
 * video track. read_layout walks the EBML header and the segment's children up to the first
 * cluster, and collects the timestamp scale, the tracks, the segment's duration element and where
 * the cues are. FrameWalk then walks clusters and blocks and appends each frame's start and length
 * to its track's list. read_frames either reads every cluster, or reads until window.first frames
 * are counted and then jumps through the cues to the tail. end_picture_by reuses the layout and
 * the cues to find the last picture and rewrites its BlockDuration and the segment's Duration in
 * place.
 */
#include "matroska/frames.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "fs/files.hpp"
#include "matroska/ebml.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace velkaro::matroska {

namespace {

// The element ids this reader looks at.
constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kSeekHead = 0x114D9B74;
constexpr std::uint32_t kSeek = 0x4DBB;
constexpr std::uint32_t kSeekId = 0x53AB;
constexpr std::uint32_t kSeekPosition = 0x53AC;
constexpr std::uint32_t kInfo = 0x1549A966;
constexpr std::uint32_t kTimestampScale = 0x2AD7B1;
constexpr std::uint32_t kSegmentDuration = 0x4489;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kDefaultDuration = 0x23E383;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kClusterTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kBlockDuration = 0x9B;
constexpr std::uint32_t kCues = 0x1C53BB6B;
constexpr std::uint32_t kCuePoint = 0xBB;
constexpr std::uint32_t kCueTime = 0xB3;
constexpr std::uint32_t kCueTrackPositions = 0xB7;
constexpr std::uint32_t kCueClusterPosition = 0xF1;

// How long an Opus packet lasts, in seconds, from its first two bytes: its
// frames' mode and size and their count. 0 when they tell none.
double opus_packet_seconds(std::string_view packet) {
  // The top five bits of the first byte pick the configuration: 0–11 use the SILK sizes, 12–15 the
  // hybrid ones and 16–31 the CELT ones, each cycling through its table. A first byte of 0xFC is
  // configuration 31 with code 0, so one CELT frame of 0.020 s.
  if (packet.empty()) return 0.0;
  const auto toc = static_cast<unsigned char>(packet[0]);
  const unsigned config = toc >> 3;
  constexpr double kSilk[] = {0.010, 0.020, 0.040, 0.060};
  constexpr double kHybrid[] = {0.010, 0.020};
  constexpr double kCelt[] = {0.0025, 0.005, 0.010, 0.020};
  const double frame = config < 12 ? kSilk[config & 3] : config < 16 ? kHybrid[config & 1] : kCelt[config & 3];
  // The low two bits give the frame count. Code 0 is one frame and codes 1 and 2 are two. Code 3
  // takes the count from the low six bits of the second byte, so a count of 0 gives 0.
  switch (toc & 3) {
    case 0:
      return frame;
    case 1:
    case 2:
      return 2 * frame;
    default:
      return packet.size() < 2 ? 0.0 : frame * (static_cast<unsigned char>(packet[1]) & 0x3F);
  }
}

// What read_layout gathers before the first cluster. segment_end is the parent end that every
// later element is checked against; for a segment of unknown size it is read_layout's kNoEnd.
struct Layout {
  std::uint64_t segment_data = 0;
  std::uint64_t segment_end = 0;
  bool segment_sized = true;
  std::uint64_t scale = 1'000'000;                          // nanoseconds a timestamp counts
  // Each track's place is its zero-based order among the TrackEntry children, counting entries
  // that have no number too; it picks the list in frames_.tracks.
  std::map<std::uint64_t, std::int64_t> place;              // by track number
  std::map<std::uint64_t, std::uint64_t> default_duration;  // ns, by track number
  std::set<std::uint64_t> opus;                             // the numbers of Opus tracks
  std::optional<std::uint64_t> cues;                        // where the Cues element begins
  std::uint64_t first_cluster = 0;
  // Kept as an element rather than a value, so that end_picture_by can read its float and
  // overwrite its bytes in place.
  std::optional<Element> duration;           // the segment's length
  std::optional<std::uint64_t> first_video;  // the number of the first video track
};

bool read_info(Source& source, const Element& info, Layout& layout) {
  return children(source, info, layout.segment_end, [&](const Element& e) {
    if (e.id == kSegmentDuration) layout.duration = e;
    if (e.id != kTimestampScale) return true;
    const auto scale = source.number(e);
    // A zero scale is refused, since every tick is converted by multiplying by it and
    // end_picture_by divides by the tick.
    if (!scale || *scale == 0) return false;
    layout.scale = *scale;
    return true;
  });
}

bool read_tracks(Source& source, const Element& tracks, Layout& layout) {
  std::int64_t place = 0;
  return children(source, tracks, layout.segment_end, [&](const Element& entry) {
    if (entry.id != kTrackEntry) return true;
    const std::int64_t this_place = place++;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> type;
    bool opus = false;
    // The inner callback always returns true, so whole is false only when a child of the entry is
    // broken; that also stops the whole Tracks read.
    const bool whole = children(source, entry, layout.segment_end, [&](const Element& e) {
      if (e.id == kTrackNumber) number = source.number(e);
      if (e.id == kTrackType) type = source.number(e);
      if (e.id == kDefaultDuration) duration = source.number(e);
      // The codec id must be exactly the six bytes A_OPUS; a longer id such as one with a suffix
      // does not match.
      if (e.id == kCodecId) opus = e.size == 6 && source.peek(e.data, 6) == "A_OPUS";
      return true;
    });
    if (whole && number && opus) layout.opus.insert(*number);
    if (whole && number) layout.place.emplace(*number, this_place);
    if (whole && number && duration) layout.default_duration[*number] = *duration;
    // Track type 1 marks video; only the first such entry in file order is kept.
    if (whole && number && type == 1 && !layout.first_video) layout.first_video = *number;
    return whole;
  });
}

bool read_seek_head(Source& source, const Element& head, Layout& layout) {
  return children(source, head, layout.segment_end, [&](const Element& seek) {
    if (seek.id != kSeek) return true;
    std::optional<std::uint64_t> id;
    std::optional<std::uint64_t> position;
    const bool whole = children(source, seek, layout.segment_end, [&](const Element& e) {
      if (e.id == kSeekId) id = source.number(e);
      if (e.id == kSeekPosition) position = source.number(e);
      return true;
    });
    // SeekPosition counts from the start of the segment's content, so it is bounded by that
    // content's length before being made absolute. A later Cues entry overwrites an earlier one.
    if (whole && id == kCues && position && *position < layout.segment_end - layout.segment_data)
      layout.cues = layout.segment_data + *position;
    return whole;
  });
}

// The header of the file up to its first cluster: the timestamp scale, the
// tracks' default durations and where the cues are.
std::optional<Layout> read_layout(Source& source) {
  // Top-level elements have no parent, so kNoEnd bounds them; a segment of unknown size ends here,
  // and its walks stop at the end of the data instead.
  constexpr std::uint64_t kNoEnd = ~std::uint64_t{0} / 2;
  std::optional<Element> e = source.element(0, kNoEnd);
  if (!e || e->id != kEbmlHeader || e->size == kUnknownSize) return std::nullopt;
  // The segment must follow the EBML header directly, and the header needs a known size to be
  // skipped.
  e = source.element(e->end(kNoEnd), kNoEnd);
  if (!e || e->id != kSegment) return std::nullopt;
  Layout layout;
  layout.segment_data = e->data;
  layout.segment_end = e->end(kNoEnd);
  layout.segment_sized = e->size != kUnknownSize;
  // The walk stops at the first cluster, so Cues placed after the clusters are found only through
  // the SeekHead.
  for (std::uint64_t at = layout.segment_data; at < layout.segment_end;) {
    const auto child = source.element(at, layout.segment_end);
    if (!child) return std::nullopt;
    if (child->id == kCluster) {
      layout.first_cluster = at;
      return layout;
    }
    // A non-cluster child of unknown size cannot be skipped, so the layout is refused.
    if (child->size == kUnknownSize) return std::nullopt;
    bool read = true;
    if (child->id == kInfo) read = read_info(source, *child, layout);
    if (child->id == kTracks) read = read_tracks(source, *child, layout);
    if (child->id == kSeekHead) read = read_seek_head(source, *child, layout);
    if (child->id == kCues) layout.cues = at;
    if (!read) return std::nullopt;
    at = child->end(layout.segment_end);
  }
  return std::nullopt;  // no cluster: no frames to read
}

// Where the last cluster that the cues place at or before `time` (seconds)
// begins; none without cues.
std::optional<std::uint64_t> cluster_at(Source& source, const Layout& layout, double time) {
  if (!layout.cues) return std::nullopt;
  const auto cues = source.element(*layout.cues, layout.segment_end);
  if (!cues || cues->id != kCues) return std::nullopt;
  std::optional<std::uint64_t> found;
  const bool whole = children(source, *cues, layout.segment_end, [&](const Element& point) {
    if (point.id != kCuePoint) return true;
    std::optional<std::uint64_t> at;
    std::optional<std::uint64_t> position;
    const bool read = children(source, point, layout.segment_end, [&](const Element& e) {
      if (e.id == kCueTime) at = source.number(e);
      if (e.id != kCueTrackPositions) return true;
      return children(source, e, layout.segment_end, [&](const Element& p) {
        if (p.id == kCueClusterPosition) position = source.number(p);
        return true;
      });
    });
    // Cue times are in ticks: with a scale of 1,000,000, a CueTime of 5000 is 5 s. Among points at
    // or before time, the largest cluster position wins, so the cues' order does not matter.
    if (read && at && position && static_cast<double>(*at) * static_cast<double>(layout.scale) / 1e9 <= time &&
        (!found || *position > *found))
      found = *position;
    return read;
  });
  // The position counts from the segment's content. The element there must be a cluster, or no
  // jump is made.
  if (!whole || !found || *found >= layout.segment_end - layout.segment_data) return std::nullopt;
  const auto cluster = source.element(layout.segment_data + *found, layout.segment_end);
  if (!cluster || cluster->id != kCluster) return std::nullopt;
  return cluster->at;
}

// Accumulates Frames across calls to cluster; count_ counts every frame of every block, including
// blocks of undeclared tracks, and read_frames compares it with window.first.
class FrameWalk {
 public:
  FrameWalk(Source& source, const Layout& layout) : source_(source), layout_(layout) {}

  // Reads the cluster at `at` and answers where the next top-level element
  // begins; none when the data is broken.
  std::optional<std::uint64_t> cluster(std::uint64_t at) {
    const auto e = source_.element(at, layout_.segment_end);
    if (!e) return std::nullopt;
    const std::uint64_t end = e->end(layout_.segment_end);
    // A top-level element other than a cluster is skipped whole, which needs a known size.
    if (e->id != kCluster) return e->size == kUnknownSize ? std::nullopt : std::optional(end);
    std::uint64_t timestamp = 0;
    for (std::uint64_t child_at = e->data; child_at < end;) {
      const auto child = source_.element(child_at, end);
      if (!child) return std::nullopt;
      // A cluster of unknown size ends where the next top-level element,
      // whose id alone is four bytes long, begins.
      if (e->size == kUnknownSize && child->id > 0xFFFFFF) return child_at;
      if (child->size == kUnknownSize) return std::nullopt;
      bool read = true;
      if (child->id == kClusterTimestamp) {
        const auto value = source_.number(*child);
        read = value.has_value();
        // A timestamp that comes after some blocks applies only to the blocks after it; earlier
        // blocks use 0.
        timestamp = value.value_or(0);
      }
      if (child->id == kSimpleBlock) read = block(*child, timestamp, std::nullopt);
      if (child->id == kBlockGroup) read = block_group(*child, timestamp);
      if (!read) return std::nullopt;
      child_at = child->end(end);
    }
    // A cluster of unknown size that reaches the segment's end returns segment_end.
    return end;
  }

  std::size_t count() const { return count_; }
  Frames take() { return std::move(frames_); }

 private:
  bool block_group(const Element& group, std::uint64_t timestamp) {
    std::optional<Element> block_element;
    std::optional<std::uint64_t> duration;
    // The block is read only after every child, so a BlockDuration placed after the Block still
    // applies. A group without a Block adds nothing.
    const bool whole = children(source_, group, layout_.segment_end, [&](const Element& e) {
      if (e.id == kBlock) block_element = e;
      if (e.id == kBlockDuration) {
        duration = source_.number(e);
        return duration.has_value();
      }
      return true;
    });
    return whole && (!block_element || block(*block_element, timestamp, duration));
  }

  // A block's frames: its header gives the track, the time beside the
  // cluster's and how many frames it laces together; their lengths come from
  // the block, the track's default or, for Opus, the packets themselves.
  bool block(const Element& e, std::uint64_t cluster_timestamp, std::optional<std::uint64_t> block_duration) {
    // Twelve bytes cover a track number of up to eight bytes, the two-byte relative time, the
    // flags and the lace count.
    const std::string_view bytes = source_.peek(e.data, 12);
    const auto track = vint_of(bytes);
    // At least the relative time and the flags must fit both in what was read and inside the
    // block.
    if (!track || bytes.size() < track->length + 3 || track->length + 3 > e.size) return false;
    // The relative time is a signed 16-bit tick count added to the cluster's: bytes 0xFF 0xFE give
    // -2.
    const auto relative = static_cast<std::int16_t>((static_cast<unsigned char>(bytes[track->length]) << 8) |
                                                    static_cast<unsigned char>(bytes[track->length + 1]));
    const auto flags = static_cast<unsigned char>(bytes[track->length + 2]);
    // Bits 1 and 2 of the flags choose the lacing; the frame data runs from after the header to
    // the block's end.
    Block block{e.data + track->length + 3, e.data + e.size, static_cast<unsigned char>(flags & 0x06), 1};
    if (block.lacing != 0) {
      if (bytes.size() < track->length + 4 || block.at >= block.end) return false;
      // The lace byte holds the frame count minus one, and the lace itself starts after it.
      block.frames = static_cast<unsigned char>(bytes[track->length + 3]) + std::size_t{1};
      ++block.at;
    }
    const double scale = static_cast<double>(layout_.scale);
    // For a cluster at 1000 ticks, a relative time of 20 and a scale of 1,000,000, the block
    // starts at 1.02 s.
    const double time = (static_cast<double>(cluster_timestamp) + relative) * scale / 1e9;
    double lasts = 0.0;  // the whole block, seconds
    if (block_duration) {
      lasts = static_cast<double>(*block_duration) * scale / 1e9;
    } else if (const auto paced = layout_.default_duration.find(track->value);
               paced != layout_.default_duration.end()) {
      // DefaultDuration is nanoseconds per frame and needs no scale: 20,000,000 ns and three laced
      // frames make 0.06 s.
      lasts = static_cast<double>(paced->second) * static_cast<double>(block.frames) / 1e9;
    }
    // Counted before the track lookup, so blocks of undeclared tracks still count toward
    // window.first.
    count_ += block.frames;
    const auto place = layout_.place.find(track->value);
    if (place == layout_.place.end()) return true;  // a block of no track the file declares
    std::vector<Frame>& list = frames_.tracks[place->second];
    // Opus packets are timed only when neither a BlockDuration nor a default gives a length. If
    // their lace cannot be read, the even split below is used instead.
    if (lasts == 0.0 && layout_.opus.contains(track->value)) {
      // An Opus packet tells how long it lasts.
      if (const auto lengths = opus_lengths(block)) {
        double at = time;
        for (const double length : *lengths) {
          list.push_back({at, length});
          at += length;
        }
        return true;
      }
    }
    // A known length is split evenly: 0.06 s over three frames start at time, time + 0.02 and time
    // + 0.04. Without a length, only the first frame is listed, with length 0, and the rest go
    // into untimed.
    const double each = lasts / static_cast<double>(block.frames);
    if (each > 0.0 || block.frames == 1) {
      for (std::size_t k = 0; k < block.frames; ++k) list.push_back({time + static_cast<double>(k) * each, each});
    } else {
      list.push_back({time, 0.0});
      frames_.untimed += block.frames - 1;
    }
    return true;
  }

  // A block's frames: where their lace (or the one frame) begins.
  struct Block {
    std::uint64_t at = 0;
    std::uint64_t end = 0;
    unsigned char lacing = 0;  // 0 none, 2 Xiph, 4 fixed sizes, 6 EBML
    std::size_t frames = 1;
  };

  // The size of every frame of the block, from its lace; none when broken.
  std::optional<std::vector<std::uint64_t>> frame_sizes(Block& block) {
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    // Fixed-size lacing stores no sizes: 30 bytes over three frames give 10 each, and a remainder
    // refuses the lace.
    if (block.lacing == 0x04) {
      const std::uint64_t all = block.end - block.at;
      if (all % block.frames != 0) return std::nullopt;
      return std::vector<std::uint64_t>(block.frames, all / block.frames);
    }
    // Only the first frames − 1 sizes are stored; the last frame takes whatever remains.
    for (std::size_t k = 0; k + 1 < block.frames; ++k) {
      std::uint64_t size = 0;
      if (block.lacing == 0x02) {
        // Xiph: bytes of 255 and one below, summed.
        for (unsigned char byte = 255; byte == 255; ++block.at) {
          const std::string_view b = source_.peek(block.at, 1);
          if (b.empty() || block.at >= block.end) return std::nullopt;
          byte = static_cast<unsigned char>(b[0]);
          size += byte;
        }
      } else {
        // EBML: the first size, then each one's difference to the one before.
        const auto v = vint_of(source_.peek(block.at, 8));
        if (!v || block.at + v->length > block.end) return std::nullopt;
        block.at += v->length;
        // Later EBML lace sizes are signed differences stored plus a bias of 2^(7·length−1) − 1. A
        // one-byte 0xC0 has value 64, and 64 − 63 adds 1 to the previous size.
        const auto bias = (std::int64_t{1} << (7 * v->length - 1)) - 1;
        const std::int64_t value =
            k == 0 ? static_cast<std::int64_t>(v->value)
                   : static_cast<std::int64_t>(sizes.back()) + static_cast<std::int64_t>(v->value) - bias;
        if (value < 0) return std::nullopt;
        size = static_cast<std::uint64_t>(value);
      }
      sizes.push_back(size);
      total += size;
    }
    // The stored sizes must fit in what follows the lace; the last frame's size is the remainder.
    if (block.at > block.end || total > block.end - block.at) return std::nullopt;
    sizes.push_back(block.end - block.at - total);
    return sizes;
  }

  // How long each Opus packet of the block lasts, in seconds, from the
  // table of contents that begins every packet.
  std::optional<std::vector<double>> opus_lengths(Block block) {
    // The block is taken by value, so frame_sizes and this loop move at on a copy only.
    const auto sizes = frame_sizes(block);
    if (!sizes) return std::nullopt;
    std::vector<double> lengths;
    for (const std::uint64_t size : *sizes) {
      // Only the first two bytes of each packet are read, fewer for a shorter packet; a zero-size
      // packet gives an empty view and fails.
      const std::string_view packet =
          source_.peek(block.at, static_cast<std::size_t>(std::min<std::uint64_t>(size, 2)));
      if (packet.empty() || packet.size() < std::min<std::uint64_t>(size, 2)) return std::nullopt;
      const double length = opus_packet_seconds(packet);
      if (length <= 0.0) return std::nullopt;
      lengths.push_back(length);
      block.at += size;
    }
    return lengths;
  }

  Source& source_;
  const Layout& layout_;
  Frames frames_;
  std::size_t count_ = 0;
};

// Opens a regular file; the error names it as `shown`.
std::expected<int, std::string> open_file(const std::string& path, const std::string& shown, int flags) {
  // Anything fs::not_a_file reports is refused before opening. O_CLOEXEC keeps the descriptor from
  // child processes, and O_NOCTTY keeps a terminal from becoming the controlling one.
  if (const fs::Errno refused = fs::not_a_file(path); refused != 0)
    return std::unexpected(fmt::format("{}: {}", shown, fs::failure_text(refused)));
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", shown, text::os_error_text(errno)));
  return fd;
}

// Reads at an offset until the span is full or the file ends.
ReadAt reader(int fd) {
  // The lambda holds only the descriptor number, so fd must stay open while it is used.
  // Interrupted reads are retried, and end of file stops with a short count, as ReadAt expects.
  return [fd](std::uint64_t offset, std::span<char> into) -> std::expected<std::size_t, int> {
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
}

}  // namespace

std::expected<Frames, std::string> read_frames(const ReadAt& read, Window window, const std::string& shown) {
  Source source(read);
  const std::string broken = fmt::format("could not count frames in {}", shown);
  // A read error recorded in source is reported before the generic message for broken data.
  const auto failed = [&]() -> std::unexpected<std::string> {
    if (source.error() != 0) return std::unexpected(fmt::format("{}: {}", shown, text::os_error_text(source.error())));
    return std::unexpected(broken);
  };
  const auto layout = read_layout(source);
  if (!layout) return failed();
  FrameWalk walk(source, *layout);
  std::uint64_t at = layout->first_cluster;
  const auto walk_from = [&](std::uint64_t from, bool all) {
    // When all is false, reading stops at the first cluster boundary where the count has reached
    // window.first.
    for (at = from; at < layout->segment_end && (all || walk.count() < window.first);) {
      // A segment of unknown size ends with the file.
      if (!layout->segment_sized && source.peek(at, 1).empty() && source.error() == 0) break;
      const auto next = walk.cluster(at);
      if (!next) return false;
      at = *next;
    }
    return true;
  };
  // Without a tail window, every cluster is read here.
  if (!walk_from(at, !window.tail_from)) return failed();
  if (window.tail_from && at < layout->segment_end) {
    // The tail begins at a cluster the cues name; without them every
    // cluster is read.
    const auto tail = cluster_at(source, *layout, *window.tail_from);
    // The cues' cluster is used only when it lies past where reading stopped, so no cluster is
    // read twice; otherwise reading goes on from there.
    if (!walk_from(tail && *tail > at ? *tail : at, true)) return failed();
  }
  return walk.take();
}

std::expected<Frames, std::string> read_frames(const std::string& path, Window window) {
  // The path is made valid UTF-8 for messages only; the raw path is what is opened.
  const std::string shown = text::lossy_utf8(path);
  const auto opened = open_file(path, shown, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const ReadAt read = reader(fd);
  auto frames = read_frames(read, window, shown);
  ::close(fd);
  return frames;
}

std::expected<Frames, std::string> frames_from_bytes(std::string_view bytes, Window window) {
  // The lambda holds a view, so the bytes must outlive the call. Offsets past the end give 0
  // bytes, which peek turns into an empty view.
  const ReadAt read = [bytes](std::uint64_t offset, std::span<char> into) -> std::expected<std::size_t, int> {
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes.data() + offset, n);
    return n;
  };
  return read_frames(read, window, "the data");
}

namespace {

// A block of the file's last clusters: its track, its time and length in
// the file's ticks, and the element that holds its own length, if any.
struct TailBlock {
  std::uint64_t track = 0;
  std::int64_t time = 0;
  // In ticks: from the BlockDuration, or from the track's default converted from nanoseconds.
  double lasts = 0.0;
  std::optional<Element> duration;
};

std::optional<TailBlock> tail_block(Source& source, const Layout& layout, const Element& e, std::int64_t cluster_time,
                                    const std::optional<Element>& duration) {
  const std::string_view bytes = source.peek(e.data, 12);
  const auto track = vint_of(bytes);
  if (!track || bytes.size() < track->length + 4 || track->length + 3 > e.size) return std::nullopt;
  const auto relative = static_cast<std::int16_t>((static_cast<unsigned char>(bytes[track->length]) << 8) |
                                                  static_cast<unsigned char>(bytes[track->length + 1]));
  const bool laced = (static_cast<unsigned char>(bytes[track->length + 2]) & 0x06) != 0;
  const std::size_t frames = laced ? static_cast<unsigned char>(bytes[track->length + 3]) + std::size_t{1} : 1;
  // The block's time is in ticks, the cluster's plus the signed relative time.
  TailBlock block{track->value, cluster_time + relative, 0.0, duration};
  if (duration) {
    const auto ticks = source.number(*duration);
    if (!ticks) return std::nullopt;
    block.lasts = static_cast<double>(*ticks);
  } else if (const auto paced = layout.default_duration.find(track->value); paced != layout.default_duration.end()) {
    // Nanoseconds × frames ÷ scale gives ticks: 40,000,000 ns for one frame at a scale of
    // 1,000,000 is 40 ticks.
    block.lasts = static_cast<double>(paced->second) * static_cast<double>(frames) / static_cast<double>(layout.scale);
  }
  return block;
}

// The picture block that comes last and where the other tracks end, from
// the cluster at `from` to the end of the segment.
struct Tail {
  std::optional<TailBlock> picture;
  double others_end = 0.0;  // ticks
};

std::optional<Tail> read_tail(Source& source, const Layout& layout, std::uint64_t from) {
  Tail tail;
  // Blocks of other tracks raise others_end to their latest end. For the first video track, the
  // latest start wins, and a tie goes to the later block in the file.
  const auto take = [&](const std::optional<TailBlock>& block) {
    if (!block) return false;
    if (block->track != layout.first_video) {
      tail.others_end = std::max(tail.others_end, static_cast<double>(block->time) + block->lasts);
    } else if (!tail.picture || block->time >= tail.picture->time) {
      tail.picture = block;
    }
    return true;
  };
  for (std::uint64_t at = from; at < layout.segment_end;) {
    // A segment of unknown size stops at the end of the data, as in read_frames.
    if (!layout.segment_sized && source.peek(at, 1).empty() && source.error() == 0) break;
    const auto cluster = source.element(at, layout.segment_end);
    // Every top-level element here must have a known size, so an unknown-size cluster makes the
    // tail unreadable.
    if (!cluster || cluster->size == kUnknownSize) return std::nullopt;
    at = cluster->end(layout.segment_end);
    if (cluster->id != kCluster) continue;
    std::int64_t time = 0;
    const bool whole = children(source, *cluster, layout.segment_end, [&](const Element& child) {
      if (child.id == kClusterTimestamp) {
        const auto value = source.number(child);
        time = static_cast<std::int64_t>(value.value_or(0));
        return value.has_value();
      }
      if (child.id == kSimpleBlock) return take(tail_block(source, layout, child, time, std::nullopt));
      if (child.id != kBlockGroup) return true;
      std::optional<Element> block;
      std::optional<Element> duration;
      const bool read = children(source, child, layout.segment_end, [&](const Element& e) {
        if (e.id == kBlock) block = e;
        if (e.id == kBlockDuration) duration = e;
        return true;
      });
      return read && (!block || take(tail_block(source, layout, *block, time, duration)));
    });
    if (!whole) return std::nullopt;
  }
  return tail;
}

bool write_at(int fd, std::uint64_t offset, const std::string& bytes) {
  // A write of zero bytes counts as failure, so the loop cannot spin; EINTR is retried.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string big_endian(std::uint64_t value, std::size_t size) {
  std::string bytes(size, '\0');
  // The low size bytes are written most significant first: 0x1234 at size 4 gives 00 00 12 34, and
  // higher bytes are dropped.
  for (std::size_t k = size; k-- > 0; value >>= 8) bytes[k] = static_cast<char>(value & 0xFF);
  return bytes;
}

}  // namespace

std::expected<bool, std::string> end_picture_by(const std::string& path, double end) {
  const std::string shown = text::lossy_utf8(path);
  const auto opened = open_file(path, shown, O_RDWR);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const ReadAt read = reader(fd);
  // Every return closes the descriptor through finish. Its answer is false when nothing could be
  // cut, and true after the rewrite.
  const auto finish = [fd](std::expected<bool, std::string> answer) {
    ::close(fd);
    return answer;
  };
  Source source(read);
  const auto broken = [&]() -> std::expected<bool, std::string> {
    if (source.error() != 0) return std::unexpected(fmt::format("{}: {}", shown, text::os_error_text(source.error())));
    return std::unexpected(fmt::format("could not count frames in {}", shown));
  };
  const auto layout = read_layout(source);
  if (!layout) return finish(broken());
  // Without a video track there is no picture to cut, so the file is left as it is.
  if (!layout->first_video) return finish(false);
  const double tick = static_cast<double>(layout->scale) / 1e9;
  // Cues are asked for a cluster ten seconds before end, so the tail read starts near the last
  // pictures; without cues it starts at the first cluster.
  const auto from = cluster_at(source, *layout, end - 10.0);
  const auto tail = read_tail(source, *layout, from.value_or(layout->first_cluster));
  if (!tail) return finish(broken());
  // Only a picture whose block has a length of its own, ending after `end`
  // by more than a tick, and beginning by then: the joins round every
  // piece's times to the file's ticks, so a little after it too.
  const auto& picture = tail->picture;
  const double end_ticks = std::round(end / tick);
  // With a scale of 1,000,000 a tick is 1 ms, so an end of 10 s is 10000 ticks and rounding is
  // ceil(1.5) = 2 ticks.
  const double rounding = std::ceil(0.0015 / tick);
  if (!picture || !picture->duration || picture->duration->size > 8 ||
      static_cast<double>(picture->time) + picture->lasts <= end_ticks + 1.0 ||
      static_cast<double>(picture->time) > end_ticks + rounding)
    return finish(false);
  const double picture_end = static_cast<double>(picture->time) + picture->lasts;
  // A picture at 9990 lasting 40 is cut to 10 ticks. A picture starting after end_ticks, within
  // the rounding, gets 0.
  const auto lasts = static_cast<std::uint64_t>(std::max(end_ticks - static_cast<double>(picture->time), 0.0));
  // The new length fills the old BlockDuration bytes at the same width, so nothing in the file
  // moves.
  if (!write_at(fd, picture->duration->data, big_endian(lasts, static_cast<std::size_t>(picture->duration->size))))
    return finish(std::unexpected(fmt::format("{}: {}", shown, text::os_error_text(errno))));
  // The segment lasts until its last track ends; the other tracks keep their ends.
  const auto& length = layout->duration;
  // Duration is a float of four or eight bytes, in ticks; other widths are left unchanged.
  if (length && (length->size == 4 || length->size == 8)) {
    const std::string_view bytes = source.peek(length->data, static_cast<std::size_t>(length->size));
    if (bytes.size() != length->size) return finish(broken());
    std::uint64_t raw = 0;
    // The bytes are gathered big-endian into an integer, whose bits are then taken as an IEEE
    // float of that width.
    for (const char c : bytes) raw = (raw << 8) | static_cast<unsigned char>(c);
    double total = 0.0;
    if (length->size == 8) {
      std::memcpy(&total, &raw, 8);
    } else {
      const auto narrow = static_cast<std::uint32_t>(raw);
      float f = 0.0F;
      std::memcpy(&f, &narrow, 4);
      total = f;
    }
    // The new duration is the latest of end_ticks, the cut picture's end and the other tracks'
    // end, and never above the old value.
    const double shortened = std::min(
        total,
        std::max({end_ticks, static_cast<double>(picture->time) + static_cast<double>(lasts), tail->others_end}));
    // Rewritten only when the old duration was at most half a tick past the picture's old end, so
    // a duration that reaches past the picture is kept.
    if (total <= picture_end + 0.5 && shortened < total) {
      std::uint64_t written = 0;
      if (length->size == 8) {
        std::memcpy(&written, &shortened, 8);
      } else {
        const auto f = static_cast<float>(shortened);
        std::uint32_t narrow = 0;
        std::memcpy(&narrow, &f, 4);
        written = narrow;
      }
      if (!write_at(fd, length->data, big_endian(written, static_cast<std::size_t>(length->size))))
        return finish(std::unexpected(fmt::format("{}: {}", shown, text::os_error_text(errno))));
    }
  }
  return finish(true);
}

}  // namespace velkaro::matroska
