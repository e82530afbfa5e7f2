#pragma once
// Codecs of declared records, unions and unit enumerations, driven by their descriptors.

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/record_walk.hpp"
#include "vantro/codec/union_walk.hpp"
#include "vantro/codec/variant_name.hpp"

namespace vantro::codec {

// ---- the codecs of declared types ----

template <DescribedRecord T>
struct DescribedCodec<T> {
  static bool read(TextReader& r, T& v) { return detail::read_record_text(r, v, detail::record_expect<T>()); }
  template <class N>
  static bool read(const N& n, T& v, TreeContext& c) {
    return detail::read_record_tree(n, v, c, detail::record_expect<T>());
  }
  static void write(JsonWriter& w, const T& v) {
    w.begin_object();
    detail::write_fields(w, v);
    w.end_object();
  }
  static bool empty(const T&) { return false; }
};

template <DescribedUnion U>
struct DescribedCodec<U> {
  static bool read(TextReader& r, U& v) { return detail::read_union_text(r, &v, detail::union_table_v<U>); }
  template <class N>
  static bool read(const N& n, U& v, TreeContext& c) {
    return detail::read_union_tree(n, &v, c, detail::union_table_v<U>);
  }
  static void write(JsonWriter& w, const U& v) { detail::write_union(w, &v, detail::union_table_v<U>); }
  static bool empty(const U&) { return false; }
};

// A type whose header names it with VANTRO_CODEC_DECLARE has a codec of its own instead; its component
// compiles it from these with VANTRO_CODEC_DEFINE.
template <DescribedRecord T>
struct Codec<T> : DescribedCodec<T> {};
template <DescribedUnion U>
struct Codec<U> : DescribedCodec<U> {};

template <DescribedEnum E>
struct Codec<E> {
  static constexpr const auto& names = descriptor_v<E>.names;
  static bool read(TextReader& r, E& v) {
    std::size_t i = 0;
    if (!read_unit_enum(r, names, i)) return false;
    v = static_cast<E>(i);
    return true;
  }
  template <class N>
  static bool read(const N& n, E& v, TreeContext& c) {
    std::size_t i = 0;
    if (!read_unit_enum(n, names, i, c)) return false;
    v = static_cast<E>(i);
    return true;
  }
  static void write(JsonWriter& w, E v) { w.string(names[static_cast<std::size_t>(v)]); }
  static bool empty(E) { return false; }
};

}  // namespace vantro::codec
