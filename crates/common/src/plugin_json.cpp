#include "plugin_json.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/codec/yaml.hpp"

namespace vantro::common::plugin_json {

bool is_object(const Value& value) { return value.is_object(); }

const Value* member(const Value& value, std::string_view key) { return value.is_object() ? value.find(key) : nullptr; }

std::optional<std::string_view> as_string(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.as_string());
}

std::optional<bool> as_bool(const Value& value) {
  if (!value.is_bool()) return std::nullopt;
  return value.as_bool();
}

void for_each_member(const Value& value, const std::function<void(std::string_view, const Value&)>& visit) {
  if (!value.is_object()) return;
  for (const auto& [key, item] : value.as_object()) visit(key, item);
}

bool for_each_item(const Value& value, const std::function<void(const Value&)>& visit) {
  if (!value.is_array()) return false;
  for (const Value& item : value.as_array()) visit(item);
  return true;
}

std::optional<std::string> scalar_text(const Value& value) {
  if (value.is_string()) return std::string(value.as_string());
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  if (value.is_number()) {
    std::string out;
    codec::JsonWriter(out).document(value);
    return out;
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<const Value>, std::string> parse_json(std::string_view text) {
  auto doc = codec::parse_json(text);
  if (!doc) return std::unexpected(doc.error().message());
  return std::make_shared<const Value>(std::move(*doc));
}

std::expected<std::shared_ptr<const Value>, std::string> parse_yaml(std::string_view text) {
  auto doc = codec::read_yaml<codec::JsonDocument>(text);
  if (!doc) return std::unexpected(doc.error().message());
  return std::make_shared<const Value>(std::move(*doc));
}

}  // namespace vantro::common::plugin_json
