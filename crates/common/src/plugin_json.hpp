#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::codec {
class JsonDocument;
}

// The few questions plugin reading asks of a parsed JSON or YAML value.
namespace vantro::common::plugin_json {

using Value = codec::JsonDocument;

bool is_object(const Value& value);
// The member's value, or nullptr when the value is no object or lacks the key.
const Value* member(const Value& value, std::string_view key);
std::optional<std::string_view> as_string(const Value& value);
std::optional<bool> as_bool(const Value& value);
// Members in text order; nothing for a value that is no object.
void for_each_member(const Value& value, const std::function<void(std::string_view, const Value&)>& visit);
// Items in order; false for a value that is no array.
bool for_each_item(const Value& value, const std::function<void(const Value&)>& visit);
// A string unchanged, a number as the JSON writer prints it, true/false; nothing for the rest.
std::optional<std::string> scalar_text(const Value& value);

}  // namespace vantro::common::plugin_json

#include <memory>

namespace vantro::common::plugin_json {

// The error is the reader's message with its position.
std::expected<std::shared_ptr<const Value>, std::string> parse_json(std::string_view text);
std::expected<std::shared_ptr<const Value>, std::string> parse_yaml(std::string_view text);

}  // namespace vantro::common::plugin_json
