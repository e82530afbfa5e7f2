#pragma once
// The built-in tools with their fixed answers to the descriptive operations of the tool interface.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/registry/tool_set.hpp"
#include "vantro/tool_api/tool.hpp"

namespace vantro::tool_api {

// Who makes a built-in tool: one of the tool families, the engine, or each registry.
enum class ToolMaker { File, Compute, Database, Search, Shell, Web, Session, Agent, Task, Widget, Engine, Registry };

struct CatalogueEntry {
  std::string_view name;
  ToolEffect effect;
  bool modifies_workspace;
  bool deferred;
  bool has_guidance;
  bool primary_run_only;
  std::optional<std::string_view> extension_group;
  ToolMaker maker;
};

// All thirty-two, load_tool included.
std::span<const CatalogueEntry> builtin_tool_catalogue();
const CatalogueEntry* catalogue_entry(std::string_view name);

// A built-in tool answers identity, extension group, primary-only, workspace and deferral from its
// catalogue entry; the tool body gives the definition, the guidance, availability and execute.
class BuiltinTool : public Tool {
 public:
  // `name` must be in the catalogue.
  explicit BuiltinTool(std::string_view name);

  ToolIdentity identity() const override { return {std::string(entry_->name), kBuiltinSource, entry_->effect}; }
  std::optional<std::string_view> extension_group() const override { return entry_->extension_group; }
  bool primary_run_only() const override { return entry_->primary_run_only; }
  bool modifies_workspace() const override { return entry_->modifies_workspace; }
  bool is_deferred() const override { return entry_->deferred; }

 protected:
  const CatalogueEntry& entry() const { return *entry_; }

 private:
  const CatalogueEntry* entry_;
};

using ToolList = std::vector<std::shared_ptr<const Tool>>;

// The engine's own tools and settings for the start-up tool set.
struct EngineTools {
  bool widgets_enabled = false;
  // The shell bound to the configured backend, or why no backend was found.
  std::expected<std::shared_ptr<const Tool>, std::string> shell = std::unexpected(std::string());
  std::shared_ptr<const Tool> web_search;
  // Inserted in this order when present.
  std::shared_ptr<const Tool> db;
  std::shared_ptr<const Tool> connections;
  std::shared_ptr<const Tool> media_info;
  std::shared_ptr<const Tool> media_process;
  std::shared_ptr<const Tool> speech_transcribe;
  std::shared_ptr<const Tool> speech_synthesize;
  std::shared_ptr<const Tool> memory_update;
};

struct AssembledTools {
  ToolSet tools;
  // Warnings for the user, in Chinese.
  std::vector<std::string> warnings;
};

// The start-up tool set: `base` (normally the engine's built-in tool set) without widget unless enabled, shell
// replaced by the engine's or left out with a warning, then web_search and the engine's tools
// inserted in order, each replacing a tool of the same name.
AssembledTools assemble_builtin_tools(ToolSet base, EngineTools engine);

}  // namespace vantro::tool_api
