#pragma once
// Skills: folders holding a SKILL.md, found in the user's skill folder, the project's `.vantro/skills` and
// `.claude/skills`, and the `skills` folders of enabled plugins. Discovery reads the disk afresh on every
// call and never fails: problems become warnings.
//
// A project's skills arrive with a cloned repository, so they never replace the user's own skill of the
// same name, and their files are read only where they really lie inside the project.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/ids.hpp"

namespace vantro::config {
struct AppDirs;
}

namespace vantro::engine::skills {

enum class SkillScope : std::uint8_t { User = 0, Project = 1 };

inline constexpr std::uint64_t kMaxSkillFileBytes = 262'144;
inline constexpr std::size_t kMaxDescriptionChars = 300;
inline constexpr std::size_t kMaxSkills = 100;

struct DiscoveredSkill {
  std::string name;
  std::string description;
  std::filesystem::path path;  // its SKILL.md
  SkillScope scope = SkillScope::User;
};

struct SkillDiscovery {
  std::vector<DiscoveredSkill> skills;  // by name, byte-wise; at most kMaxSkills
  std::vector<std::string> warnings;    // in the order they arose
};

// Where a skill file may lie: none for the user's own folders; the project for files that came with it.
struct SkillConfinement {
  std::optional<std::filesystem::path> within;
};

// The project's folder with its links resolved.
SkillConfinement project_confinement(const std::filesystem::path& project);

// The whole text of a SKILL.md, at most kMaxSkillFileBytes and UTF-8; an error text otherwise.
[[nodiscard]] std::expected<std::string, std::string> read_skill_text(const std::filesystem::path& path,
                                                                      const SkillConfinement& confinement = {});

[[nodiscard]] std::expected<DiscoveredSkill, std::string> load_skill_file(const std::filesystem::path& path,
                                                                          const std::string& fallback_name,
                                                                          SkillScope scope,
                                                                          const SkillConfinement& confinement = {});

// One skill folder as a bundle holds it; its disabling marker is not consulted.
[[nodiscard]] std::expected<DiscoveredSkill, std::string> load_skill_dir(const std::filesystem::path& dir,
                                                                         SkillScope scope);

// The skills directly in a root, in listing order; failures are appended to `warnings`.
std::vector<DiscoveredSkill> scan_skill_root(const std::filesystem::path& root, SkillScope scope,
                                             std::vector<std::string>& warnings,
                                             const SkillConfinement& confinement = {});

// `workspace` selects the project's extension switches; none applies the global ones only.
SkillDiscovery discover_skills(const config::AppDirs& dirs, const std::filesystem::path& project,
                               const std::optional<common::WorkspaceId>& workspace);

}  // namespace vantro::engine::skills
