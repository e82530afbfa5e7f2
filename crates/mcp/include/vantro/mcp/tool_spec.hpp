#pragma once
// The system's record of one server tool, made from a `tools/list` entry: the input schema made
// acceptable to model providers (an object schema with consistent `properties` and `required`) and
// kept within 8192 characters by shedding optional parameters, every server text cleaned. The same
// record is what the tool cache files hold.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/document.hpp"

namespace vantro::mcp {

struct ToolHints {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool operator==(const ToolHints&) const = default;
};

struct ToolSpec {
  // As the server lists it (the name a call is sent with).
  std::string name;
  std::optional<std::string> description;
  codec::JsonDocument input_schema;
  ToolHints hints;

  // Never fails: any entry yields a spec.
  static ToolSpec from_tool(const codec::JsonDocument& listed);
  // {"name", "description" (left out when absent), "input_schema", "hints": {read_only, destructive,
  // idempotent}}.
  codec::JsonDocument to_json() const;
  // Fails naming a missing `name` or `input_schema`.
  [[nodiscard]] static std::expected<ToolSpec, std::string> from_json(const codec::JsonDocument& value);

  bool operator==(const ToolSpec&) const = default;
};

// Whether the listed tool can only be called as a task (`execution.taskSupport` "required"), which this client
// does not do: such a tool is never offered.
bool requires_task_support(const codec::JsonDocument& listed);

// The specs of the listed tools the model may be offered, in order; the ones left out are logged for `server_id`.
std::vector<ToolSpec> offered_tool_specs(const std::vector<codec::JsonDocument>& listed, std::string_view server_id);

// The text whole when it has at most n characters, else its first n and "… [truncated]".
std::string truncate_with_marker(std::string_view text, std::size_t n);
// Names joined by ", " while the text stays within `limit` characters, then ", … and {rest} more".
std::string join_names_limited(const std::vector<std::string>& names, std::size_t limit = 512);

}  // namespace vantro::mcp
