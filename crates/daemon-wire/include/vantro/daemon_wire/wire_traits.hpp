#pragma once
// Whether a type has a JSON form that both ends of the daemon's RPC can read and write: a declared record,
// union or enum, a plain value, an identifier, or a list, optional or map of those. An operation whose
// request or reply has none is answered with a clear failure instead of failing the build.

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/common/ids.hpp"

namespace vantro::daemon_wire {

template <class T>
struct wire : std::bool_constant<codec::Described<T> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, codec::JsonDocument>> {};
template <class Tag>
struct wire<common::BasicId<Tag>> : std::true_type {};
template <class X>
struct wire<std::optional<X>> : wire<X> {};
template <class X>
struct wire<std::vector<X>> : wire<X> {};
template <class X>
struct wire<std::map<std::string, X>> : wire<X> {};

template <class T>
inline constexpr bool has_wire = wire<std::remove_cvref_t<T>>::value;

}  // namespace vantro::daemon_wire
