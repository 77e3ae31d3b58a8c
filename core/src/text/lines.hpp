// The line-by-line walk over a program's output.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace velkaro::text {

// The lines of `text`, each without its '\n'. A final '\n' ends the last line
// and starts none, so "a\nb\n" has two lines and "" none; a '\r' stays.
class Lines {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = const std::string_view&;

    iterator() = default;
    explicit iterator(std::string_view text) : rest_(text), done_(text.empty()) {
      if (!done_) take();
    }
    reference operator*() const { return line_; }
    pointer operator->() const { return &line_; }
    iterator& operator++() {
      if (rest_.empty()) {
        done_ = true;
      } else {
        take();
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    // Equal at the same place of one text.
    bool operator==(const iterator& other) const {
      return done_ == other.done_ && (done_ || rest_.data() == other.rest_.data());
    }

   private:
    void take() {
      const auto end = rest_.find('\n');
      line_ = rest_.substr(0, end);
      rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    }

    std::string_view rest_;
    std::string_view line_;
    bool done_ = true;
  };

  explicit Lines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

inline Lines lines(std::string_view text) { return Lines(text); }

}  // namespace velkaro::text
