#pragma once
// Uniform access to the two value trees (BufferedValue, JsonDocument) for the generic readers,
// and the reading context that carries the input's dialect, the nesting budget and the first error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/dialect.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/codec/limits.hpp"
#include "vantro/codec/messages.hpp"

namespace vantro::codec {

// The reading context of a tree: the input's dialect, the nesting budget and the first error.
// Trees from outside input were built under the same budget; one built in code may be deeper, and
// is refused instead of read with unbounded recursion.
class TreeContext {
 public:
  explicit TreeContext(Dialect d, int depth = kMaxJsonDepth) : dialect(d), depth_(depth) {}
  Dialect dialect;
  RecordReadError error;

  const DialectRules& rules() const { return codec::rules(dialect); }

  bool fail(const BufferedValue& at, std::string text) {
    error = RecordReadError(std::move(text));
    if (rules().positions && at.line() != 0) error.set_position(at.line(), at.column());
    return false;
  }
  bool fail(const JsonDocument&, std::string text) {
    error = RecordReadError(std::move(text));
    return false;
  }

  // Around the reading of a sequence or map node.
  template <class N>
  bool enter(const N& at) {
    if (--depth_ == 0) return fail(at, std::string(msg::kRecursionLimit));
    return true;
  }
  void leave() { ++depth_; }
  int remaining() const { return depth_; }

 private:
  int depth_;
};

// Leaves the level entered when it goes out of scope.
class TreeLevel {
 public:
  explicit TreeLevel(TreeContext& c) : c_(c) {}
  TreeLevel(const TreeLevel&) = delete;
  TreeLevel& operator=(const TreeLevel&) = delete;
  ~TreeLevel() { c_.leave(); }

 private:
  TreeContext& c_;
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
