#pragma once

#include <string>

namespace vantro::common {

// A text that is not a value of the named kind (an identifier type, or "CostSource").
struct IdParseError {
  std::string kind;   // the type's own name, never taken from the input
  std::string value;  // the input exactly as received

  friend bool operator==(const IdParseError&, const IdParseError&) = default;

  // "malformed <kind>: <value quoted and escaped>"
  std::string message() const;
  // The record name and its fields in order, for diagnostics.
  std::string debug_string() const;
};

}  // namespace vantro::common
