#include "vantro/tool_api/registry/tool_registry.hpp"

#include <algorithm>

#include "vantro/codec/json_schema.hpp"
#include "vantro/tool_api/registry/load_tool.hpp"
#include "vantro/tool_api/limits.hpp"
#include "vantro/tool_api/text.hpp"

namespace vantro::tool_api {
namespace {

bool passes(const ToolSet& set, std::string_view name, const Tool& tool, bool include_primary_only) {
  return (include_primary_only || !tool.primary_run_only()) && set.available(name);
}

std::shared_ptr<const ArgsSchema> compile_args(const ToolDefinition& definition) {
  const codec::JsonDocument& schema = definition.input_schema;
  if (!schema.is_object() || schema.as_object().empty()) return nullptr;
  return std::make_shared<const ArgsSchema>(codec::JsonSchema::compile(schema));
}

}  // namespace

// The schemas compiled so far, by the tool they are of; the registry's own tools outlive it.
struct ToolRegistry::Compiled {
  std::mutex mutex;
  std::map<const Tool*, std::shared_ptr<const ArgsSchema>> schemas;
};

// The last offered list, by how many names were loaded when it was made: names are only ever added, and
// only deferred ones of the registry, so the same count means the same list.
struct ToolRegistry::Offered {
  std::mutex mutex;
  std::size_t loaded = 0;
  std::shared_ptr<const std::vector<ToolDefinition>> list;
};

std::string description_summary(std::string_view description) {
  std::string_view line = description.substr(0, description.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_unicode_white_space(line);
  if (char_count(line) <= kMaxSummaryChars) return std::string(line);
  std::string_view head = line.substr(0, char_prefix_bytes(line, kMaxSummaryChars));
  std::size_t stop = head.rfind(". ");
  if (stop != std::string_view::npos) return std::string(head.substr(0, stop + 1));
  return std::string(head) + "\u2026";
}

std::string guidance_block(std::string_view name, const DeferredGuidance& guidance) {
  std::string block = "- `" + std::string(name) + "`: ";
  bool first = true;
  for (const std::string& line : guidance.render()) {
    if (!first) block += "\n  ";
    first = false;
    block += line;
  }
  return block;
}

ToolRegistry ToolRegistry::create(const ToolSet& set, const std::optional<std::vector<std::string>>& allow_list,
                                  bool include_primary_only) {
  ToolRegistry registry;
  if (!allow_list) {
    for (const auto& [name, tool] : set.tools()) {
      if (passes(set, name, *tool, include_primary_only)) registry.tools_.push_back(tool);
    }
  } else {
    std::vector<std::string_view> seen;
    for (const std::string& name : *allow_list) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      auto tool = set.find(name);
      if (!tool) {
        registry.missing_.push_back(name);
      } else if (passes(set, name, *tool, include_primary_only)) {
        registry.tools_.push_back(std::move(tool));
      }
    }
  }

  registry.definitions_.reserve(registry.tools_.size());
  for (const auto& tool : registry.tools_) registry.definitions_.push_back(tool->definition());
  for (std::size_t i = 0; i < registry.tools_.size(); ++i) {
    const auto& tool = registry.tools_[i];
    if (!tool->is_deferred()) continue;
    std::string name = tool->identity().name;
    if (registry.deferred_.contains(name)) continue;
    DeferredEntry entry{description_summary(registry.definitions_[i].description), std::nullopt};
    if (auto guidance = tool->guidance()) entry.guidance_block = guidance_block(name, *guidance);
    registry.deferred_.emplace(std::move(name), std::move(entry));
  }

  registry.loaded_ = std::make_shared<LoadedNames>();
  if (!registry.deferred_.empty()) {
    registry.load_tool_ = make_load_tool(registry.loaded_, registry.deferred_);
    registry.load_tool_definition_ = registry.load_tool_->definition();
  }
  registry.compiled_ = std::make_shared<Compiled>();
  registry.offered_ = std::make_shared<Offered>();
  return registry;
}

bool ToolRegistry::is_loaded(std::string_view name) const {
  std::lock_guard lock(loaded_->mutex);
  return loaded_->names.contains(name);
}

std::shared_ptr<const Tool> ToolRegistry::get(std::string_view name) const {
  if (name == "load_tool") return load_tool_;
  for (const auto& tool : tools_) {
    if (tool->identity().name != name) continue;
    if (!tool->is_deferred() || is_loaded(name)) return tool;
    return nullptr;
  }
  return nullptr;
}

std::vector<ToolDefinition> ToolRegistry::definitions() const { return *offered_definitions(); }

std::shared_ptr<const std::vector<ToolDefinition>> ToolRegistry::offered_definitions() const {
  // A registry made otherwise than by `create` has no loaded names and no slot to keep the list in.
  if (!offered_) return std::make_shared<const std::vector<ToolDefinition>>(definitions_);
  std::lock_guard lock(offered_->mutex);
  std::size_t loaded = 0;
  {
    std::lock_guard names(loaded_->mutex);
    loaded = loaded_->names.size();
  }
  if (offered_->list && offered_->loaded == loaded) return offered_->list;
  auto out = std::make_shared<std::vector<ToolDefinition>>();
  out->reserve(definitions_.size() + 1);
  for (std::size_t i = 0; i < tools_.size(); ++i)
    if (!tools_[i]->is_deferred() || is_loaded(tools_[i]->identity().name)) out->push_back(definitions_[i]);
  if (load_tool_definition_) out->push_back(*load_tool_definition_);
  offered_->loaded = loaded;
  offered_->list = std::move(out);
  return offered_->list;
}

std::shared_ptr<const ArgsSchema> ToolRegistry::args_schema(const Tool& tool) const {
  const ToolDefinition* own = &tool == load_tool_.get() && load_tool_definition_ ? &*load_tool_definition_ : nullptr;
  for (std::size_t i = 0; !own && i < tools_.size(); ++i)
    if (tools_[i].get() == &tool) own = &definitions_[i];
  if (!own || !compiled_) return compile_args(tool.definition());
  std::lock_guard lock(compiled_->mutex);
  auto [at, added] = compiled_->schemas.try_emplace(&tool);
  if (added) at->second = compile_args(*own);
  return at->second;
}

std::vector<std::string> ToolRegistry::offered_names() const {
  std::vector<std::string> out;
  for (const auto& tool : tools_) {
    std::string name = tool->identity().name;
    if (tool->is_deferred() && !is_loaded(name)) continue;
    out.push_back(std::move(name));
  }
  if (load_tool_) out.push_back(load_tool_->identity().name);
  return out;
}

std::optional<std::string> ToolRegistry::deferred_listing() const {
  std::string lines;
  {
    std::lock_guard lock(loaded_->mutex);
    for (const auto& [name, entry] : deferred_) {
      if (loaded_->names.contains(name)) continue;
      lines += "\n- `" + name + "`: " + entry.summary;
    }
  }
  if (lines.empty()) return std::nullopt;
  return "Deferred tools (load their full definitions with `load_tool` only when needed in this turn):" + lines;
}

void ToolRegistry::mark_loaded(std::span<const std::string> names) {
  std::lock_guard lock(loaded_->mutex);
  for (const std::string& name : names) {
    if (deferred_.contains(name)) loaded_->names.insert(name);
  }
}

}  // namespace vantro::tool_api
