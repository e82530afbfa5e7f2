#pragma once
// JSON columns: written compact, read by parsing the whole text; a failure is a conversion failure of the
// column.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail.hpp"
#include "vantro/codec/codec.hpp"

namespace vantro::store::detail {

// The reason a column text is not one JSON value, checked without building a tree.
inline std::optional<std::string> json_text_error(std::string_view text) {
  codec::TextReader r(text);
  if (r.skip_value() && r.finish()) return std::nullopt;
  return r.take_error().message();
}

inline codec::JsonDocument read_json_column(const Row& r, int col) {
  auto parsed = codec::parse_json(must(r.stmt().text(col)));
  if (!parsed) r.conversion(col, parsed.error().message());
  return std::move(*parsed);
}

inline std::vector<std::string> read_string_list(const Row& r, int col) {
  auto parsed = codec::read_json<std::vector<std::string>>(must(r.stmt().text(col)));
  if (!parsed) r.conversion(col, parsed.error().message());
  return std::move(*parsed);
}

inline std::string write_string_list(const std::vector<std::string>& list) { return codec::write_json(list); }

}  // namespace vantro::store::detail
