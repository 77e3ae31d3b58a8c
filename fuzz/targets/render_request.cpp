// The render request reader, over both value types: the page's arguments
// (keys sorted, a repeated key keeps the last) and a document read as written
// (a repeated key kept so the reader can refuse it). What the strict reading
// accepts, the page's reading accepts alike.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/parse.hpp"
#include "pipeline/records.hpp"

namespace {

using namespace velkaro;

bool same(const pipeline::RenderRequest& a, const pipeline::RenderRequest& b) {
  return a.path == b.path && a.edits == b.edits && a.output == b.output && a.container == b.container &&
         a.style == b.style && a.keep_temp == b.keep_temp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loose = json::Value::parse(text, nullptr, false);
  if (loose.is_discarded()) return 0;
  const auto from_page = pipeline::render_request_from_value(loose);
  if (!from_page) FUZZ_CHECK(!from_page.error().empty());

  // The strict reading also refuses a byte-order mark, which the page's skips.
  const auto document = json::parse_document(text);
  if (!document) return 0;
  const auto strict = pipeline::render_request_from_value(*document);
  if (strict) {
    FUZZ_CHECK(from_page.has_value());
    FUZZ_CHECK(same(*strict, *from_page));
  }
  return 0;
}
