#include "vantro/tool_api/registry/tool_registry.hpp"

#include <algorithm>

#include "vantro/tool_api/registry/load_tool.hpp"
#include "vantro/tool_api/limits.hpp"
#include "vantro/tool_api/text.hpp"

namespace vantro::tool_api {
namespace {

bool passes(const Tool& tool, bool include_primary_only) {
  return tool.is_available() && (include_primary_only || !tool.primary_run_only());
}

}  // namespace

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
      if (passes(*tool, include_primary_only)) registry.tools_.push_back(tool);
    }
  } else {
    std::vector<std::string_view> seen;
    for (const std::string& name : *allow_list) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      auto tool = set.find(name);
      if (!tool) {
        registry.missing_.push_back(name);
      } else if (passes(*tool, include_primary_only)) {
        registry.tools_.push_back(std::move(tool));
      }
    }
  }

  for (const auto& tool : registry.tools_) {
    if (!tool->is_deferred()) continue;
    std::string name = tool->identity().name;
    if (registry.deferred_.contains(name)) continue;
    DeferredEntry entry{description_summary(tool->definition().description), std::nullopt};
    if (auto guidance = tool->guidance()) entry.guidance_block = guidance_block(name, *guidance);
    registry.deferred_.emplace(std::move(name), std::move(entry));
  }

  registry.loaded_ = std::make_shared<LoadedNames>();
  if (!registry.deferred_.empty()) registry.load_tool_ = make_load_tool(registry.loaded_, registry.deferred_);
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

std::vector<ToolDefinition> ToolRegistry::definitions() const {
  std::vector<ToolDefinition> out;
  for (const auto& tool : tools_) {
    if (tool->is_deferred() && !is_loaded(tool->identity().name)) continue;
    out.push_back(tool->definition());
  }
  if (load_tool_) out.push_back(load_tool_->definition());
  return out;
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
