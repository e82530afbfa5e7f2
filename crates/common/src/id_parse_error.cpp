#include "vantro/common/id_parse_error.hpp"

#include "vantro/common/escape.hpp"

namespace vantro::common {

std::string IdParseError::message() const { return "malformed " + kind + ": " + quote_escaped(value); }

std::string IdParseError::debug_string() const {
  return "IdParseError { kind: " + quote_escaped(kind) + ", value: " + quote_escaped(value) + " }";
}

}  // namespace vantro::common
