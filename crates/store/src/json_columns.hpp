#pragma once
// JSON columns: written compact, read by parsing the whole text; a failure is a conversion failure of the
// column.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detail.hpp"
#include "vantro/codec/document.hpp"

namespace vantro::store::detail {

// The reason a column text is not one JSON value, checked without building a tree.
std::optional<std::string> json_text_error(std::string_view text);

codec::JsonDocument read_json_column(const Row& r, int col);

std::vector<std::string> read_string_list(const Row& r, int col);

std::string write_string_list(const std::vector<std::string>& list);

}  // namespace vantro::store::detail
