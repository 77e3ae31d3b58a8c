/*
 * Reads EBML elements through one 4096-byte window over a random-access reader. vint_of decodes a
 * variable-length number. Source::peek refills the window when a requested range is not wholly
 * inside it. element parses an id and size header and checks it against its parent's end, and
 * number reads a small unsigned content. Every read goes through peek, so a failed read records
 * its error number and returns an empty view, which callers treat as absent.
 */
#include "matroska/ebml.hpp"

#include <algorithm>

namespace velkaro::matroska {

namespace {

// A variable-length number's length from its first byte; 0 when invalid.
int vint_length(unsigned char first) {
  // The length is the position of the first set bit: 0x81 gives 1, 0x40 gives 2, 0x01 gives 8, and
  // a zero byte gives 0.
  for (int n = 1; n <= 8; ++n)
    if (first & (0x80U >> (n - 1))) return n;
  return 0;
}

}  // namespace

// The variable-length number at the start of `bytes`.
std::optional<Vint> vint_of(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const int length = vint_length(first);
  if (length == 0 || bytes.size() < static_cast<std::size_t>(length)) return std::nullopt;
  // The mask keeps only the value bits after the marker: for length 2 it is 0x3F, so a first byte
  // of 0x41 starts the value at 1.
  const unsigned mask = 0xFFU >> length;
  // all_ones starts true only when every value bit of the first byte is set, and each later byte
  // must then be 0xFF; a lone 0xFF is value 0x7F with all_ones set.
  Vint v{first & mask, static_cast<std::size_t>(length), (first & mask) == mask};
  for (int k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[k]);
    v.value = (v.value << 8) | byte;
    v.all_ones = v.all_ones && byte == 0xFF;
  }
  return v;
}

std::string_view Source::peek(std::uint64_t offset, std::size_t n) {
  // A failed read empties the window, so the next peek reads again rather than serving stale
  // bytes.
  if (offset < at_ || offset + n > at_ + length_) {
    const auto got = read_(offset, std::span<char>(buffer_));
    if (!got) {
      error_ = got.error();
      length_ = 0;
      return {};
    }
    at_ = offset;
    length_ = *got;
  }
  const std::size_t from = static_cast<std::size_t>(offset - at_);
  return std::string_view(buffer_.data() + from, std::min(n, length_ - from));
}

std::optional<Element> Source::element(std::uint64_t offset, std::uint64_t parent_end) {
  const std::string_view bytes = peek(offset, 12);
  if (bytes.empty()) return std::nullopt;
  const int id_length = vint_length(static_cast<unsigned char>(bytes[0]));
  if (id_length == 0 || id_length > 4 || bytes.size() < static_cast<std::size_t>(id_length) + 1) return std::nullopt;
  Element e;
  e.at = offset;
  for (int k = 0; k < id_length; ++k) e.id = (e.id << 8) | static_cast<unsigned char>(bytes[k]);
  const auto size = vint_of(bytes.substr(static_cast<std::size_t>(id_length)));
  if (!size) return std::nullopt;
  e.data = offset + static_cast<std::uint64_t>(id_length) + size->length;
  e.size = size->all_ones ? kUnknownSize : size->value;
  // Comparing size against parent_end - data avoids overflowing data + size; an unknown size
  // passes here and later ends at the parent's end.
  if (e.data > parent_end || (e.size != kUnknownSize && e.size > parent_end - e.data)) return std::nullopt;
  return e;
}

std::optional<std::uint64_t> Source::number(const Element& e) {
  // An empty content reads as 0.
  if (e.size == kUnknownSize || e.size > 8) return std::nullopt;
  const std::string_view bytes = peek(e.data, static_cast<std::size_t>(e.size));
  if (bytes.size() != e.size) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

}  // namespace velkaro::matroska
