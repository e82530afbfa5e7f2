#pragma once
// Declarations of records, unions and unit enumerations. One declaration drives the object reader,
// the array (positional) reader and the writer; see codec.hpp for a guide.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/codec/fwd.hpp"
#include "vantro/codec/wire_name.hpp"

namespace vantro::codec {

// The argument of `describe`, found by argument-dependent lookup in the type's own namespace.
template <class T>
struct tag_t {
  using type = T;
};

// How a field behaves when its key is absent or its array element is missing.
enum class Presence : uint8_t {
  Required,   // absent: "missing field"; missing element: "invalid length"
  Nullable,   // std::optional: absent or null is none; a missing element still fails
  Defaulted,  // absent or missing element: the value of the member in a default-constructed record
};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  WireName key;
  M T::*member;
  Presence presence;
  bool omit_empty = false;  // writer: leave the key out when the value is empty
  // writer: leave the key out while this says the member holds its value in a default record
  bool (*holds_default)(const T&, M T::*) = nullptr;
  std::string_view int_name = {};  // integer width name in error texts, when not the type's own
  bool strings_only = false;       // a text field that takes no other scalar as its text (YAML)
  bool keyed_only = false;         // read from the object form only; no element of the array form
  std::string_view old_key = {};   // a former name of the key, still read, never written
  bool buffered_value = false;     // read from a document as a buffered value

  // Writer leaves the key out when the value is absent, false, 0, "" or empty.
  constexpr Field omit_when_empty() const {
    Field f = *this;
    f.omit_empty = true;
    return f;
  }
  // Writer leaves the key out while the member equals its value in a default-constructed record (an
  // enumeration whose default need not be written).
  constexpr Field omit_when_default() const
    requires std::equality_comparable<M> && std::default_initializable<T>
  {
    Field f = *this;
    f.holds_default = [](const T& record, M T::*field) { return record.*field == T{}.*field; };
    return f;
  }
  // A std::string field read from strings only: from YAML, `null`, `5` or `true` fail instead of
  // being taken as their text.
  constexpr Field only_strings() const {
    Field f = *this;
    f.strings_only = true;
    return f;
  }
  // A field of the object form alone, after every positional one: the array form ends before it, so an
  // element more is refused as one the record does not have.
  constexpr Field only_keyed() const {
    Field f = *this;
    f.keyed_only = true;
    return f;
  }
  // The object form also takes the key under the name an earlier release wrote; the writer uses `key`. Both
  // in one object are one field given twice ("duplicate field").
  constexpr Field also_read_as(std::string_view former) const {
    Field f = *this;
    f.old_key = former;
    return f;
  }
  // Read from a document (a command's arguments) as a buffered copy, by the buffered rules: a union inside
  // may be named by its position.
  constexpr Field read_buffered() const {
    Field f = *this;
    f.buffered_value = true;
    return f;
  }
  // Width name of an integer field in error texts, e.g. "usize" for a 64-bit count.
  constexpr Field width_name(std::string_view name) const {
    Field f = *this;
    f.int_name = name;
    return f;
  }
};

// Always written; must be present.
template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::Required};
}
// A std::optional member: absent or null reads as none, written as null when none; the array form still
// needs its element (null for none). A field that the array may end before is `omissible`.
template <class T, class M>
constexpr Field<T, M> nullable(std::string_view key, M T::*member) {
  static_assert(is_std_optional<M>::value, "a nullable field holds a std::optional");
  return {key, member, Presence::Nullable};
}
// Absent (or missing from the end of an array): keeps the member's default. Always written.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}
// Optional and omissible (default none): absent, null (for a std::optional member) or cut off the end of
// the array form keeps the member's default; the writer leaves the key out when empty (none, false, 0,
// "", empty list or map).
template <class T, class M>
constexpr Field<T, M> omissible(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted, true};
}

// The fields or variants of a declaration. An aggregate instead of a std::tuple: a `describe` in a header is
// compiled in every source that includes it, and a tuple's constructors would be instantiated there each time,
// used or not.
namespace detail {
template <std::size_t I, class D>
struct DescSlot {
  D value;
};
template <class Seq, class... Ds>
struct DescSlots;
template <std::size_t... Is, class... Ds>
struct DescSlots<std::index_sequence<Is...>, Ds...> : DescSlot<Is, Ds>... {};
}  // namespace detail

template <class... Ds>
using DescList = detail::DescSlots<std::index_sequence_for<Ds...>, Ds...>;

// The I-th declaration of a list.
template <std::size_t I, class D>
constexpr const D& desc_at(const detail::DescSlot<I, D>& slot) {
  return slot.value;
}

template <class T, class... Fs>
struct RecordDesc {
  using type = T;
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;
  DescList<Fs...> fields;
  bool refuse_unknown = false;
  bool objects_only = false;
  JsonDocument T::*unknown_into = nullptr;

  // Keys that name no field fail "unknown field" instead of being skipped.
  constexpr RecordDesc refuse_unknown_keys() const {
    RecordDesc d = *this;
    d.refuse_unknown = true;
    return d;
  }
  // Keys that name no field are kept, with their values, in an object member (a repeated one keeps its
  // last value); the writer puts them after the fields.
  constexpr RecordDesc keep_unknown_keys(JsonDocument T::*into) const {
    RecordDesc d = *this;
    d.unknown_into = into;
    return d;
  }
  // Read from an object only: the array form is refused in every dialect.
  constexpr RecordDesc only_objects() const {
    RecordDesc d = *this;
    d.objects_only = true;
    return d;
  }
  constexpr std::array<std::string_view, size> keys() const {
    return [this]<std::size_t... Is>(std::index_sequence<Is...>) {
      return std::array<std::string_view, size>{desc_at<Is>(fields).key...};
    }(std::index_sequence_for<Fs...>{});
  }
};

template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Fs... fields) {
  return {name, {{fields}...}};
}

// Variant shapes of a union.
enum class Shape : uint8_t {
  Struct,   // the variant's own fields; texts "struct variant U::V"
  Wrapped,  // a record read with its own texts
  Unit,     // no data
  Newtype,  // one value (externally and adjacently tagged unions)
};

template <class V, Shape S>
struct VariantDesc {
  using type = V;
  static constexpr Shape shape = S;
  WireName wire;
};

template <class V, class M>
struct NewtypeDesc {
  using type = V;
  static constexpr Shape shape = Shape::Newtype;
  WireName wire;
  M V::*member;
};

// A struct variant: V is a described record whose record name is the variant's declared name.
template <class V>
constexpr VariantDesc<V, Shape::Struct> variant(std::string_view wire) {
  return {wire};
}
// A variant whose data is a record of its own, read with that record's texts.
template <class V>
constexpr VariantDesc<V, Shape::Wrapped> wrapped(std::string_view wire) {
  return {wire};
}
// A variant without data; V is any default-constructible type (an empty struct).
template <class V>
constexpr VariantDesc<V, Shape::Unit> unit(std::string_view wire) {
  return {wire};
}
// A variant carrying one value, held in V's member.
template <class V, class M>
constexpr NewtypeDesc<V, M> newtype(std::string_view wire, M V::*member) {
  return {wire, member};
}

enum class Tagging : uint8_t { Internal, External, Adjacent };

template <class U, class... Vs>
struct UnionDesc {
  using type = U;
  static constexpr std::size_t size = sizeof...(Vs);
  std::string_view name;
  WireName tag_key;
  WireName content_key;
  Tagging tagging;
  DescList<Vs...> variants;

  constexpr std::array<std::string_view, size> names() const {
    return [this]<std::size_t... Is>(std::index_sequence<Is...>) {
      return std::array<std::string_view, size>{desc_at<Is>(variants).wire...};
    }(std::index_sequence_for<Vs...>{});
  }
};

// {"<tag>": "<wire>", ...variant fields}; also [tag, fields...].
template <class U, class... Vs>
constexpr UnionDesc<U, Vs...> internally_tagged(std::string_view name, std::string_view tag_key, Vs... vs) {
  static_assert(((Vs::shape != Shape::Newtype) && ...), "internally tagged unions wrap records, not values");
  return {name, tag_key, {}, Tagging::Internal, {{vs}...}};
}
// "<wire>" for a unit variant, {"<wire>": data} otherwise.
template <class U, class... Vs>
constexpr UnionDesc<U, Vs...> externally_tagged(std::string_view name, Vs... vs) {
  return {name, {}, {}, Tagging::External, {{vs}...}};
}
// {"<tag>": "<wire>", "<content>": data}.
template <class U, class... Vs>
constexpr UnionDesc<U, Vs...> adjacently_tagged(std::string_view name, std::string_view tag_key,
                                                std::string_view content_key, Vs... vs) {
  return {name, tag_key, content_key, Tagging::Adjacent, {{vs}...}};
}

template <class E, std::size_t N>
struct EnumDesc {
  using type = E;
  static constexpr std::size_t size = N;
  std::string_view name;
  std::array<std::string_view, N> names;
};

// Names in declaration order; the enumerator with value i has names[i].
template <class E, class... S>
constexpr EnumDesc<E, sizeof...(S)> unit_enum(std::string_view name, S... names) {
  static_assert(std::is_enum_v<E>);
  return {name, {std::string_view(names)...}};
}

namespace detail {

template <class D>
struct desc_traits {
  static constexpr bool is_record = false, is_union = false, is_enum = false;
};
template <class T, class... Fs>
struct desc_traits<RecordDesc<T, Fs...>> {
  static constexpr bool is_record = true, is_union = false, is_enum = false;
};
template <class U, class... Vs>
struct desc_traits<UnionDesc<U, Vs...>> {
  static constexpr bool is_record = false, is_union = true, is_enum = false;
};
template <class E, std::size_t N>
struct desc_traits<EnumDesc<E, N>> {
  static constexpr bool is_record = false, is_union = false, is_enum = true;
};

template <class... Ts>
std::variant<Ts...> variant_base_of(const std::variant<Ts...>&);

}  // namespace detail

template <class T>
concept Described = requires { describe(tag_t<T>{}); };

template <class T>
using descriptor_t = std::remove_cvref_t<decltype(describe(tag_t<T>{}))>;

template <class T>
inline constexpr descriptor_t<T> descriptor_v = describe(tag_t<T>{});

template <class T>
concept DescribedRecord = Described<T> && detail::desc_traits<descriptor_t<T>>::is_record;
template <class T>
concept DescribedUnion = Described<T> && detail::desc_traits<descriptor_t<T>>::is_union;
template <class T>
concept DescribedEnum = Described<T> && detail::desc_traits<descriptor_t<T>>::is_enum;

// The std::variant a union type derives from.
template <class U>
using variant_base_t = decltype(detail::variant_base_of(std::declval<const U&>()));

// The wire name of an enumeration value.
template <DescribedEnum E>
constexpr std::string_view name_of(E v) {
  return descriptor_v<E>.names[static_cast<std::size_t>(v)];
}

}  // namespace vantro::codec
