#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantro/common/id_parse_error.hpp"

namespace vantro::common {

// The storage class of a database value, as the database layer reports it.
enum class ColumnType { Null, Integer, Real, Text, Blob };

// Why a stored value could not become a typed value: text that is not UTF-8, text that does not
// parse, or a value of another storage class.
struct ColumnError {
  enum class Kind { Utf8, Parse, InvalidType };
  Kind kind;
  ColumnType found = ColumnType::Text;
  std::optional<IdParseError> parse;  // for Kind::Parse
  std::size_t utf8_valid_up_to = 0;   // for Kind::Utf8

  std::string message() const;
};

// Shared first step of every column reader of typed text: the storage class must be TEXT and its
// bytes UTF-8.
std::optional<ColumnError> check_text_column(ColumnType type, std::string_view bytes);

}  // namespace vantro::common
