#include "vantro/common/column.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Null: return "Null";
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
  }
  return "?";
}

}  // namespace

std::string ColumnError::message() const {
  switch (kind) {
    case Kind::Utf8: return "invalid utf-8 in text value at byte " + std::to_string(utf8_valid_up_to);
    case Kind::Parse: return parse ? parse->message() : std::string("conversion failed");
    case Kind::InvalidType: return std::string("Invalid column type ") + type_name(found);
  }
  return {};
}

std::optional<ColumnError> check_text_column(ColumnType type, std::string_view bytes) {
  if (type != ColumnType::Text) return ColumnError{ColumnError::Kind::InvalidType, type, std::nullopt, 0};
  if (auto bad = first_invalid_utf8(bytes)) return ColumnError{ColumnError::Kind::Utf8, type, std::nullopt, *bad};
  return std::nullopt;
}

}  // namespace vantro::common
