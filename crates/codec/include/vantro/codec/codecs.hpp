#pragma once
// Value codecs: one Codec<T> per value type, each reading from JSON text, from a value tree
// (BufferedValue or JsonDocument) and writing JSON text. Declared records, unions and unit
// enumerations get theirs from their descriptors (record_codec.hpp).

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/fwd.hpp"
#include "vantro/codec/messages.hpp"
#include "vantro/codec/text_reader.hpp"
#include "vantro/codec/tree.hpp"
#include "vantro/codec/writer.hpp"

namespace vantro::codec {

namespace detail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

template <class T>
bool fit_unsigned(uint64_t u, T& out) {
  if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(u);
  return true;
}

template <class T>
bool fit_signed(int64_t i, T& out) {
  if constexpr (std::is_unsigned_v<T>) {
    if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
  } else {
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return false;
    }
  }
  out = static_cast<T>(i);
  return true;
}

// The text of an array form with more elements than it takes (a tree's: text stops at the last one).
inline std::string extra_elements(const DialectRules& rules, std::size_t size, std::size_t takes) {
  if (rules.extra == ExtraElements::FewerInArray) return msg::invalid_length(size, "fewer elements in array");
  return msg::invalid_length(size, msg::elements_in_sequence(takes));
}

// Reads a number at the cursor (after whitespace) or describes what stands there instead.
inline bool text_number(TextReader& r, Number& n, std::string_view expected) {
  int c = r.skip_ws();
  if (c == -1) return r.peek_fail(msg::kEofValue);
  if (c == '-') {
    r.eat();
    return r.parse_number(n, false);
  }
  if (c >= '0' && c <= '9') return r.parse_number(n, true);
  r.peek_invalid_type(expected);
  r.fix_position();
  return false;
}

// Reads the JSON literal null if it stands at the cursor; `is_null` tells whether it did.
inline bool text_null(TextReader& r, bool& is_null) {
  int c = r.skip_ws();
  if (c == -1) return r.peek_fail(msg::kEofValue);
  is_null = c == 'n';
  if (!is_null) return true;
  r.eat();
  return r.ident("ull");
}

// A sequence from text, compiled once for every element type (record_walk.cpp): `element` reads the next
// element into `out`. Anything but a sequence fails "a sequence".
bool read_text_seq(TextReader& r, void* out, bool (*element)(TextReader& r, void* out));
// The same from a tree: `reserve` is handed the number of elements before the first is read.
bool read_tree_seq(const BufferedValue& n, void* out, TreeContext& c, void (*reserve)(void* out, std::size_t size),
                   bool (*element)(const BufferedValue& n, void* out, TreeContext& c));
bool read_tree_seq(const JsonDocument& n, void* out, TreeContext& c, void (*reserve)(void* out, std::size_t size),
                   bool (*element)(const JsonDocument& n, void* out, TreeContext& c));

}  // namespace detail

// ---- booleans --------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(TextReader& r, bool& v) {
    int c = r.skip_ws();
    if (c == 't' || c == 'f') {
      r.eat();
      v = c == 't';
      if (!r.ident(v ? "rue" : "alse")) return false;
      return true;
    }
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type("a boolean");
    r.fix_position();
    return false;
  }
  static bool read(const BufferedValue& n, bool& v, TreeContext& c) {
    if (n.kind() != BufferedValue::Kind::Bool) return c.fail(n, msg::invalid_type(found(n, c), "a boolean"));
    v = n.as_bool();
    return true;
  }
  static bool read(const JsonDocument& n, bool& v, TreeContext& c) {
    if (!n.is_bool()) return c.fail(n, msg::invalid_type(found(n), "a boolean"));
    v = n.as_bool();
    return true;
  }
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
  static bool empty(bool v) { return !v; }
};

// ---- integers --------------------------------------------------------------------------------

template <detail::Integer T>
struct Codec<T> {
  static bool read(TextReader& r, T& v, std::string_view name = detail::int_name<T>()) {
    Number n;
    if (!detail::text_number(r, n, name)) return false;
    bool ok = true;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        if (!detail::fit_unsigned(n.u, v)) ok = r.fail_plain(msg::invalid_value(msg::found_unsigned(n.u), name));
        break;
      case Number::Kind::Signed:
        if (!detail::fit_signed(n.i, v)) ok = r.fail_plain(msg::invalid_value(msg::found_signed(n.i), name));
        break;
      case Number::Kind::Float: ok = r.fail_plain(msg::invalid_type(msg::found_float(n.f), name)); break;
    }
    if (!ok) r.fix_position();
    return ok;
  }
  static bool read(const BufferedValue& n, T& v, TreeContext& c, std::string_view name = detail::int_name<T>()) {
    if (n.is_unsigned()) {
      if (detail::fit_unsigned(n.as_unsigned(), v)) return true;
      return c.fail(n, msg::invalid_value(found(n, c), name));
    }
    if (n.is_signed()) {
      if (detail::fit_signed(n.as_signed(), v)) return true;
      return c.fail(n, msg::invalid_value(found(n, c), name));
    }
    return c.fail(n, msg::invalid_type(found(n, c), name));
  }
  static bool read(const JsonDocument& n, T& v, TreeContext& c, std::string_view name = detail::int_name<T>()) {
    if (n.is_unsigned()) {
      if (detail::fit_unsigned(n.as_unsigned(), v)) return true;
      return c.fail(n, msg::invalid_value(found(n), name));
    }
    if (n.is_signed()) {
      if (detail::fit_signed(n.as_signed(), v)) return true;
      return c.fail(n, msg::invalid_value(found(n), name));
    }
    return c.fail(n, msg::invalid_type(found(n), name));
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_unsigned_v<T>) {
      w.unsigned_int(v);
    } else {
      w.signed_int(v);
    }
  }
  static bool empty(T v) { return v == 0; }
};

// ---- floating point --------------------------------------------------------------------------

template <std::floating_point T>
struct Codec<T> {
  static constexpr std::string_view name = sizeof(T) == 4 ? "f32" : "f64";
  static bool read(TextReader& r, T& v) {
    Number n;
    if (!detail::text_number(r, n, name)) return false;
    switch (n.kind) {
      case Number::Kind::Unsigned: v = static_cast<T>(n.u); break;
      case Number::Kind::Signed: v = static_cast<T>(n.i); break;
      case Number::Kind::Float: v = static_cast<T>(n.f); break;
    }
    return true;
  }
  static bool read(const BufferedValue& n, T& v, TreeContext& c) {
    if (n.is_unsigned()) {
      v = static_cast<T>(n.as_unsigned());
    } else if (n.is_signed()) {
      v = static_cast<T>(n.as_signed());
    } else if (n.is_float()) {
      v = static_cast<T>(n.as_float());
    } else {
      return c.fail(n, msg::invalid_type(found(n, c), name));
    }
    return true;
  }
  static bool read(const JsonDocument& n, T& v, TreeContext& c) {
    if (!n.is_number()) return c.fail(n, msg::invalid_type(found(n), name));
    v = static_cast<T>(n.as_double());
    return true;
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (sizeof(T) == 4) {
      w.number_f32(v);
    } else {
      w.number(static_cast<double>(v));
    }
  }
  static bool empty(T v) { return v == 0; }
};

// ---- strings ---------------------------------------------------------------------------------

bool valid_utf8(std::string_view s);

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& v) {
    int c = r.skip_ws();
    if (c == '"') {
      r.eat();
      return r.read_string_value(v);
    }
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type("a string");
    r.fix_position();
    return false;
  }
  static bool read(const BufferedValue& n, std::string& v, TreeContext& c) {
    // In YAML every scalar is text as written: `2024`, `true`, `1.50`, `~` and an empty value too.
    if (n.kind() == BufferedValue::Kind::String || (c.rules().scalars_as_text && n.yaml_scalar())) {
      v = n.text();
      return true;
    }
    if (n.kind() == BufferedValue::Kind::Bytes) {
      if (!valid_utf8(n.text())) return c.fail(n, msg::invalid_value("byte array", "a string"));
      v = n.text();
      return true;
    }
    return c.fail(n, msg::invalid_type(found(n, c), "a string"));
  }
  static bool read(const JsonDocument& n, std::string& v, TreeContext& c) {
    if (!n.is_string()) return c.fail(n, msg::invalid_type(found(n), "a string"));
    v = n.as_string();
    return true;
  }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

// ---- optional values -------------------------------------------------------------------------

template <class X>
struct Codec<std::optional<X>> {
  static bool read(TextReader& r, std::optional<X>& v) {
    bool is_null = false;
    if (!detail::text_null(r, is_null)) return false;
    if (is_null) {
      v.reset();
      return true;
    }
    return Codec<X>::read(r, v.emplace());
  }
  template <class N>
  static bool read(const N& n, std::optional<X>& v, TreeContext& c) {
    if (tree::is_none(n)) {
      v.reset();
      return true;
    }
    if constexpr (std::is_same_v<N, BufferedValue>) {
      if (n.kind() == BufferedValue::Kind::Some) return Codec<X>::read(n.items()[0], v.emplace(), c);
    }
    return Codec<X>::read(n, v.emplace(), c);
  }
  static void write(JsonWriter& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool empty(const std::optional<X>& v) { return !v.has_value(); }
};

// ---- lists -----------------------------------------------------------------------------------

template <class X>
struct Codec<std::vector<X>> {
  static bool read(TextReader& r, std::vector<X>& v) {
    return detail::read_text_seq(r, &v, [](TextReader& t, void* out) {
      return Codec<X>::read(t, static_cast<std::vector<X>*>(out)->emplace_back());
    });
  }
  template <class N>
  static bool read(const N& n, std::vector<X>& v, TreeContext& c) {
    return detail::read_tree_seq(
        n, &v, c, [](void* out, std::size_t size) { static_cast<std::vector<X>*>(out)->reserve(size); },
        [](const N& e, void* out, TreeContext& t) {
          return Codec<X>::read(e, static_cast<std::vector<X>*>(out)->emplace_back(), t);
        });
  }
  static void write(JsonWriter& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<X>::write(w, e);
    w.end_array();
  }
  static bool empty(const std::vector<X>& v) { return v.empty(); }
};

// ---- string-keyed maps (sorted by key bytes; a repeated key keeps the later value, except in YAML,
// which forbids it: there the earlier entry would vanish without a word) ----------------------

template <class X>
struct Codec<std::map<std::string, X>> {
  using Map = std::map<std::string, X>;
  static bool read(TextReader& r, Map& v) {
    int c = r.skip_ws();
    if (c == '{') {
      if (!r.enter()) return false;
      r.eat();
      bool first = true;
      bool ok = true;
      for (;;) {
        std::string_view key;
        TextReader::Next n = r.next_key(first, key);
        if (n == TextReader::Next::End) break;
        if (n == TextReader::Next::Error) {
          ok = false;
          break;
        }
        std::string k(key);
        X value{};
        if (!r.object_colon() || !Codec<X>::read(r, value)) {
          ok = false;
          break;
        }
        v.insert_or_assign(std::move(k), std::move(value));
      }
      r.leave();
      if (!ok) {
        r.end_map_after_failure();
        r.fix_position();
        return false;
      }
      return r.end_map();
    }
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type("a map");
    r.fix_position();
    return false;
  }
  static bool read(const BufferedValue& n, Map& v, TreeContext& c) {
    if (tree::is_empty_scalar(n)) return true;
    if (!tree::is_map(n)) return c.fail(n, msg::invalid_type(found(n, c), "a map"));
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    std::set<std::string_view> yaml_keys;
    for (std::size_t i = 0; i < n.map_size(); ++i) {
      const BufferedValue& k = n.map_key(i);
      std::string key;
      if (c.rules().scalars_as_text && k.yaml_scalar()) {
        key = k.text();
      } else if (!Codec<std::string>::read(k, key, c)) {
        return false;
      }
      if (k.yaml_scalar() && !yaml_keys.insert(k.text()).second) return c.fail(k, msg::duplicate_entry(key));
      X value{};
      if (!Codec<X>::read(n.map_value(i), value, c)) return false;
      v.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
  }
  static bool read(const JsonDocument& n, Map& v, TreeContext& c) {
    if (!n.is_object()) return c.fail(n, msg::invalid_type(found(n), "a map"));
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    for (const auto& m : n.as_object()) {
      X value{};
      if (!Codec<X>::read(m.second, value, c)) return false;
      v.insert_or_assign(m.first.str(), std::move(value));
    }
    return true;
  }
  static void write(JsonWriter& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
  static bool empty(const Map& v) { return v.empty(); }
};

// ---- pairs (a tuple of two, written as a two-element array) ----------------------------------

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view expecting = "a tuple of size 2";
  static bool read(TextReader& r, std::pair<A, B>& v) {
    int c = r.skip_ws();
    if (c == '[') {
      if (!r.enter()) return false;
      r.eat();
      bool first = true;
      bool ok = read_elements(r, v, first);
      r.leave();
      if (!ok) {
        r.end_seq_after_failure();
        r.fix_position();
        return false;
      }
      return r.end_seq();
    }
    if (c == -1) return r.peek_fail(msg::kEofValue);
    r.peek_invalid_type(expecting);
    r.fix_position();
    return false;
  }
  template <class N>
  static bool read(const N& n, std::pair<A, B>& v, TreeContext& c) {
    if (!tree::is_seq(n)) return c.fail(n, msg::invalid_type(found(n, c), expecting));
    if (!c.enter(n)) return false;
    TreeLevel level(c);
    std::size_t size = tree::seq_size(n);
    if (size < 2) return c.fail(n, msg::invalid_length(size, expecting));
    if (!Codec<A>::read(tree::seq_at(n, 0), v.first, c) || !Codec<B>::read(tree::seq_at(n, 1), v.second, c)) {
      return false;
    }
    if (size > 2) return c.fail(n, detail::extra_elements(c.rules(), size, 2));
    return true;
  }
  static void write(JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
  static bool empty(const std::pair<A, B>&) { return false; }

 private:
  static bool read_elements(TextReader& r, std::pair<A, B>& v, bool& first) {
    TextReader::Next n = r.next_element(first);
    if (n == TextReader::Next::Error) return false;
    if (n == TextReader::Next::End) return r.fail_plain(msg::invalid_length(0, expecting));
    if (!Codec<A>::read(r, v.first)) return false;
    n = r.next_element(first);
    if (n == TextReader::Next::Error) return false;
    if (n == TextReader::Next::End) return r.fail_plain(msg::invalid_length(1, expecting));
    return Codec<B>::read(r, v.second);
  }
};

// ---- values held as text (identifiers and the like) ----
// A type written as a JSON string and parsed from one gets its codec in one line:
//   template <> struct vantro::codec::Codec<SessionId> : vantro::codec::TextCodec<SessionId, &parse, &print> {};
// with `bool parse(std::string_view, SessionId&, std::string& error)` (error: the failure text, such as
// "malformed SessionId: abc") and `std::string print(const SessionId&)`.

template <class T, auto Parse, auto Print>
struct TextCodec {
  static bool read(TextReader& r, T& v) {
    std::string text;
    if (!Codec<std::string>::read(r, text)) return false;
    std::string error;
    if (Parse(std::string_view(text), v, error)) return true;
    r.fail_plain(std::move(error));
    r.fix_position();
    return false;
  }
  template <class N>
  static bool read(const N& n, T& v, TreeContext& c) {
    std::string text;
    if (!Codec<std::string>::read(n, text, c)) return false;
    std::string error;
    if (Parse(std::string_view(text), v, error)) return true;
    return c.fail(n, std::move(error));
  }
  static void write(JsonWriter& w, const T& v) { w.string(Print(v)); }
  static bool empty(const T&) { return false; }
};

// ---- any JSON value --------------------------------------------------------------------------

template <>
struct Codec<JsonDocument> {
  static bool read(TextReader& r, JsonDocument& v) { return r.parse_document(v); }
  static bool read(const BufferedValue& n, JsonDocument& v, TreeContext& c) { return to_document(n, v, c); }
  static bool read(const JsonDocument& n, JsonDocument& v, TreeContext&) {
    v = n;
    return true;
  }
  static void write(JsonWriter& w, const JsonDocument& v) { w.document(v); }
  static bool empty(const JsonDocument& v) { return v.is_null(); }
};

}  // namespace vantro::codec
