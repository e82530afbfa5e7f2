#pragma once
// The inputs a record is read from, and the few rules in which they differ. The readers consult this table
// instead of asking which input they have, so a rule lives in one place.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantro::codec {

enum class Dialect : uint8_t {
  Text,       // JSON text read straight (TextReader)
  Buffered,   // copied from JSON (or built by the program)
  Document,   // a parsed JsonDocument
  Yaml,       // from the YAML reader
  Arguments,  // a parsed document of a command's arguments: a document's rules; a union's tag is a name,
              // but the union's body is buffered, so a variant nested in it may be named by its position
};

// What a record's or pair's array form does with elements past its own.
enum class ExtraElements : uint8_t {
  TrailingCharacters,  // the reader stops at the last element: "trailing characters"
  InSequence,          // "invalid length N, expected M elements in sequence"
  FewerInArray,        // "invalid length N, expected fewer elements in array"
};

// What a unit enumeration given neither a string nor a map says.
enum class UnitEnumOther : uint8_t {
  ExpectedValue,           // "expected value"
  InvalidTypeStringOrMap,  // "invalid type: <found>, expected string or map"
};

struct DialectRules {
  bool positions;           // errors end with " at line L column C" (text: byte columns; YAML: node marks)
  bool integer_tags;        // an unsigned integer selects a variant by index
  bool integer_keys;        // an unsigned integer map key selects a record's field by index
  bool empty_map_is_unit;   // {} stands for a unit value
  bool scalars_as_text;     // any scalar reads as a string or map key; tags by the scalar's text
  bool positional_records;  // records may come as arrays of their fields
  std::string_view null_found;
  ExtraElements extra;
  UnitEnumOther unit_enum_other;
};

inline constexpr DialectRules kRules[] = {
    // Text
    {true, false, false, false, false, true, "null", ExtraElements::TrailingCharacters, UnitEnumOther::ExpectedValue},
    // Buffered
    {false, true, true, true, false, true, "null", ExtraElements::InSequence, UnitEnumOther::InvalidTypeStringOrMap},
    // Document
    {false, false, false, false, false, true, "null", ExtraElements::FewerInArray,
     UnitEnumOther::InvalidTypeStringOrMap},
    // Yaml
    {true, false, true, true, true, false, "unit value", ExtraElements::InSequence,
     UnitEnumOther::InvalidTypeStringOrMap},
    // Arguments
    {false, false, false, false, false, true, "null", ExtraElements::FewerInArray,
     UnitEnumOther::InvalidTypeStringOrMap},
};

constexpr const DialectRules& rules(Dialect d) { return kRules[static_cast<std::size_t>(d)]; }

}  // namespace vantro::codec
