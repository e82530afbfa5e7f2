#pragma once
// The skills of one turn: the list the model may choose from and the loading of one by name. It keeps
// only where to look; every call discovers afresh, so skills added, removed or disabled on disk count at
// the next call.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/tool_api/services.hpp"

namespace vantro::engine::skills {

class SkillCatalog final : public tool_api::SkillLoader {
 public:
  SkillCatalog(config::AppDirs dirs, std::optional<common::WorkspaceId> workspace, std::filesystem::path project);

  SkillDiscovery discover() const;
  std::vector<std::string> list_names() const override;
  // The skill's body after its front matter, the SHA-256 of the file as read, and the front-matter keys
  // this system does not apply.
  [[nodiscard]] std::expected<tool_api::LoadedSkill, std::string> load(std::string_view name) override;

 private:
  config::AppDirs dirs_;
  std::optional<common::WorkspaceId> workspace_;
  std::filesystem::path project_;
};

}  // namespace vantro::engine::skills
