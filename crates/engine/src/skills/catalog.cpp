#include "catalog.hpp"

#include <algorithm>
#include <utility>

#include "front_matter.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/utf8_bom.hpp"

namespace vantro::engine::skills {

SkillCatalog::SkillCatalog(config::AppDirs dirs, std::optional<common::WorkspaceId> workspace,
                           std::filesystem::path project)
    : dirs_(std::move(dirs)), workspace_(std::move(workspace)), project_(std::move(project)) {}

SkillDiscovery SkillCatalog::discover() const { return discover_skills(dirs_, project_, workspace_); }

std::vector<std::string> SkillCatalog::list_names() const {
  std::vector<std::string> names;
  for (auto& skill : discover().skills) names.push_back(std::move(skill.name));
  return names;
}

std::expected<tool_api::LoadedSkill, std::string> SkillCatalog::load(std::string_view name) {
  SkillDiscovery found = discover();
  auto it = std::ranges::find(found.skills, name, &DiscoveredSkill::name);
  if (it == found.skills.end()) return std::unexpected("技能 " + std::string(name) + " 不在库里了");
  // Read under the same limits as discovery: the file may have changed since.
  const SkillConfinement confinement =
      it->scope == SkillScope::Project ? project_confinement(project_) : SkillConfinement{};
  auto text = read_skill_text(it->path, confinement);
  if (!text) return std::unexpected("读不了 " + it->path.string() + "：" + text.error());

  tool_api::LoadedSkill loaded;
  loaded.name = it->name;
  loaded.path = it->path.string();
  loaded.revision = common::sha256_hex(*text);
  std::string_view unmarked = *text;
  if (unmarked.size() > 2 && unmarked.starts_with(common::kUtf8Bom)) unmarked.remove_prefix(common::kUtf8Bom.size());
  if (auto split = split_front_matter(unmarked)) {
    loaded.body = std::string(split->body);
    loaded.unsupported = unsupported_features(split->front);
  } else {
    loaded.body = std::string(unmarked);
  }
  return loaded;
}

}  // namespace vantro::engine::skills
