#pragma once
// Declared records as tables for the walks over text and trees and for their writer (record_table.hpp): the
// machinery of record_codec.hpp. Only the small operations of each value type are compiled where a codec is;
// those of the common types are compiled once in the codec library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantro/codec/codecs.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/record_table.hpp"

namespace vantro::codec {
namespace detail {

template <class T>
constexpr Expect record_expect() {
  return {"struct ", {}, descriptor_v<T>.name};
}

template <class T>
inline constexpr auto keys_v = descriptor_v<T>.keys();

template <class F>
using member_of = typename F::member_type;

// ---- one value type's operations ----

// An optional integer, whose width name applies to the value inside.
template <class M>
struct optional_integer : std::false_type {};
template <Integer I>
struct optional_integer<std::optional<I>> : std::true_type {
  using type = I;
};

template <class I>
std::string_view width_of(const FieldOps& f) {
  return f.int_name.empty() ? int_name<I>() : f.int_name;
}

template <class M>
bool value_text(TextReader& r, void* value, const FieldOps& f) {
  M& m = *static_cast<M*>(value);
  if constexpr (Integer<M>) {
    return Codec<M>::read(r, m, width_of<M>(f));
  } else if constexpr (optional_integer<M>::value) {
    using I = typename optional_integer<M>::type;
    bool is_null = false;
    if (!text_null(r, is_null)) return false;
    if (is_null) {
      m.reset();
      return true;
    }
    return Codec<I>::read(r, m.emplace(), width_of<I>(f));
  } else {
    return Codec<M>::read(r, m);
  }
}

template <class M, class N>
bool value_tree(const N& n, M& m, const FieldOps& f, TreeContext& c) {
  if constexpr (std::is_same_v<M, std::string> && std::is_same_v<N, BufferedValue>) {
    if (f.strings_only && n.kind() != BufferedValue::Kind::String) {
      return c.fail(n, msg::invalid_type(found(n, c), "a string"));
    }
  }
  if constexpr (Integer<M>) {
    return Codec<M>::read(n, m, c, width_of<M>(f));
  } else if constexpr (optional_integer<M>::value) {
    using I = typename optional_integer<M>::type;
    if (tree::is_none(n)) {
      m.reset();
      return true;
    }
    const N* inner = &n;
    if constexpr (std::is_same_v<N, BufferedValue>) {
      if (n.kind() == BufferedValue::Kind::Some) inner = &n.items()[0];
    }
    return Codec<I>::read(*inner, m.emplace(), c, width_of<I>(f));
  } else {
    return Codec<M>::read(n, m, c);
  }
}

template <class M>
bool value_buffered(const BufferedValue& n, void* value, const FieldOps& f, TreeContext& c) {
  return value_tree(n, *static_cast<M*>(value), f, c);
}

template <class M>
bool value_document(const JsonDocument& n, void* value, const FieldOps& f, TreeContext& c) {
  return value_tree(n, *static_cast<M*>(value), f, c);
}

template <class M>
void value_write(JsonWriter& w, const void* value) {
  Codec<M>::write(w, *static_cast<const M*>(value));
}

// ---- one record's table ----

template <class T, std::size_t I>
inline constexpr const auto& field_v = desc_at<I>(descriptor_v<T>.fields);

template <class T, std::size_t I>
using field_member_t = member_of<std::remove_cvref_t<decltype(field_v<T, I>)>>;

template <class T, std::size_t I>
bool field_text(TextReader& r, void* record, const FieldOps& f) {
  return value_text<field_member_t<T, I>>(r, &(static_cast<T*>(record)->*(field_v<T, I>.member)), f);
}

template <class T, std::size_t I>
bool field_buffered(const BufferedValue& n, void* record, const FieldOps& f, TreeContext& c) {
  return value_buffered<field_member_t<T, I>>(n, &(static_cast<T*>(record)->*(field_v<T, I>.member)), f, c);
}

template <class T, std::size_t I>
bool field_document(const JsonDocument& n, void* record, const FieldOps& f, TreeContext& c) {
  return value_document<field_member_t<T, I>>(n, &(static_cast<T*>(record)->*(field_v<T, I>.member)), f, c);
}

template <class T, std::size_t I>
void field_write(JsonWriter& w, const void* record) {
  using M = field_member_t<T, I>;
  constexpr const auto& f = field_v<T, I>;
  const T& v = *static_cast<const T*>(record);
  const M& m = v.*(f.member);
  if (f.omit_empty && Codec<M>::empty(m)) return;
  if (f.holds_default != nullptr && f.holds_default(v, f.member)) return;
  w.key(f.key);
  value_write<M>(w, &m);
}

template <class T, std::size_t I>
void field_reset(void* record) {
  (static_cast<T*>(record)->*(field_v<T, I>.member)).reset();
}

template <class T, std::size_t I>
constexpr FieldOps field_ops() {
  constexpr const auto& f = field_v<T, I>;
  void (*reset)(void*) = nullptr;
  if constexpr (is_std_optional<field_member_t<T, I>>::value) reset = &field_reset<T, I>;
  return {f.key,
          f.presence,
          f.strings_only,
          f.int_name,
          &field_text<T, I>,
          &field_buffered<T, I>,
          &field_document<T, I>,
          &field_write<T, I>,
          reset,
          f.old_key,
          f.buffered_value};
}

template <class T, std::size_t... Is>
constexpr std::array<FieldOps, sizeof...(Is)> field_ops_of(std::index_sequence<Is...>) {
  return {field_ops<T, Is>()...};
}

template <class T>
inline constexpr std::array<FieldOps, descriptor_t<T>::size> fields_v =
    field_ops_of<T>(std::make_index_sequence<descriptor_t<T>::size>{});

template <class T>
JsonDocument* unknown_at(void* record) {
  return &(static_cast<T*>(record)->*(descriptor_v<T>.unknown_into));
}

// The walks try the field after the last one found before searching, which is only sound when no two
// fields share a key.
template <std::size_t N>
constexpr bool keys_distinct(const std::array<std::string_view, N>& keys) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

// The fields before the first keyed-only one; none of those may follow it.
template <class T, std::size_t... Is>
constexpr std::size_t positional_of(std::index_sequence<Is...>) {
  constexpr std::array<bool, sizeof...(Is) + 1> keyed{field_v<T, Is>.keyed_only..., true};
  std::size_t n = 0;
  while (!keyed[n]) ++n;
  for (std::size_t i = n; i < sizeof...(Is); ++i) {
    if (!keyed[i]) return npos;
  }
  return n;
}

template <class T, std::size_t... Is>
constexpr bool has_old_keys_of(std::index_sequence<Is...>) {
  return (!field_v<T, Is>.old_key.empty() || ...);
}

template <class T>
constexpr RecordTable make_table() {
  constexpr std::size_t positional = positional_of<T>(std::make_index_sequence<descriptor_t<T>::size>{});
  static_assert(positional != npos, "a positional field follows a keyed-only one");
  static_assert(keys_distinct(keys_v<T>), "two fields of a record share a key");
  JsonDocument* (*unknown)(void*) = nullptr;
  if constexpr (descriptor_v<T>.unknown_into != nullptr) unknown = &unknown_at<T>;
  return {descriptor_v<T>.name,
          fields_v<T>.data(),
          keys_v<T>.data(),
          descriptor_t<T>::size,
          positional,
          descriptor_v<T>.refuse_unknown,
          descriptor_v<T>.objects_only,
          unknown,
          has_old_keys_of<T>(std::make_index_sequence<descriptor_t<T>::size>{})};
}

template <class T>
inline constexpr RecordTable table_v = make_table<T>();

// ---- the walks of a record, by its table ----

template <class T>
bool read_record_map(TextReader& r, T& out, bool first = true, std::string_view reserved = {}) {
  return read_record_map(r, &out, table_v<T>, first, reserved);
}

template <class T>
bool read_record_text(TextReader& r, T& out, const Expect& ex) {
  return read_record_text(r, &out, table_v<T>, ex);
}

template <class T, class N>
bool read_record_tree(const N& n, T& out, TreeContext& c, const Expect& ex, std::size_t skip = npos,
                      std::size_t offset = 0) {
  return read_record_tree(n, &out, c, table_v<T>, ex, skip, offset);
}

template <class T>
void write_fields(JsonWriter& w, const T& v) {
  write_record_fields(w, &v, table_v<T>);
}

using TextMap = std::map<std::string, std::string>;

// The operations of the common value types are compiled in the codec library (value_ops.cpp).
// `How` is `template` where they are compiled, `extern template` where they are only used.
#define VANTRO_CODEC_VALUE_OPS(How, M)                                                    \
  How bool value_text<M>(TextReader&, void*, const FieldOps&);                            \
  How bool value_buffered<M>(const BufferedValue&, void*, const FieldOps&, TreeContext&); \
  How bool value_document<M>(const JsonDocument&, void*, const FieldOps&, TreeContext&);  \
  How void value_write<M>(JsonWriter&, const void*)

#define VANTRO_CODEC_COMMON_VALUE_OPS(How)                   \
  VANTRO_CODEC_VALUE_OPS(How, bool);                         \
  VANTRO_CODEC_VALUE_OPS(How, std::uint32_t);                \
  VANTRO_CODEC_VALUE_OPS(How, std::uint64_t);                \
  VANTRO_CODEC_VALUE_OPS(How, std::int32_t);                 \
  VANTRO_CODEC_VALUE_OPS(How, std::int64_t);                 \
  VANTRO_CODEC_VALUE_OPS(How, double);                       \
  VANTRO_CODEC_VALUE_OPS(How, std::string);                  \
  VANTRO_CODEC_VALUE_OPS(How, JsonDocument);                 \
  VANTRO_CODEC_VALUE_OPS(How, std::optional<std::string>);   \
  VANTRO_CODEC_VALUE_OPS(How, std::optional<std::uint64_t>); \
  VANTRO_CODEC_VALUE_OPS(How, std::optional<std::int64_t>);  \
  VANTRO_CODEC_VALUE_OPS(How, std::optional<bool>);          \
  VANTRO_CODEC_VALUE_OPS(How, std::optional<JsonDocument>);  \
  VANTRO_CODEC_VALUE_OPS(How, std::vector<std::string>);     \
  VANTRO_CODEC_VALUE_OPS(How, TextMap)

VANTRO_CODEC_COMMON_VALUE_OPS(extern template);

}  // namespace detail
}  // namespace vantro::codec
