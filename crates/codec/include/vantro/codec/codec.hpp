#pragma once
// vantro::codec — the one JSON/YAML record layer of the system.
//
// ## Declaring a record
// A record is a plain struct; its member initialisers are the defaults. Declare it once, next to
// the struct, with a constexpr `describe` in the struct's own namespace:
//
//   struct LogConfig {
//     std::string level = "info";
//     bool to_file = true;
//   };
//   constexpr auto describe(codec::tag_t<LogConfig>) {
//     using namespace codec;
//     return record<LogConfig>("LogConfig",                  // name used in "struct LogConfig"
//                              defaulted("level", &LogConfig::level),
//                              defaulted("to_file", &LogConfig::to_file))
//         .refuse_unknown_keys();                            // only for records that refuse them
//   }
//
// Fields are listed in declaration order (the key order written, and the array form's order).
// Presence rules:
//   required(key, &T::m)       absent: "missing field `key`"; always written
//   nullable(key, &T::m)       std::optional; absent or null: none; written as null when none;
//                              the array form still needs its element (null for none)
//   defaulted(key, &T::m)      absent or missing from the end of the array: the member's default;
//                              always written (a std::optional member is written as null)
//   omissible(key, &T::m)      optional and omissible: absent, null (std::optional) or cut off the
//                              array's end keeps the default; the writer leaves the key out when the value is
//                              none / false / 0 / "" / an empty list or map
//   .omit_when_empty()         the writer rule alone, on any field
//   .omit_when_default()       the writer leaves the key out while the member holds the value it has
//                              in a default-constructed record (say, an enumeration's usual value)
//   .width_name("usize")       the integer width named in error texts, when not the type's own
//   .also_read_as("old")       the object form also takes the key under a former name (never written)
//   .read_buffered()           from a document, the value is read as a buffered copy (its unions' tags
//                              may then be positions)
// Record rules (on the record's declaration):
//   .refuse_unknown_keys()     a key that names no field fails "unknown field"
//   .keep_unknown_keys(&T::m)  such keys and their values are kept in a JsonDocument object member (a
//                              repeated one keeps its last value) and written after the fields
//   .only_objects()            the array form is refused ("invalid type: sequence, expected struct T")
// Value types: bool, integers (u8..u64, i8..i64), float/double, std::string, std::optional<X>,
// std::vector<X>, std::map<std::string, X> (sorted keys), std::pair<A, B> (two-element array),
// JsonDocument (any JSON), Timestamp (RFC 3339 text), and any declared record, union or enum.
//
// ## Declaring a union
// A union derives from std::variant of its variant types; each variant type is declared too:
//
//   struct Calendar { QuotaPeriod period; std::string timezone = "UTC"; };
//   constexpr auto describe(codec::tag_t<Calendar>) {   // record name = declared variant name
//     return codec::record<Calendar>("Calendar", codec::required("period", &Calendar::period),
//                                    codec::defaulted("timezone", &Calendar::timezone));
//   }
//   struct Rolling { uint32_t hours = 0; };                // described likewise
//   struct Never {};                                       // a unit variant needs no description
//   struct QuotaWindow : std::variant<Calendar, Rolling> { using variant::variant; };
//   constexpr auto describe(codec::tag_t<QuotaWindow>) {
//     return codec::internally_tagged<QuotaWindow>("QuotaWindow", "kind",
//         codec::variant<Calendar>("calendar"),            // fields beside the tag; texts
//         codec::variant<Rolling>("rolling"));             //   "struct variant QuotaWindow::Rolling"
//   }
// Variant shapes: variant<V>(wire) struct variant; wrapped<V>(wire) a record read with its own
// texts ("struct V"); unit<V>(wire) no data; newtype<V>(wire, &V::value) one value (externally
// and adjacently tagged unions only). Other taggings:
//   externally_tagged<U>("TurnStatus", unit<Completed>("completed"),
//                        newtype<Incomplete>("incomplete", &Incomplete::reason))
//       -> "completed" or {"incomplete":"refusal"}
//   adjacently_tagged<U>("FieldValue", "kind", "value", newtype<Text>("text", &Text::value), ...)
//       -> {"kind":"text","value":"..."}
// Variant order is declaration order: it fixes the variant index and the "expected" lists.
//
// ## Declaring a unit enumeration
//   enum class NoticeLevel { Info, Warn };
//   constexpr auto describe(codec::tag_t<NoticeLevel>) {
//     return codec::unit_enum<NoticeLevel>("NoticeLevel", "info", "warn");
//   }
// Written as its name; read from the name, or from {"name": null}. name_of(v) gives the name.
//
// ## Reading (each returns std::expected<T, RecordReadError>)
//   read_json<T>(text)           straight from JSON text (a reply body); errors end with
//                                " at line L column C" (RecordReadError::message()); text() alone
//   read_document<T>(doc)        from a JsonDocument the caller holds (Dialect::Arguments: a command's
//                                arguments, where a variant nested in a union may be named by its position)
//   read_buffered<T>(value)      from a BufferedValue
//   read_yaml<T>(text)           from a YAML document (null is told as "unit value"; errors carry
//                                the position of the offending node)
//   parse_json(text)             JSON text -> JsonDocument;  buffer_json(text) -> BufferedValue
//   parse_yaml(text)             YAML text -> BufferedValue
// Lists and optional replies: read_json<std::vector<T>>(body), read_json<std::optional<T>>(body).
//
// ## Writing
//   write_json(value) -> compact text; write_json(out, value) appends; write_json_pretty(value)
//   to_json(doc) / to_json_pretty(doc) for documents; to_document(value) builds a JsonDocument
//   (try_to_document(value) where the value may be too deep to convert).
// Writing never fails. Floats are written shortest (1.0, 0.1, 1e21); NaN and infinities as null.
//
// ## Which header
// This header brings every reader and writer; include it only in the sources that read or write. A
// header that declares records includes describe.hpp (and document.hpp, error.hpp or timestamp.hpp for
// the types its records hold); fwd.hpp names the types for signatures; parse.hpp holds parse_json and
// buffer_json; writer.hpp holds to_json of a document. Records that many sources read or write are named
// with VANTRO_CODEC_DECLARE in their header and compiled once by their component (declared_codec.hpp).

#include <string>
#include <string_view>
#include <version>

#include "vantro/codec/buffered.hpp"
#include "vantro/codec/codecs.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/codec/record_codec.hpp"
#include "vantro/codec/timestamp.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/codec/yaml.hpp"

#if defined(__cpp_lib_expected)
#include <expected>
#endif

namespace vantro::codec {

// ---- forms without std::expected (also usable where <expected> is unavailable) ----

template <class T>
bool read_json(std::string_view text, T& out, RecordReadError& error) {
  TextReader r(text);
  if (Codec<T>::read(r, out) && r.finish()) return true;
  error = r.take_error();
  return false;
}

template <class T>
bool read_tree(const BufferedValue& value, T& out, RecordReadError& error, Dialect dialect = Dialect::Buffered) {
  TreeContext c(dialect);
  if (Codec<T>::read(value, out, c)) return true;
  error = std::move(c.error);
  return false;
}

template <class T>
bool read_tree(const JsonDocument& value, T& out, RecordReadError& error, Dialect dialect = Dialect::Document) {
  TreeContext c(dialect);
  if (Codec<T>::read(value, out, c)) return true;
  error = std::move(c.error);
  return false;
}

template <class T>
void write_json(std::string& out, const T& value) {
  JsonWriter w(out);
  Codec<T>::write(w, value);
}

template <class T>
std::string write_json(const T& value) {
  std::string out;
  out.reserve(128);
  write_json(out, value);
  return out;
}

template <class T>
std::string write_json_pretty(const T& value) {
  std::string out;
  JsonWriter w(out, true);
  Codec<T>::write(w, value);
  return out;
}

bool parse_json_with_budget(std::string_view text, JsonDocument& out, RecordReadError& error, int depth);
[[noreturn]] void fail_to_document(const RecordReadError& error);

// The value as a tree (through its own text). A value nested deeper than kMaxOwnJsonDepth cannot be
// converted: the program stops with the reason instead of going on with a wrong tree; use
// try_to_document where a value of unbounded depth (a tree built in code) may arrive.
template <class T>
JsonDocument to_document(const T& value) {
  JsonDocument doc;
  RecordReadError error;
  if (!parse_json_with_budget(write_json(value), doc, error, kMaxOwnJsonDepth)) fail_to_document(error);
  return doc;
}

#if defined(__cpp_lib_expected)

// to_document that reports a value too deep to convert ("recursion limit exceeded ...").
template <class T>
[[nodiscard]] std::expected<JsonDocument, RecordReadError> try_to_document(const T& value) {
  JsonDocument doc;
  RecordReadError error;
  if (parse_json_with_budget(write_json(value), doc, error, kMaxOwnJsonDepth)) return doc;
  return std::unexpected(std::move(error));
}

// Read in place: a record as large as an event would otherwise be moved out, and the moved-from one freed.
template <class T>
[[nodiscard]] std::expected<T, RecordReadError> read_json(std::string_view text) {
  std::expected<T, RecordReadError> out(std::in_place);
  TextReader r(text);
  if (!Codec<T>::read(r, *out) || !r.finish()) out = std::unexpected(r.take_error());
  return out;
}

// The reader of a reply body: the same as read_json.
template <class T>
[[nodiscard]] std::expected<T, RecordReadError> read_reply(std::string_view body) {
  return read_json<T>(body);
}

template <class T>
[[nodiscard]] std::expected<T, RecordReadError> read_buffered(const BufferedValue& value) {
  T out{};
  RecordReadError error;
  if (read_tree(value, out, error)) return out;
  return std::unexpected(std::move(error));
}

template <class T>
[[nodiscard]] std::expected<T, RecordReadError> read_document(const JsonDocument& value,
                                                              Dialect dialect = Dialect::Document) {
  T out{};
  RecordReadError error;
  if (read_tree(value, out, error, dialect)) return out;
  return std::unexpected(std::move(error));
}

#endif

}  // namespace vantro::codec
