#pragma once
// A server's form-mode elicitation (a message and a flat JSON object schema) as a Form for the user,
// or the protocol error (-32602) that goes back when the schema cannot be shown.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/form.hpp"

namespace vantro::codec {
class JsonDocument;
}

namespace vantro::mcp {

// A JSON-RPC error object sent back to the server (no data).
struct ProtocolError {
  std::int64_t code = 0;
  std::string message;
  bool operator==(const ProtocolError&) const = default;
};

inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInternalError = -32603;

// Properties in schema order become fields: arrays multi_select, enum/oneOf select, numbers number,
// booleans confirm, strings input. An unsupported type, a missing `properties` object or a choice list
// that yields no choice at all fails.
[[nodiscard]] std::expected<common::Form, ProtocolError> elicitation_form(std::string_view message,
                                                                          const codec::JsonDocument& schema);

// The choices of one schema node (its `items` when it has them): `enum` with `enumNames`, else the
// string `const`s of `oneOf` / `anyOf`. Fails with "elicitation enum has no choices" when the node has
// neither list.
[[nodiscard]] std::expected<std::vector<common::Choice>, ProtocolError> elicitation_choices(
    const codec::JsonDocument& node);

// The string `const`s of a oneOf/anyOf list, labelled by `title`.
std::vector<common::Choice> choices_from_consts(const codec::JsonDocument& items);

}  // namespace vantro::mcp
