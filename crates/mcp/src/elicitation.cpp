#include "vantro/mcp/elicitation.hpp"

#include <algorithm>

#include "vantro/codec/document.hpp"
#include "json_fields.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;

const JsonDocument* member(const JsonDocument& node, std::string_view key) {
  return node.is_object() ? node.find(key) : nullptr;
}

std::optional<double> number_member(const JsonDocument& node, std::string_view key) {
  const JsonDocument* value = member(node, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_double();
}

// Only a JSON integer that is not negative.
std::optional<std::uint64_t> count_member(const JsonDocument& node, std::string_view key) {
  const JsonDocument* value = member(node, key);
  if (value == nullptr || !value->is_unsigned()) return std::nullopt;
  return value->as_unsigned();
}

ProtocolError invalid(std::string message) { return {kInvalidParams, std::move(message)}; }

std::expected<common::Control, ProtocolError> control_for(const JsonDocument& property) {
  const std::string type = property.is_object() ? detail::string_field(property, "type").value_or("string") : "string";
  if (type == "array") {
    const JsonDocument* items = member(property, "items");
    auto options = elicitation_choices(items != nullptr ? *items : JsonDocument());
    if (!options) return std::unexpected(std::move(options.error()));
    if (options->empty()) return std::unexpected(invalid("elicitation enum has no choices"));
    common::control::MultiSelect select{std::move(*options)};
    if (const JsonDocument* defaults = member(property, "default"); defaults != nullptr && defaults->is_array()) {
      for (const auto& item : defaults->as_array()) {
        if (item.is_string()) select.defaults.emplace_back(item.as_string());
      }
    }
    select.min = count_member(property, "minItems");
    select.max = count_member(property, "maxItems");
    return select;
  }
  if (member(property, "enum") != nullptr || member(property, "oneOf") != nullptr) {
    auto options = elicitation_choices(property);
    if (!options) return std::unexpected(std::move(options.error()));
    // A list without one usable choice would be a question nobody can answer.
    if (options->empty()) return std::unexpected(invalid("elicitation enum has no choices"));
    return common::control::Select{std::move(*options), detail::string_field(property, "default"), false};
  }
  if (type == "integer" || type == "number") {
    return common::control::Number{number_member(property, "default"), number_member(property, "minimum"),
                                   number_member(property, "maximum"), type == "integer"};
  }
  if (type == "boolean") {
    const JsonDocument* value = member(property, "default");
    return common::control::Confirm{value != nullptr && value->is_bool() ? std::optional(value->as_bool())
                                                                         : std::nullopt};
  }
  if (type == "string") {
    return common::control::Input{detail::string_field(property, "default"), std::nullopt,
                                  count_member(property, "maxLength")};
  }
  return std::unexpected(invalid("unsupported elicitation field type `" + type + "`"));
}

}  // namespace

std::vector<common::Choice> choices_from_consts(const JsonDocument& items) {
  std::vector<common::Choice> out;
  if (!items.is_array()) return out;
  for (const auto& item : items.as_array()) {
    auto value = detail::string_field(item, "const");
    if (!value) continue;
    std::string label = detail::string_field(item, "title").value_or(*value);
    out.push_back({std::move(*value), std::move(label), std::nullopt});
  }
  return out;
}

std::expected<std::vector<common::Choice>, ProtocolError> elicitation_choices(const JsonDocument& node_in) {
  const JsonDocument* items = member(node_in, "items");
  const JsonDocument& node = items != nullptr ? *items : node_in;
  if (const JsonDocument* values = member(node, "enum"); values != nullptr && values->is_array()) {
    const JsonDocument* names = member(node, "enumNames");
    std::vector<common::Choice> out;
    const auto list = values->as_array();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) continue;
      std::string label(list[i].as_string());
      if (names != nullptr && names->is_array() && i < names->as_array().size() && names->as_array()[i].is_string()) {
        label = std::string(names->as_array()[i].as_string());
      }
      out.push_back({std::string(list[i].as_string()), std::move(label), std::nullopt});
    }
    return out;
  }
  const JsonDocument* one_of = member(node, "oneOf");
  const JsonDocument* list = one_of != nullptr ? one_of : member(node, "anyOf");
  if (list != nullptr && list->is_array()) return choices_from_consts(*list);
  return std::unexpected(invalid("elicitation enum has no choices"));
}

std::expected<common::Form, ProtocolError> elicitation_form(std::string_view message, const JsonDocument& schema) {
  std::vector<std::string> required;
  if (const JsonDocument* names = member(schema, "required"); names != nullptr && names->is_array()) {
    for (const auto& name : names->as_array()) {
      if (name.is_string()) required.emplace_back(name.as_string());
    }
  }
  const JsonDocument* properties = member(schema, "properties");
  if (properties == nullptr || !properties->is_object()) {
    return std::unexpected(invalid("elicitation schema has no properties"));
  }
  common::Form form;
  form.title = detail::string_field(schema, "title").value_or("MCP input");
  form.message = std::string(message);
  form.submit_label = "Continue";
  form.cancel_label = "Cancel";
  for (const auto& [key, property] : properties->as_object()) {
    auto control = control_for(property);
    if (!control) return std::unexpected(std::move(control.error()));
    common::FormField field;
    field.key = key.str();
    field.label = detail::string_field(property, "title").value_or(key.str());
    field.help = detail::string_field(property, "description");
    field.required = std::find(required.begin(), required.end(), key.view()) != required.end();
    field.control = std::move(*control);
    form.fields.push_back(std::move(field));
  }
  return form;
}

}  // namespace vantro::mcp
