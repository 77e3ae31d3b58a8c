/*
 * Parses JSON text through nlohmann's SAX interface into an ordered_json, with a handler that
 * builds the tree itself so that a repeated object key becomes a second member. The handler keeps
 * a stack of pointers to the open containers and a pointer to the object slot awaiting its value.
 * Scalars and new containers go through place(). parse_document runs sax_parse in strict mode and
 * then moves the finished root out with take(). A binary value stops the parse, and parse_error
 * keeps the library's message as the error text.
 */
#include "json/parse.hpp"

#include <vector>

namespace velkaro::json {

namespace {

// Builds the document like the library's own DOM builder, but appends object
// members instead of looking their keys up, so repeated keys survive.
class KeepDuplicates {
 public:
  using number_integer_t = OrderedValue::number_integer_t;
  using number_unsigned_t = OrderedValue::number_unsigned_t;
  using number_float_t = OrderedValue::number_float_t;
  using string_t = OrderedValue::string_t;
  using binary_t = OrderedValue::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(OrderedValue::object()); }
  bool start_array(std::size_t) { return open(OrderedValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // Casting ordered_json's object to its underlying vector of pairs lets emplace_back append
    // without the key lookup that would merge a duplicate. slot_ then points into the last pair
    // and is used before this object gains another member.
    auto& members = static_cast<OrderedValue::object_t::Container&>(open_.back()->get_ref<OrderedValue::object_t&>());
    members.emplace_back(std::move(name), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  OrderedValue take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Pointers on the stack stay valid: a container only grows while it is the
  // innermost open one, and nothing below it is touched meanwhile.
  OrderedValue* place(OrderedValue value) {
    // With nothing open, the value is the document itself.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    OrderedValue& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      // Answers the new element's address so that open() can push it when it is a container.
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(OrderedValue value) {
    place(std::move(value));
    return true;
  }
  bool open(OrderedValue container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  OrderedValue root_;
  std::vector<OrderedValue*> open_;
  OrderedValue* slot_ = nullptr;
  std::string error_;
};

}  // namespace

Read<OrderedValue> parse_document(std::string_view text) {
  // A leading UTF-8 byte-order mark is refused up front with a fixed position text rather than
  // passed to the parser.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  KeepDuplicates builder;
  // Strict mode makes anything but white space after the first value a parse error.
  if (!OrderedValue::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true)) {
    return std::unexpected(builder.error());
  }
  return builder.take();
}

}  // namespace velkaro::json
