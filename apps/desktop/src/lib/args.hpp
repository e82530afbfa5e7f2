#pragma once
// Reading one named argument from an invocation's payload, with the texts the page sees on failure:
// "invalid args `<key>` for command `<command>`: <reason>".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vantro/codec/codec.hpp"
#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A required key that is absent fails; an optional one (std::optional<X>) absent or null is none.
template <class T>
std::expected<T, std::string> read_arg(const Invocation& call, std::string_view key) {
  if (!call.payload) {
    return std::unexpected(invalid_args(call.command, key,
                                        "command " + call.command + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  const codec::JsonDocument* value = call.payload->is_object() ? call.payload->find(key) : nullptr;
  if (value == nullptr) {
    if constexpr (is_optional<T>::value) return T{};
    return std::unexpected(
        invalid_args(call.command, key, "command " + call.command + " missing required key " + std::string(key)));
  }
  T out{};
  codec::RecordReadError error;
  if (!codec::read_tree(*value, out, error, codec::Dialect::Arguments))
    return std::unexpected(invalid_args(call.command, key, error.text()));
  return out;
}

}  // namespace vantro::desktop
