#pragma once
// Reading YAML documents into the same values and declared records as JSON. One document per text;
// YAML 1.2 core scalars (true/false only as booleans; 0x, 0o and 0b integers); anchors and aliases
// followed within a bound; nesting limited to 128 levels. Null is told as "unit value" in errors,
// and errors carry the " at line L column C" of the offending node.

#include <string_view>
#include <version>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/codec/record_codec.hpp"

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace vantro::codec {

// The document as a BufferedValue (maps keep repeated keys; scalars keep their text and place).
// An empty document is an empty plain scalar, which reads as an empty record or map.
bool parse_yaml(std::string_view text, BufferedValue& out, RecordReadError& error);

template <class T>
bool read_yaml(std::string_view text, T& out, RecordReadError& error) {
  BufferedValue value;
  if (!parse_yaml(text, value, error)) return false;
  TreeContext c(Dialect::Yaml);
  if (Codec<T>::read(value, out, c)) return true;
  error = std::move(c.error);
  return false;
}

#if defined(__cpp_lib_expected)

[[nodiscard]] inline std::expected<BufferedValue, RecordReadError> parse_yaml(std::string_view text) {
  BufferedValue value;
  RecordReadError error;
  if (parse_yaml(text, value, error)) return value;
  return std::unexpected(std::move(error));
}

template <class T>
[[nodiscard]] std::expected<T, RecordReadError> read_yaml(std::string_view text) {
  T out{};
  RecordReadError error;
  if (read_yaml(text, out, error)) return out;
  return std::unexpected(std::move(error));
}

#endif

}  // namespace vantro::codec
