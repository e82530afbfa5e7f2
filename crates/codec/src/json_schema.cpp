// JSON Schema checks through valijson; its exceptions stay inside this file.
#include "vantro/codec/json_schema.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <regex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/valijson_adapter.hpp"  // first: it switches valijson to exceptions

// g++ 12 reports a false overlap in valijson's own string handling at -O2 and above.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#pragma GCC diagnostic pop

#include "vantro/codec/limits.hpp"

namespace vantro::codec {

namespace valijson_support {

const JsonDocument& empty_array() {
  static const JsonDocument value = JsonDocument::array();
  return value;
}

const JsonDocument& empty_object() {
  static const JsonDocument value = JsonDocument::object();
  return value;
}

bool DocValue::isInteger() const {
  if (value_->is_unsigned() || value_->is_signed()) return true;
  if (!value_->is_float()) return false;
  const double f = value_->as_float();
  return std::isfinite(f) && std::trunc(f) == f;
}

bool DocValue::getInteger(std::int64_t& result) const {
  if (!isInteger()) return false;
  if (value_->is_signed()) {
    result = value_->as_signed();
  } else if (value_->is_unsigned()) {
    const std::uint64_t u = value_->as_unsigned();
    result = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
  } else {
    result = static_cast<std::int64_t>(value_->as_float());
  }
  return true;
}

}  // namespace valijson_support

namespace {

std::optional<std::string> regex_error(const std::string& pattern) {
  try {
    std::regex compiled(pattern);
  } catch (const std::regex_error& e) {
    return "the pattern \"" + pattern + "\" does not compile: " + e.what();
  }
  return std::nullopt;
}

// Whether the schema matches strings with regular expressions; an error when one of them does not compile
// (valijson would only find out while checking, and blame the value).
std::expected<bool, std::string> uses_regex(const JsonDocument& schema) {
  bool uses = false;
  const auto visit = [&uses](const JsonDocument& child) -> std::optional<std::string> {
    auto child_uses = uses_regex(child);
    if (!child_uses) return std::move(child_uses.error());
    uses = uses || *child_uses;
    return std::nullopt;
  };
  if (schema.is_array()) {
    for (const JsonDocument& item : schema.as_array()) {
      if (auto bad = visit(item)) return std::unexpected(std::move(*bad));
    }
  }
  if (!schema.is_object()) return uses;
  for (const auto& [key, value] : schema.as_object()) {
    const std::string_view name = key;
    if (name == "pattern" && value.is_string()) {
      if (auto bad = regex_error(std::string(value.as_string()))) return std::unexpected(std::move(*bad));
      uses = true;
    } else if (name == "patternProperties" && value.is_object()) {
      for (const auto& [pattern, ignored] : value.as_object()) {
        if (auto bad = regex_error(std::string(std::string_view(pattern)))) return std::unexpected(std::move(*bad));
        uses = true;
      }
    } else if (name == "format" && value.is_string()) {
      const std::string_view format = value.as_string();
      uses = uses || format == "date" || format == "time" || format == "date-time";
    }
    if (auto bad = visit(value)) return std::unexpected(std::move(*bad));
  }
  return uses;
}

std::size_t longest_string(const JsonDocument& value) {
  std::size_t longest = value.is_string() ? value.as_string().size() : 0;
  if (value.is_array()) {
    for (const JsonDocument& item : value.as_array()) longest = std::max(longest, longest_string(item));
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) {
      longest = std::max({longest, std::string_view(key).size(), longest_string(member)});
    }
  }
  return longest;
}

// The node a local `$ref` ("#/a/b") points at, or null when it is not local or does not resolve.
const JsonDocument* resolve_local(const JsonDocument& root, std::string_view ref) {
  if (!ref.starts_with('#')) return nullptr;
  ref.remove_prefix(1);
  const JsonDocument* node = &root;
  while (!ref.empty()) {
    if (ref.front() != '/') return nullptr;
    ref.remove_prefix(1);
    const std::size_t end = std::min(ref.find('/'), ref.size());
    std::string token;
    for (std::size_t i = 0; i < end; ++i) {
      if (ref[i] == '~' && i + 1 < end && (ref[i + 1] == '0' || ref[i + 1] == '1')) {
        token += ref[++i] == '0' ? '~' : '/';
      } else {
        token += ref[i];
      }
    }
    ref.remove_prefix(end);
    const JsonDocument* next = nullptr;
    if (node->is_object()) {
      for (const auto& [key, value] : node->as_object()) {
        if (std::string_view(key) == token) next = &value;
      }
    } else if (node->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
               token.size() < 10 && std::stoul(token) < node->as_array().size()) {
      next = &node->as_array()[std::stoul(token)];
    }
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

const JsonDocument* ref_of(const JsonDocument& node) {
  if (!node.is_object()) return nullptr;
  for (const auto& [key, value] : node.as_object()) {
    if (std::string_view(key) == "$ref" && value.is_string()) return &value;
  }
  return nullptr;
}

// valijson follows a `$ref` that points at another `$ref` without end when the chain loops back.
std::optional<std::string> ref_loop(const JsonDocument& root, const JsonDocument& node) {
  if (const JsonDocument* ref = ref_of(node)) {
    std::vector<const JsonDocument*> seen{&node};
    for (const JsonDocument* at = resolve_local(root, ref->as_string()); at && ref_of(*at);
         at = resolve_local(root, ref_of(*at)->as_string())) {
      if (std::ranges::find(seen, at) != seen.end()) {
        return "the $ref \"" + std::string(ref->as_string()) + "\" leads back to itself";
      }
      seen.push_back(at);
    }
  }
  if (node.is_array()) {
    for (const JsonDocument& item : node.as_array()) {
      if (auto loop = ref_loop(root, item)) return loop;
    }
  }
  if (node.is_object()) {
    for (const auto& [key, value] : node.as_object()) {
      if (auto loop = ref_loop(root, value)) return loop;
    }
  }
  return std::nullopt;
}

// The subschemas a check walks, each local `$ref` followed. One that leads back to a schema it is
// inside without going down into a member or an item checks the same value again without end.
class Expansion {
 public:
  explicit Expansion(const JsonDocument& root) : root_(root) { open_.push_back({&root, 0}); }

  std::optional<std::string> check() {
    visit(root_);
    if (error_) return error_;
    if (visited_ > kMaxSchemaExpansion)
      return "the schema expands to more than " + std::to_string(kMaxSchemaExpansion) + " subschemas";
    return std::nullopt;
  }

 private:
  // Keywords whose value is a subschema or an array of them, and those whose value maps names to them;
  // the rest hold data, or nothing a check applies.
  static bool holds_schemas(std::string_view key) {
    return key == "allOf" || key == "anyOf" || key == "oneOf" || key == "not" || key == "if" || key == "then" ||
           key == "else" || descends(key);
  }
  static bool maps_schemas(std::string_view key) {
    return key == "properties" || key == "patternProperties" || key == "dependencies";
  }
  static bool descends(std::string_view key) {
    return key == "properties" || key == "patternProperties" || key == "additionalProperties" || key == "items" ||
           key == "additionalItems" || key == "contains" || key == "propertyNames";
  }

  void visit(const JsonDocument& node) {
    if (error_ || ++visited_ > kMaxSchemaExpansion) return;
    if (node.is_array()) {
      for (const JsonDocument& item : node.as_array()) visit(item);
      return;
    }
    if (!node.is_object()) return;
    if (const JsonDocument* ref = ref_of(node)) follow(ref->as_string());
    for (const auto& [key, value] : node.as_object()) {
      const std::string_view name = key;
      if (!holds_schemas(name) && !maps_schemas(name)) continue;
      const bool down = descends(name);
      descents_ += down;
      if (maps_schemas(name) && value.is_object()) {
        for (const auto& [member, schema] : value.as_object()) visit(schema);
      } else {
        visit(value);
      }
      descents_ -= down;
    }
  }

  void follow(std::string_view ref) {
    const JsonDocument* target = resolve_local(root_, ref);
    if (!target) return;
    const auto at = std::ranges::find(open_, target, &Open::node);
    if (at != open_.end()) {
      // Recursion into a member or an item ends with the value; one on the same value never does.
      if (at->descents == descents_) error_ = "the $ref \"" + std::string(ref) + "\" leads back to itself";
      return;
    }
    open_.push_back({target, descents_});
    visit(*target);
    open_.pop_back();
  }

  struct Open {
    const JsonDocument* node;
    std::size_t descents;
  };
  const JsonDocument& root_;
  std::vector<Open> open_;
  std::size_t descents_ = 0;
  std::size_t visited_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

struct JsonSchema::Compiled {
  valijson::Schema schema;
  bool uses_regex = false;
};

std::expected<JsonSchema, std::string> JsonSchema::compile(const JsonDocument& schema) {
  if (auto loop = ref_loop(schema, schema)) return std::unexpected(std::move(*loop));
  if (auto unbounded = Expansion(schema).check()) return std::unexpected(std::move(*unbounded));
  auto regex = uses_regex(schema);
  if (!regex) return std::unexpected(std::move(regex.error()));
  auto compiled = std::make_shared<Compiled>();
  compiled->uses_regex = *regex;
  try {
    valijson::SchemaParser parser;
    parser.populateSchema(valijson_support::DocAdapter(schema), compiled->schema);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return JsonSchema(std::move(compiled));
}

std::optional<std::string> JsonSchema::first_violation(const JsonDocument& value) const {
  if (compiled_->uses_regex) {
    if (const std::size_t longest = longest_string(value); longest > kMaxRegexSubjectBytes) {
      return "a string of " + std::to_string(longest) + " bytes is too long to check against the schema's patterns";
    }
  }
  valijson::Validator validator;
  valijson::ValidationResults results;
  try {
    if (validator.validate(compiled_->schema, valijson_support::DocAdapter(value), &results)) return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  valijson::ValidationResults::Error error;
  if (!results.popError(error)) return std::string("the value does not match the schema");
  std::string path;
  for (const std::string& step : error.context) path += step;
  return path.empty() ? error.description : path + ": " + error.description;
}

}  // namespace vantro::codec
