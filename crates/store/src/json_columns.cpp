#include "json_columns.hpp"

#include <utility>

#include "vantro/codec/codec.hpp"

namespace vantro::store::detail {

std::optional<std::string> json_text_error(std::string_view text) {
  codec::TextReader r(text);
  if (r.skip_value() && r.finish()) return std::nullopt;
  return r.take_error().message();
}

codec::JsonDocument read_json_column(const Row& r, int col) {
  auto parsed = codec::parse_json(must(r.stmt().text(col)));
  if (!parsed) r.conversion(col, parsed.error().message());
  return std::move(*parsed);
}

std::vector<std::string> read_string_list(const Row& r, int col) {
  auto parsed = codec::read_json<std::vector<std::string>>(must(r.stmt().text(col)));
  if (!parsed) r.conversion(col, parsed.error().message());
  return std::move(*parsed);
}

std::string write_string_list(const std::vector<std::string>& list) { return codec::write_json(list); }

}  // namespace vantro::store::detail
