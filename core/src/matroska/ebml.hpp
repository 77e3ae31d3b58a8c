// The few pieces of EBML, Matroska's binary layout, that reading a file's
// frames needs: elements (an id, a length, a content), read through a small
// buffer so that only their headers are read and everything else is jumped over.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace velkaro::matroska {

// Reads up to `into.size()` bytes at `offset`; fewer only at the end of the
// data, and nothing for an error.
using ReadAt = std::function<std::expected<std::size_t, int>(std::uint64_t offset, std::span<char> into)>;

inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

struct Element {
  std::uint32_t id = 0;
  std::uint64_t at = 0;    // where its header begins
  std::uint64_t data = 0;  // where its content begins
  std::uint64_t size = 0;  // kUnknownSize: up to where its parent ends
  std::uint64_t end(std::uint64_t parent_end) const { return size == kUnknownSize ? parent_end : data + size; }
};

struct Vint {
  std::uint64_t value = 0;  // without its length marker
  std::size_t length = 0;
  bool all_ones = false;  // every bit of the value set: an unknown size
};

// The variable-length number at the start of `bytes`.
std::optional<Vint> vint_of(std::string_view bytes);

class Source {
 public:
  explicit Source(const ReadAt& read) : read_(read) {}

  // Up to `n` bytes at `offset` (fewer at the end of the data); `n` is at
  // most the buffer's size.
  std::string_view peek(std::uint64_t offset, std::size_t n);

  // The element whose header begins at `offset`, inside a parent ending at
  // `parent_end`; none when the header is not whole or the content would
  // run past the parent.
  std::optional<Element> element(std::uint64_t offset, std::uint64_t parent_end);

  // A big-endian unsigned number of at most eight bytes.
  std::optional<std::uint64_t> number(const Element& e);

  // The error number of a failed read, else 0.
  int error() const { return error_; }

 private:
  const ReadAt& read_;
  std::array<char, 4096> buffer_{};
  std::uint64_t at_ = 0;
  std::size_t length_ = 0;
  int error_ = 0;
};

// Calls `each` for every child of a master element, in order; false when a
// child is broken or `each` says so.
template <typename Each>
bool children(Source& source, const Element& parent, std::uint64_t parent_end, Each each) {
  const std::uint64_t end = parent.end(parent_end);
  for (std::uint64_t at = parent.data; at < end;) {
    const auto child = source.element(at, end);
    if (!child || child->size == kUnknownSize || !each(*child)) return false;
    at = child->end(end);
  }
  return true;
}

}  // namespace velkaro::matroska
