#include "vantro/tool_api/registry/tool_set.hpp"

namespace vantro::tool_api {

void ToolSet::insert(std::shared_ptr<const Tool> tool) {
  std::string name = tool->identity().name;
  if (auto kept = kept_.find(name); kept != kept_.end()) kept_.erase(kept);
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

bool ToolSet::remove(std::string_view name) {
  if (auto kept = kept_.find(name); kept != kept_.end()) kept_.erase(kept);
  auto it = tools_.find(name);
  if (it == tools_.end()) return false;
  tools_.erase(it);
  return true;
}

void ToolSet::keep_availability() {
  for (const auto& [name, tool] : tools_) kept_.insert_or_assign(name, tool->is_available());
}

bool ToolSet::available(std::string_view name) const {
  if (auto kept = kept_.find(name); kept != kept_.end()) return kept->second;
  auto tool = find(name);
  return tool && tool->is_available();
}

std::shared_ptr<const Tool> ToolSet::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

bool mentions_external_tools(const ToolSet& set, std::span<const std::string> names) {
  for (const std::string& name : names) {
    if (name.starts_with("mcp__")) return true;
    auto tool = set.find(name);
    if (tool && tool->identity().effect != ToolEffect::ReadOnly) return true;
  }
  return false;
}

}  // namespace vantro::tool_api
