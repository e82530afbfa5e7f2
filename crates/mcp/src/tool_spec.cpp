#include "vantro/mcp/tool_spec.hpp"

#include <algorithm>
#include <set>

#include "vantro/codec/writer.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/mcp/text_hygiene.hpp"
#include "vantro/telemetry/logging.hpp"
#include "limits.hpp"
#include "json_fields.hpp"

namespace vantro::mcp {

namespace {

using codec::JsonDocument;

std::size_t schema_length(const JsonDocument& schema) { return common::char_count(codec::to_json(schema)); }
bool fits(const JsonDocument& schema) { return schema_length(schema) <= kMaxSchemaChars; }

bool hint(const JsonDocument& annotations, std::string_view key) {
  const JsonDocument* value = annotations.find(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

ToolHints hints_of(const JsonDocument* annotations) {
  if (annotations == nullptr || !annotations->is_object()) return {};
  ToolHints hints;
  hints.read_only = hint(*annotations, "readOnlyHint");
  const JsonDocument* destructive = annotations->find("destructiveHint");
  hints.destructive = destructive != nullptr && destructive->is_bool() ? destructive->as_bool() : !hints.read_only;
  hints.idempotent = hint(*annotations, "idempotentHint");
  return hints;
}

void truncate_descriptions(JsonDocument& node) {
  std::vector<JsonDocument*> pending{&node};
  while (!pending.empty()) {
    JsonDocument* current = pending.back();
    pending.pop_back();
    if (current->is_array()) {
      for (auto& item : current->as_array()) pending.push_back(&item);
    } else if (current->is_object()) {
      for (auto& [key, value] : current->as_object()) {
        if (key == "description" && value.is_string()) {
          value = JsonDocument(truncate_with_marker(value.as_string(), kMaxSchemaDescriptionChars));
        } else {
          pending.push_back(&value);
        }
      }
    }
  }
}

std::vector<std::string> required_names(const JsonDocument& schema) {
  std::vector<std::string> out;
  const JsonDocument* required = schema.find("required");
  if (required == nullptr || !required->is_array()) return out;
  for (const auto& item : required->as_array()) {
    if (item.is_string()) out.emplace_back(item.as_string());
  }
  return out;
}

JsonDocument with_properties(const JsonDocument& schema, const JsonDocument& properties) {
  JsonDocument copy = schema;
  copy.insert_or_assign("properties", properties);
  return copy;
}

// Characters one `"name":value` member adds to an object's JSON text.
std::size_t member_length(std::string_view name, const JsonDocument& value) {
  return common::char_count(codec::to_json(JsonDocument(name))) + 1 + schema_length(value);
}

// The schema's length with `properties` holding members of `members` characters in all (`count` of them),
// found from its length with no properties at all: each member is measured once, never the whole again.
class PropertyBudget {
 public:
  explicit PropertyBudget(const JsonDocument& schema)
      : empty_(schema_length(with_properties(schema, JsonDocument::object()))) {}
  bool fits_with(std::size_t added) const { return length(members_ + added, count_ + 1) <= kMaxSchemaChars; }
  void add(std::size_t added) {
    members_ += added;
    ++count_;
  }

 private:
  std::size_t length(std::size_t members, std::size_t count) const {
    return empty_ + members + (count > 0 ? count - 1 : 0);
  }
  std::size_t empty_;
  std::size_t members_ = 0;
  std::size_t count_ = 0;
};

// Keeps the required properties, then adds optional ones while the schema fits; the names left out. Members
// are gathered in a list and made an object once: an object's lookups are linear, so adding one by one would
// cost the square of their number.
std::vector<std::string> shed_properties(JsonDocument& schema) {
  const std::vector<std::string> required = required_names(schema);
  const std::set<std::string, std::less<>> required_set(required.begin(), required.end());
  const auto is_required = [&](std::string_view name) { return required_set.contains(name); };
  const JsonDocument all = *schema.find("properties");
  JsonDocument::Object kept;
  for (const auto& member : all.as_object()) {
    if (is_required(member.first)) kept.push_back(member);
  }
  if (!fits(with_properties(schema, JsonDocument(kept)))) {
    for (auto& [name, value] : kept) {
      const JsonDocument* type = value.is_object() ? value.find("type") : nullptr;
      value = type != nullptr ? JsonDocument::object({{"type", *type}}) : JsonDocument::object();
    }
    if (!fits(with_properties(schema, JsonDocument(kept)))) {
      JsonDocument bare = JsonDocument::object({{"type", JsonDocument("object")}});
      if (!required.empty()) {
        JsonDocument list = JsonDocument::array();
        for (const auto& name : required) list.push_back(JsonDocument(name));
        bare.insert_or_assign("required", std::move(list));
      }
      schema = std::move(bare);
    }
  }
  PropertyBudget budget(schema);
  for (const auto& [name, value] : kept) budget.add(member_length(name, value));
  std::vector<std::string> omitted;
  for (const auto& member : all.as_object()) {
    if (is_required(member.first)) continue;
    const std::size_t added = member_length(member.first, member.second);
    if (!budget.fits_with(added)) {
      omitted.push_back(member.first.str());
      continue;
    }
    budget.add(added);
    kept.push_back(member);
  }
  schema.insert_or_assign("properties", JsonDocument(std::move(kept)));
  return omitted;
}

// Steps that make any JSON a consistent object schema.
JsonDocument normalise(const JsonDocument* listed) {
  JsonDocument schema = listed != nullptr && listed->is_object() ? *listed : JsonDocument::object();
  if (JsonDocument* properties = schema.find("properties"); properties != nullptr && properties->is_object()) {
    const auto members = properties->as_object();
    if (std::any_of(members.begin(), members.end(), [](const auto& m) { return needs_sanitizing(m.first); })) {
      JsonDocument::Object safe;
      for (const auto& member : members)
        if (!needs_sanitizing(member.first)) safe.push_back(member);
      *properties = JsonDocument(std::move(safe));
    }
  }
  sanitize_json_strings(schema);
  schema.insert_or_assign("type", JsonDocument("object"));
  if (const JsonDocument* properties = schema.find("properties"); properties == nullptr || !properties->is_object()) {
    schema.insert_or_assign("properties", JsonDocument::object());
  }
  const JsonDocument& properties = *schema.find("properties");
  std::set<std::string_view> names;
  for (const auto& member : properties.as_object()) names.insert(member.first.view());
  JsonDocument::Array required;
  std::set<std::string> seen;
  for (auto& name : required_names(schema)) {
    if (!names.contains(name) || !seen.insert(name).second) continue;
    required.emplace_back(std::move(name));
  }
  if (seen.empty()) {
    schema.erase("required");
  } else {
    schema.insert_or_assign("required", std::move(required));
  }
  if (const JsonDocument* extra = schema.find("additionalProperties");
      extra != nullptr && !extra->is_bool() && !extra->is_object()) {
    schema.erase("additionalProperties");
  }
  return schema;
}

}  // namespace

std::string truncate_with_marker(std::string_view text, std::size_t n) {
  if (common::char_count(text) <= n) return std::string(text);
  std::size_t bytes = 0;
  for (std::size_t count = 0; count < n && bytes < text.size(); ++count) {
    char32_t c = 0;
    bytes += std::max<std::size_t>(common::decode_utf8(text, bytes, c), 1);
  }
  return std::string(text.substr(0, bytes)) + "… [truncated]";
}

std::string join_names_limited(const std::vector<std::string>& names, std::size_t limit) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t added = (i == 0 ? 0 : 2) + common::char_count(names[i]);
    if (chars + added > limit) return out + ", … and " + std::to_string(names.size() - i) + " more";
    if (i > 0) out += ", ";
    out += names[i];
    chars += added;
  }
  return out;
}

ToolSpec ToolSpec::from_tool(const JsonDocument& listed) {
  ToolSpec spec;
  spec.name = detail::string_field(listed, "name").value_or("");
  spec.hints = hints_of(listed.is_object() ? listed.find("annotations") : nullptr);
  const JsonDocument* input = listed.is_object() ? listed.find("inputSchema") : nullptr;
  // Past this nothing of the schema is worked on: the tool is offered without parameters.
  const bool oversized = input != nullptr && codec::to_json(*input).size() > kMaxListedSchemaBytes;
  spec.input_schema = normalise(oversized ? nullptr : input);
  std::vector<std::string> omitted;
  if (!fits(spec.input_schema)) {
    truncate_descriptions(spec.input_schema);
    if (!fits(spec.input_schema)) omitted = shed_properties(spec.input_schema);
  }
  if (auto description = detail::string_field(listed, "description")) {
    const std::string clean = sanitize_server_text(*description);
    spec.description = truncate_with_marker(common::trim_unicode_white_space(clean), kMaxToolDescriptionChars);
  }
  if (oversized) {
    const std::string note = "Vantro left out this tool's parameters: its input schema is larger than " +
                             std::to_string(kMaxListedSchemaBytes / (1024 * 1024)) +
                             " MiB. Calls that need them will not work here.";
    spec.description = spec.description ? *spec.description + "\n\n(" + note + ")" : note;
  }
  if (!omitted.empty()) {
    const std::string count = std::to_string(omitted.size());
    const std::string names = join_names_limited(omitted);
    if (spec.description) {
      *spec.description += "\n\n(vantro omitted " + count +
                           " parameter(s) from this tool's schema because it was too large to send: " + names +
                           ". Calls that need them will not work here.)";
    } else {
      spec.description = "The server provided no description. Vantro omitted " + count +
                         " parameter(s) from this tool's schema because it was too large to send: " + names +
                         ". Calls that need them will not work here.";
    }
  }
  return spec;
}

bool requires_task_support(const JsonDocument& listed) {
  const JsonDocument* execution = listed.is_object() ? listed.find("execution") : nullptr;
  const JsonDocument* support =
      execution != nullptr && execution->is_object() ? execution->find("taskSupport") : nullptr;
  return support != nullptr && support->is_string() && support->as_string() == "required";
}

std::vector<ToolSpec> offered_tool_specs(const std::vector<JsonDocument>& listed, std::string_view server_id) {
  std::vector<ToolSpec> out;
  for (const auto& tool : listed) {
    ToolSpec spec = ToolSpec::from_tool(tool);
    if (requires_task_support(tool)) {
      telemetry::log(telemetry::Level::info, "vantro::mcp", "a tool that runs only as a task is not offered",
                     {{"server", std::string(server_id)}, {"tool", sanitize_server_text(spec.name)}});
      continue;
    }
    out.push_back(std::move(spec));
  }
  return out;
}

JsonDocument ToolSpec::to_json() const {
  JsonDocument out = JsonDocument::object({{"name", JsonDocument(name)}});
  if (description) out.insert_or_assign("description", JsonDocument(*description));
  out.insert_or_assign("input_schema", input_schema);
  out.insert_or_assign("hints", JsonDocument::object({{"read_only", JsonDocument(hints.read_only)},
                                                      {"destructive", JsonDocument(hints.destructive)},
                                                      {"idempotent", JsonDocument(hints.idempotent)}}));
  return out;
}

std::expected<ToolSpec, std::string> ToolSpec::from_json(const JsonDocument& value) {
  if (!value.is_object()) return std::unexpected(std::string("a tool record must be an object"));
  ToolSpec spec;
  auto name = detail::string_field(value, "name");
  if (!name) return std::unexpected(std::string("missing field `name`"));
  spec.name = std::move(*name);
  spec.description = detail::string_field(value, "description");
  const JsonDocument* schema = value.find("input_schema");
  if (schema == nullptr) return std::unexpected(std::string("missing field `input_schema`"));
  spec.input_schema = *schema;
  if (const JsonDocument* hints = value.find("hints"); hints != nullptr && hints->is_object()) {
    spec.hints = {hint(*hints, "read_only"), hint(*hints, "destructive"), hint(*hints, "idempotent")};
  }
  return spec;
}

}  // namespace vantro::mcp
