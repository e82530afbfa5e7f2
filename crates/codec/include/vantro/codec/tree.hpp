#pragma once
// Uniform access to the two value trees (BufferedValue, JsonDocument) for the generic readers,
// and the reading context that carries the input's dialect and the first error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"

namespace vantro::codec {

// Where a tree came from; it decides the few rules that differ between inputs.
enum class Dialect : uint8_t {
  Buffered,  // copied from JSON (or built by the program): integer union tags, {} as a unit value
  Document,  // a parsed JsonDocument: string tags only, "fewer elements in array"
  Yaml,      // from the YAML reader: null told as "unit value", tags by scalar text, positions
};

class TreeContext {
 public:
  explicit TreeContext(Dialect d) : dialect(d) {}
  Dialect dialect;
  RecordReadError error;

  bool fail(const BufferedValue& at, std::string text) {
    error = RecordReadError(std::move(text));
    if (dialect == Dialect::Yaml && at.line() != 0) error.set_position(at.line(), at.column());
    return false;
  }
  bool fail(const JsonDocument&, std::string text) {
    error = RecordReadError(std::move(text));
    return false;
  }
};

// Found-value texts of a tree node.
std::string found(const BufferedValue& v, Dialect d);
std::string found(const JsonDocument& v);
inline std::string found(const BufferedValue& v, const TreeContext& c) { return found(v, c.dialect); }
inline std::string found(const JsonDocument& v, const TreeContext&) { return found(v); }

// JsonDocument from any tree value ("any JSON" fields).
bool to_document(const BufferedValue& v, JsonDocument& out, TreeContext& c);

namespace tree {

using BK = BufferedValue::Kind;

inline bool is_null(const BufferedValue& v) { return v.kind() == BK::Unit; }
inline bool is_null(const JsonDocument& v) { return v.is_null(); }
inline bool is_none(const BufferedValue& v) { return v.kind() == BK::Unit || v.kind() == BK::None; }
inline bool is_none(const JsonDocument& v) { return v.is_null(); }
inline bool is_map(const BufferedValue& v) { return v.kind() == BK::Map; }
inline bool is_map(const JsonDocument& v) { return v.is_object(); }
inline bool is_seq(const BufferedValue& v) { return v.kind() == BK::Seq; }
inline bool is_seq(const JsonDocument& v) { return v.is_array(); }
// A YAML key with nothing after it: read as an empty map or record where those are expected.
inline bool is_empty_scalar(const BufferedValue& v) { return v.yaml_empty(); }
inline bool is_empty_scalar(const JsonDocument&) { return false; }

inline std::size_t seq_size(const BufferedValue& v) { return v.items().size(); }
inline std::size_t seq_size(const JsonDocument& v) { return v.as_array().size(); }
inline const BufferedValue& seq_at(const BufferedValue& v, std::size_t i) { return v.items()[i]; }
inline const JsonDocument& seq_at(const JsonDocument& v, std::size_t i) { return v.as_array()[i]; }

inline std::size_t map_size(const BufferedValue& v) { return v.map_size(); }
inline std::size_t map_size(const JsonDocument& v) { return v.as_object().size(); }
inline const BufferedValue& map_value(const BufferedValue& v, std::size_t i) { return v.map_value(i); }
inline const JsonDocument& map_value(const JsonDocument& v, std::size_t i) { return v.as_object()[i].second; }

// The text of a string (or byte) node; nothing for other kinds.
inline std::optional<std::string_view> text_of(const BufferedValue& v) {
  if (v.kind() == BK::String || v.kind() == BK::Bytes) return std::string_view(v.text());
  return std::nullopt;
}
inline std::optional<std::string_view> text_of(const JsonDocument& v) {
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

}  // namespace tree
}  // namespace vantro::codec
