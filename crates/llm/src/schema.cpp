// Schema rewrites for vendors that take a subset of JSON Schema.

#include "vantro/llm/schema.hpp"

#include <array>
#include <string_view>

#include "vantro/codec/writer.hpp"

namespace vantro::llm {
namespace {

bool type_is(const Json& object, std::string_view type) {
  const Json* found = object.find("type");
  return found && found->is_string() && found->as_string() == type;
}

bool has(const Json& object, std::string_view key) { return object.find(key) != nullptr; }

// Rule 3: "required" keeps the names of declared properties only.
void filter_required(Json& node) {
  const Json* properties = node.find("properties");
  Json* required = node.find("required");
  if (!properties || !properties->is_object() || !required || !required->is_array()) return;
  Json kept = Json::array();
  for (const auto& name : required->as_array()) {
    if (name.is_string() && properties->find(name.as_string())) kept.push_back(name);
  }
  *required = std::move(kept);
}

// Rule 4: an item schema that says nothing about its values becomes a string schema.
void default_array_items(Json& node) {
  static constexpr std::array<std::string_view, 14> kSayingKeys = {"type",
                                                                   "properties",
                                                                   "items",
                                                                   "prefixItems",
                                                                   "enum",
                                                                   "const",
                                                                   "$ref",
                                                                   "additionalProperties",
                                                                   "patternProperties",
                                                                   "required",
                                                                   "not",
                                                                   "if",
                                                                   "then",
                                                                   "else"};
  const Json* items = node.find("items");
  Json item = items ? *items : Json::object();
  if (item.is_object() && !has_schema_combinator(item)) {
    bool says = false;
    for (auto key : kSayingKeys) says = says || has(item, key);
    if (!says) item.insert_or_assign("type", "string");
  }
  node.insert_or_assign("items", std::move(item));
}

Json prepare_node(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value.as_array()) out.push_back(prepare_node(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json node = Json::object();
  for (const auto& [key, member] : value.as_object()) {
    if (key == "enum" && member.is_array()) {
      Json texts = Json::array();
      for (const auto& element : member.as_array()) texts.push_back(Json(json_text_form(element)));
      node.insert_or_assign(key, std::move(texts));
    } else {
      node.insert_or_assign(key, prepare_node(member));
    }
  }
  const Json* type = node.find("type");
  if (!type || !type->is_string()) return node;
  const Json* enumeration = node.find("enum");
  if (enumeration && enumeration->is_array() && (type_is(node, "integer") || type_is(node, "number")))
    node.insert_or_assign("type", "string");
  if (type_is(node, "object")) filter_required(node);
  if (type_is(node, "array") && !has_schema_combinator(node)) default_array_items(node);
  if (!type_is(node, "object") && !has_schema_combinator(node)) {
    node.swap_remove("properties");
    node.swap_remove("required");
  }
  return node;
}

void copy_member(Json& out, const Json& in, std::string_view key) {
  if (const Json* found = in.find(key)) out.insert_or_assign(key, *found);
}

void project_type(Json& out, const Json& type) {
  if (!type.is_array()) {
    out.insert_or_assign("type", type);
    return;
  }
  bool nullable = false;
  bool typed = false;
  for (const auto& element : type.as_array()) {
    const bool is_null_name = element.is_string() && element.as_string() == "null";
    nullable = nullable || is_null_name;
    if (!is_null_name && !typed) {
      out.insert_or_assign("type", element);
      typed = true;
    }
  }
  if (nullable) out.insert_or_assign("nullable", true);
}

Json project_list(const Json& list) {
  Json out = Json::array();
  for (const auto& element : list.as_array()) {
    if (auto projected = project_gemini_schema(element)) out.push_back(std::move(*projected));
  }
  return out;
}

}  // namespace

std::string json_text_form(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return std::string(value.as_string());
  return codec::to_json(value);
}

bool has_schema_combinator(const Json& object) {
  for (std::string_view key : {"anyOf", "oneOf", "allOf"}) {
    const Json* found = object.find(key);
    if (found && found->is_array()) return true;
  }
  return false;
}

Json close_object_schemas(const Json& schema) {
  if (schema.is_array()) {
    Json out = Json::array();
    for (const auto& element : schema.as_array()) out.push_back(close_object_schemas(element));
    return out;
  }
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  for (const auto& [key, member] : schema.as_object()) out.insert_or_assign(key, close_object_schemas(member));
  if (type_is(schema, "object")) out.insert_or_assign("additionalProperties", false);
  return out;
}

Json prepare_gemini_schema(const Json& schema) { return prepare_node(schema); }

std::optional<Json> project_gemini_schema(const Json& schema) {
  if (!schema.is_object()) return std::nullopt;
  if (type_is(schema, "object")) {
    const Json* properties = schema.find("properties");
    const bool has_properties = properties && properties->is_object() && !properties->as_object().empty();
    if (!has_properties && !has(schema, "additionalProperties")) return std::nullopt;
  }
  Json out = Json::object();
  copy_member(out, schema, "description");
  copy_member(out, schema, "required");
  copy_member(out, schema, "format");
  if (const Json* type = schema.find("type")) project_type(out, *type);
  if (const Json* constant = schema.find("const")) {
    Json one = Json::array();
    one.push_back(Json(json_text_form(*constant)));
    out.insert_or_assign("enum", std::move(one));
  } else {
    copy_member(out, schema, "enum");
  }
  if (const Json* properties = schema.find("properties"); properties && properties->is_object()) {
    Json projected = Json::object();
    for (const auto& [name, property] : properties->as_object()) {
      if (auto p = project_gemini_schema(property)) projected.insert_or_assign(name, std::move(*p));
    }
    out.insert_or_assign("properties", std::move(projected));
  }
  if (const Json* items = schema.find("items")) {
    if (items->is_array()) {
      out.insert_or_assign("items", project_list(*items));
    } else if (auto p = project_gemini_schema(*items)) {
      out.insert_or_assign("items", std::move(*p));
    }
  }
  for (std::string_view key : {"allOf", "anyOf", "oneOf"}) {
    const Json* list = schema.find(key);
    if (list && list->is_array()) out.insert_or_assign(key, project_list(*list));
  }
  copy_member(out, schema, "minLength");
  return out;
}

std::optional<Json> gemini_schema(const Json& parameters) {
  return project_gemini_schema(prepare_gemini_schema(parameters));
}

}  // namespace vantro::llm
