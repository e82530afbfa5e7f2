#pragma once
// Declared unions as tables for the walks over text and trees and for their writer (union_table.hpp): the
// machinery of record_codec.hpp. Only each variant's small operations are compiled where a codec is.

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/record_walk.hpp"
#include "vantro/codec/union_table.hpp"

namespace vantro::codec {
namespace detail {

template <class U>
inline constexpr auto names_v = descriptor_v<U>.names();

template <class U, std::size_t I>
inline constexpr const auto& variant_v = desc_at<I>(descriptor_v<U>.variants);

template <class U, std::size_t I>
using variant_desc_t = std::remove_cvref_t<decltype(variant_v<U, I>)>;

template <class U, std::size_t I>
using variant_t = typename variant_desc_t<U, I>::type;

// The declaration of the variant whose type is A.
template <class U, class A>
consteval std::size_t variant_index() {
  using D = descriptor_t<U>;
  return []<std::size_t... Is>(std::index_sequence<Is...>) {
    std::size_t found = D::size;
    (void)((std::is_same_v<variant_t<U, Is>, A> ? (found = Is, true) : false) || ...);
    return found;
  }(std::make_index_sequence<D::size>{});
}

// A variant's data: a newtype variant's carried member, the variant itself otherwise.
template <class U, std::size_t I, class V>
auto* data_of(V& v) {
  if constexpr (variant_desc_t<U, I>::shape == Shape::Newtype) {
    return &(v.*(variant_v<U, I>.member));
  } else {
    return &v;
  }
}

template <class U, std::size_t I>
void* make_variant(void* u) {
  return data_of<U, I>(static_cast<U*>(u)->template emplace<variant_t<U, I>>());
}

template <class U>
const void* held_variant(const void* u, std::size_t& index) {
  return std::visit(
      [&](const auto& alt) -> const void* {
        constexpr std::size_t I = variant_index<U, std::remove_cvref_t<decltype(alt)>>();
        static_assert(I < descriptor_t<U>::size, "every alternative of a union needs a variant declaration");
        index = I;
        return data_of<U, I>(alt);
      },
      static_cast<const variant_base_t<U>&>(*static_cast<const U*>(u)));
}

template <class M>
bool carried_text(TextReader& r, void* data) {
  return Codec<M>::read(r, *static_cast<M*>(data));
}

template <class M>
bool carried_buffered(const BufferedValue& n, void* data, TreeContext& c) {
  return Codec<M>::read(n, *static_cast<M*>(data), c);
}

template <class M>
bool carried_document(const JsonDocument& n, void* data, TreeContext& c) {
  return Codec<M>::read(n, *static_cast<M*>(data), c);
}

template <class M>
void carried_write(JsonWriter& w, const void* data) {
  Codec<M>::write(w, *static_cast<const M*>(data));
}

template <class U, std::size_t I>
constexpr VariantOps variant_ops() {
  using VD = variant_desc_t<U, I>;
  using V = variant_t<U, I>;
  constexpr const VD& vd = variant_v<U, I>;
  VariantOps ops{vd.wire, VD::shape, {}, nullptr, &make_variant<U, I>, nullptr, nullptr, nullptr, nullptr};
  if constexpr (VD::shape == Shape::Newtype) {
    using M = std::remove_cvref_t<decltype(std::declval<V&>().*(vd.member))>;
    ops.text = &carried_text<M>;
    ops.buffered = &carried_buffered<M>;
    ops.document = &carried_document<M>;
    ops.write = &carried_write<M>;
  } else if constexpr (VD::shape == Shape::Struct) {
    ops.record = &table_v<V>;
    ops.expect = {"struct variant ", descriptor_v<U>.name, descriptor_v<V>.name};
  } else if constexpr (VD::shape == Shape::Wrapped) {
    ops.record = &table_v<V>;
    ops.expect = record_expect<V>();
  }
  return ops;
}

template <class U, std::size_t... Is>
constexpr std::array<VariantOps, sizeof...(Is)> variant_ops_of(std::index_sequence<Is...>) {
  return {variant_ops<U, Is>()...};
}

template <class U>
inline constexpr std::array<VariantOps, descriptor_t<U>::size> variants_v =
    variant_ops_of<U>(std::make_index_sequence<descriptor_t<U>::size>{});

template <class U>
constexpr UnionTable make_union_table() {
  constexpr auto& d = descriptor_v<U>;
  return {d.name,
          d.tagging,
          d.tag_key,
          d.content_key,
          {names_v<U>.data(), names_v<U>.size()},
          variants_v<U>.data(),
          descriptor_t<U>::size,
          &held_variant<U>};
}

template <class U>
inline constexpr UnionTable union_table_v = make_union_table<U>();

}  // namespace detail
}  // namespace vantro::codec
