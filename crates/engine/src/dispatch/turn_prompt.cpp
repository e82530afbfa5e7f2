#include "turn_prompt.hpp"

#include <algorithm>

#include "extensions/extension_runtime.hpp"
#include "skills/catalog.hpp"
#include "vantro/permissions/hook_config.hpp"

namespace vantro::engine {

namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

bool mcp_allowed(const std::optional<std::vector<std::string>>& selection) {
  if (!selection) return true;
  return std::ranges::any_of(*selection, [](const std::string& name) {
    return name.size() > kMcpPrefix.size() - 1 && name.starts_with(kMcpPrefix);
  });
}

context::SkillDiscovery prompt_skills(const skills::SkillCatalog& catalog) {
  skills::SkillDiscovery found = catalog.discover();
  context::SkillDiscovery out;
  out.warnings = std::move(found.warnings);
  for (auto& s : found.skills)
    out.skills.push_back(context::SkillInfo{std::move(s.name), std::move(s.description), std::move(s.path),
                                            s.scope == skills::SkillScope::Project});
  return out;
}

}  // namespace

TurnPreparation system_prompt_preparation(std::shared_ptr<const PromptSources> sources) {
  return [sources](const TurnSetup& setup) {
    TurnExtras extras;
    context::PromptInputs inputs;
    const tool_api::ToolSet* tools = &sources->tools;
    if (sources->extensions) {
      auto assembly = assemble_extensions(*sources->extensions, setup.workspace_root, setup.session.workspace_id,
                                          sources->tools, setup.context_window);
      extras.notices = std::move(assembly.notices);
      inputs.unavailable_mcp_servers = std::move(assembly.notes);
      extras.tools = std::move(assembly.tools);
      extras.tools->keep_availability();
      tools = &*extras.tools;
    }
    std::vector<std::string> names;
    for (const auto& [name, tool] : tools->tools()) {
      if (!tools->available(name)) continue;
      if (setup.tool_selection && std::ranges::find(*setup.tool_selection, name) == setup.tool_selection->end())
        continue;
      names.push_back(name);
    }
    inputs.workspace_root = setup.workspace_root;
    inputs.working_dir = setup.cwd;
    inputs.mcp_enabled = mcp_allowed(setup.tool_selection);
    inputs.external_tools = tool_api::mentions_external_tools(*tools, names);
    for (const auto& name : names) {
      const auto tool = tools->find(name);
      if (auto guidance = tool ? tool->guidance() : std::nullopt)
        inputs.tool_guidance.push_back(context::ToolGuidanceEntry{name, std::move(*guidance), tool->is_deferred()});
    }
    inputs.tool_names = std::move(names);
    if (auto global = sources->db.memory_list(store::MemoryScope::global, std::nullopt, false); global)
      inputs.global_memories = std::move(*global);
    else extras.notices.push_back({"memory.read_global", global.error().message(), agent::NoticeLevel::Warn});
    if (auto local = sources->db.memory_list(store::MemoryScope::workspace, setup.session.workspace_id, false); local)
      inputs.workspace_memories = std::move(*local);
    else extras.notices.push_back({"memory.read_workspace", local.error().message(), agent::NoticeLevel::Warn});
    inputs.project_trusted = permissions::project_listed_as_trusted(sources->hooks_file, setup.workspace_root);
    if (!sources->dirs) {
      extras.system = context::build_system_prompt(sources->environment, inputs);
      return extras;
    }
    auto catalog =
        std::make_shared<skills::SkillCatalog>(*sources->dirs, setup.session.workspace_id, setup.workspace_root);
    context::PromptEnvironment environment = sources->environment;
    environment.discover_skills = [catalog](const std::filesystem::path&) { return prompt_skills(*catalog); };
    extras.system = context::build_system_prompt(environment, inputs);
    extras.skills = std::move(catalog);
    return extras;
  };
}

}  // namespace vantro::engine
