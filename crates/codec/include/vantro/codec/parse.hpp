#pragma once
// JSON text into a value tree, without the record readers: parse_json gives a JsonDocument, buffer_json a
// BufferedValue. A failure carries the reader's text and " at line L column C".

#include <string_view>
#include <utility>
#include <version>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace vantro::codec {

bool parse_json(std::string_view text, JsonDocument& out, RecordReadError& error);
bool buffer_json(std::string_view text, BufferedValue& out, RecordReadError& error);

#if defined(__cpp_lib_expected)

[[nodiscard]] inline std::expected<JsonDocument, RecordReadError> parse_json(std::string_view text) {
  JsonDocument doc;
  RecordReadError error;
  if (parse_json(text, doc, error)) return doc;
  return std::unexpected(std::move(error));
}

[[nodiscard]] inline std::expected<BufferedValue, RecordReadError> buffer_json(std::string_view text) {
  BufferedValue value;
  RecordReadError error;
  if (buffer_json(text, value, error)) return value;
  return std::unexpected(std::move(error));
}

#endif

}  // namespace vantro::codec
