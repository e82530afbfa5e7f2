#pragma once
// The tools of one run of the agent loop, with the deferred tools that stay out of the model's context
// until load_tool loads them.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/registry/tool_set.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::codec {
class JsonSchema;
}

namespace vantro::tool_api {

// A tool's input schema compiled for checking call arguments, or why it does not compile.
using ArgsSchema = std::expected<codec::JsonSchema, std::string>;

struct DeferredEntry {
  // The one-line description of the listing.
  std::string summary;
  // The tool's guidance as one block, shown by load_tool.
  std::optional<std::string> guidance_block;
  friend bool operator==(const DeferredEntry&, const DeferredEntry&) = default;
};

using DeferredEntries = std::map<std::string, DeferredEntry, std::less<>>;

// Names of deferred tools loaded in this session, shared by a registry and its load_tool. The mutex is
// held only for a lookup or an update.
struct LoadedNames {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

class ToolRegistry {
 public:
  // Keeps the available tools of the set (primary-only ones only when `include_primary_only`): all of
  // them in name order, or those of the allow-list in its order. A name listed twice is kept once, so
  // no tool name is ever sent to the model twice.
  static ToolRegistry create(const ToolSet& set, const std::optional<std::vector<std::string>>& allow_list,
                             bool include_primary_only);

  // load_tool for "load_tool"; otherwise the first tool of that name, a deferred one only once loaded.
  std::shared_ptr<const Tool> get(std::string_view name) const;
  // Eager and loaded tools in order, then load_tool when present. Each tool's definition is taken once,
  // when the registry is made: a tool's definition stays what it is for the tool's life.
  std::vector<ToolDefinition> definitions() const;
  // The same list, shared: one list for as long as the offered tools stay the same, so a caller may
  // keep what it made of it until the list it gets is another.
  std::shared_ptr<const std::vector<ToolDefinition>> offered_definitions() const;
  // The tool's input schema compiled, once for this registry when the tool is one of its own; null for
  // a schema that is empty or not an object, which accepts anything.
  std::shared_ptr<const ArgsSchema> args_schema(const Tool& tool) const;
  std::vector<std::string> offered_names() const;
  // The system-prompt block listing the deferred tools not yet loaded; none when there are none.
  std::optional<std::string> deferred_listing() const;
  // Adds the names that are deferred in this registry; ignores the others.
  void mark_loaded(std::span<const std::string> names);

  const std::vector<std::shared_ptr<const Tool>>& tools() const { return tools_; }
  // Allow-list names the set lacks, in allow-list order.
  const std::vector<std::string>& missing() const { return missing_; }
  const DeferredEntries& deferred() const { return deferred_; }
  const std::shared_ptr<const Tool>& load_tool() const { return load_tool_; }

 private:
  bool is_loaded(std::string_view name) const;

  struct Compiled;
  struct Offered;

  std::vector<std::shared_ptr<const Tool>> tools_;
  std::vector<ToolDefinition> definitions_;  // of tools_, in their order
  std::optional<ToolDefinition> load_tool_definition_;
  std::shared_ptr<Compiled> compiled_;
  std::shared_ptr<Offered> offered_;
  std::vector<std::string> missing_;
  std::shared_ptr<LoadedNames> loaded_;
  DeferredEntries deferred_;
  std::shared_ptr<const Tool> load_tool_;
};

// The description's first line, trimmed, cut to 200 characters: at the last ". " within them, or with
// "…" appended.
std::string description_summary(std::string_view description);

// "- `name`: " followed by the rendered guidance lines joined by a line feed and two spaces.
std::string guidance_block(std::string_view name, const DeferredGuidance& guidance);

}  // namespace vantro::tool_api
