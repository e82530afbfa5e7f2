#pragma once
// A declared record as a table: its fields' keys, rules and value operations. The walks over a record's
// entries and its writer take the table and are compiled once, in the codec library, instead of once per
// record and per form in every source that compiles a codec.

#include <cstddef>
#include <string>
#include <string_view>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/fwd.hpp"
#include "vantro/codec/wire_name.hpp"

namespace vantro::codec::detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The expecting text of a record: "struct X" or "struct variant U::V".
struct Expect {
  std::string_view lead;
  std::string_view owner;
  std::string_view name;
  std::string text() const;
};

// One field: its rules and its operations, each handed the whole record and the field.
struct FieldOps {
  WireName key;
  Presence presence;
  bool strings_only;
  std::string_view int_name;  // empty: the integer type's own
  bool (*text)(TextReader& r, void* record, const FieldOps& f);
  bool (*buffered)(const BufferedValue& n, void* record, const FieldOps& f, TreeContext& c);
  bool (*document)(const JsonDocument& n, void* record, const FieldOps& f, TreeContext& c);
  void (*write)(JsonWriter& w, const void* record);  // key and value, or nothing when the field is left out
  void (*reset)(void* record);                       // a std::optional member's; nullptr for other types
  std::string_view old_key = {};                     // a former key the object form still takes
  bool buffered_value = false;                       // from a document: read as a buffered value
};

struct RecordTable {
  std::string_view name;
  const FieldOps* fields;
  const std::string_view* keys;
  std::size_t size;
  std::size_t positional;  // the leading fields that the array form holds
  bool refuse_unknown;
  bool objects_only;
  JsonDocument* (*unknown_into)(void* record);  // nullptr unless the record keeps unknown keys
  bool has_old_keys = false;                    // some field also takes a former key
};

// `first`: no member read yet; `reserved`: a key that belongs to the enclosing union (its tag), refused.
bool read_record_map(TextReader& r, void* out, const RecordTable& t, bool first, std::string_view reserved);
bool read_record_text(TextReader& r, void* out, const RecordTable& t, const Expect& ex);
// `skip` is a map entry that is not the record's (a union's tag); `offset` the elements before the
// record's own in a sequence (the tag).
bool read_record_tree(const BufferedValue& n, void* out, TreeContext& c, const RecordTable& t, const Expect& ex,
                      std::size_t skip, std::size_t offset);
bool read_record_tree(const JsonDocument& n, void* out, TreeContext& c, const RecordTable& t, const Expect& ex,
                      std::size_t skip, std::size_t offset);
// The fields, then the kept unknown keys, without the braces.
void write_record_fields(JsonWriter& w, const void* v, const RecordTable& t);

}  // namespace vantro::codec::detail
