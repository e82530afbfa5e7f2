#include "discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "front_matter.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/utf8_bom.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/extension_state.hpp"

namespace fs = std::filesystem;

namespace vantro::engine::skills {
namespace {

constexpr std::string_view kSkillFile = "SKILL.md";
constexpr std::string_view kNoDescription = "frontmatter 里没有 description（模型据此判断何时用它）";

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string too_large(std::uint64_t size) {
  return fmt::format("SKILL.md 有 {} 字节，超过 {} —— frontmatter 不该这么大", size, kMaxSkillFileBytes);
}

std::string invisible_in(std::string_view field) { return fmt::format("frontmatter 的 {} 含不可见控制字符", field); }

// Where the open file really lies, after every link on the way was followed.
std::optional<fs::path> real_path_of(int fd) {
  std::error_code ec;
  fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return real;
}

bool lies_within(const fs::path& real, const fs::path& root) {
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last element of a root ending in "/"
    if (p == real.end() || *p != *r) return false;
  }
  return true;
}

std::string strip_bom(std::string text) {
  if (text.size() > 2 && text.starts_with(common::kUtf8Bom)) text.erase(0, common::kUtf8Bom.size());
  return text;
}

std::string duplicate_warning(const std::string& name, const fs::path& used, const fs::path& ignored) {
  return fmt::format("技能 {} 有两份：用了 {}，忽略了 {}", name, used.string(), ignored.string());
}

// The name's entry; a project skill never takes the place of the user's own.
void put(std::map<std::string, DiscoveredSkill>& found, DiscoveredSkill skill, bool warn_on_replace,
         std::vector<std::string>& warnings) {
  auto it = found.find(skill.name);
  if (it == found.end()) {
    std::string key = skill.name;
    found.emplace(std::move(key), std::move(skill));
    return;
  }
  if (it->second.scope == SkillScope::User && skill.scope == SkillScope::Project) {
    warnings.push_back(duplicate_warning(skill.name, it->second.path, skill.path));
    return;
  }
  if (warn_on_replace) warnings.push_back(duplicate_warning(skill.name, skill.path, it->second.path));
  it->second = std::move(skill);
}

}  // namespace

SkillConfinement project_confinement(const fs::path& project) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(project, ec), ec);
  if (ec) root = fs::absolute(project, ec).lexically_normal();
  return {std::move(root)};
}

std::expected<std::string, std::string> read_skill_text(const fs::path& path, const SkillConfinement& confinement) {
  // Non-blocking, so a FIFO put in place of the file cannot hold the turn.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("SKILL.md 不是普通文件"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSkillFileBytes) return std::unexpected(too_large(st.st_size));
  if (confinement.within) {
    auto real = real_path_of(fd.get());
    if (!real) return std::unexpected(std::string("读不出 SKILL.md 的实际位置"));
    if (!lies_within(*real, *confinement.within))
      return std::unexpected(fmt::format("SKILL.md 实际在项目之外：{}", real->string()));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A file that grew after the size was taken is held to the same limit.
    if (text.size() > kMaxSkillFileBytes) return std::unexpected(too_large(text.size()));
  }
  if (common::first_invalid_utf8(text)) return std::unexpected(std::string("文件内容不是有效的 UTF-8"));
  return text;
}

std::expected<DiscoveredSkill, std::string> load_skill_file(const fs::path& path, const std::string& fallback_name,
                                                            SkillScope scope, const SkillConfinement& confinement) {
  auto read = read_skill_text(path, confinement);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string text = strip_bom(std::move(*read));
  auto split = split_front_matter(text);
  if (!split) return std::unexpected(std::string("开头没有 `---` 包起来的 YAML frontmatter"));
  Frontmatter front;
  if (auto error = read_front_matter(split->front, front)) return std::unexpected("frontmatter 解析失败：" + *error);

  const std::optional<std::string>& given = front.description ? front.description : front.when_to_use;
  if (!given) return std::unexpected(std::string(kNoDescription));
  std::string description(common::trim_unicode_white_space(*given));
  if (common::char_count(description) > kMaxDescriptionChars)
    description = common::first_chars(description, kMaxDescriptionChars) + "\u2026";
  if (description.empty()) return std::unexpected(std::string(kNoDescription));
  if (has_invisible_character(description)) return std::unexpected(invisible_in("description"));

  std::string name = front.name ? std::string(common::trim_unicode_white_space(*front.name)) : std::string();
  if (name.empty()) name = fallback_name;
  if (has_invisible_character(name)) return std::unexpected(invisible_in("name"));
  return DiscoveredSkill{std::move(name), std::move(description), path, scope};
}

std::expected<DiscoveredSkill, std::string> load_skill_dir(const fs::path& dir, SkillScope scope) {
  fs::path last = dir.filename();
  if (last.empty()) last = dir.parent_path().filename();
  const std::string name = last.string();
  if (common::first_invalid_utf8(name)) return std::unexpected(std::string("技能目录名不是有效 UTF-8"));
  return load_skill_file(dir / kSkillFile, name, scope);
}

std::vector<DiscoveredSkill> scan_skill_root(const fs::path& root, SkillScope scope, std::vector<std::string>& warnings,
                                             const SkillConfinement& confinement) {
  std::vector<DiscoveredSkill> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    std::error_code probe;
    if (!fs::is_directory(dir, probe)) continue;
    if (fs::exists(fs::symlink_status(dir / common::kDisabledMarker, probe))) continue;
    const fs::path file = dir / kSkillFile;
    if (!fs::is_regular_file(file, probe)) continue;
    auto skill = load_skill_file(file, common::utf8_lossy(dir.filename().string()), scope, confinement);
    if (skill) found.push_back(std::move(*skill));
    else warnings.push_back(file.string() + " 没能装上：" + skill.error());
  }
  return found;
}

SkillDiscovery discover_skills(const config::AppDirs& dirs, const fs::path& project,
                               const std::optional<common::WorkspaceId>& workspace) {
  SkillDiscovery out;
  std::map<std::string, DiscoveredSkill> found;
  const SkillConfinement in_project = project_confinement(project);
  const std::pair<fs::path, SkillScope> roots[] = {
      {dirs.data_dir / "skills", SkillScope::User},
      {project / ".vantro" / "skills", SkillScope::Project},
      {project / ".claude" / "skills", SkillScope::Project},
  };
  for (const auto& [root, scope] : roots) {
    const SkillConfinement confinement = scope == SkillScope::Project ? in_project : SkillConfinement{};
    for (auto& skill : scan_skill_root(root, scope, out.warnings, confinement))
      put(found, std::move(skill), true, out.warnings);
  }

  common::PluginSet plugins = common::discover_plugins(common::plugins_dir(dirs.data_dir), project);
  for (const auto& problem : plugins.errors) out.warnings.push_back(problem.display());
  const config::ExtensionState state = config::ExtensionState::load(dirs, workspace);
  for (const auto& plugin : plugins.plugins) {
    const bool in_proj = plugin.scope == common::PluginScope::Project;
    const auto definition = in_proj ? config::DefinitionScope::project() : config::DefinitionScope::global();
    if (!state.is_enabled(config::ExtensionKind::Plugin, plugin.name, definition, plugin.enabled)) continue;
    const SkillScope scope = in_proj ? SkillScope::Project : SkillScope::User;
    const SkillConfinement confinement = in_proj ? in_project : SkillConfinement{};
    for (auto& skill : scan_skill_root(plugin.root / "skills", scope, out.warnings, confinement)) {
      skill.name = plugin.name + ":" + skill.name;
      put(found, std::move(skill), false, out.warnings);
    }
  }

  if (found.size() > kMaxSkills)
    out.warnings.push_back(
        fmt::format("发现 {} 个技能，只列出前 {} 个（再多目录本身就成了噪音）", found.size(), kMaxSkills));
  for (auto& [name, skill] : found) {
    if (out.skills.size() == kMaxSkills) break;
    out.skills.push_back(std::move(skill));
  }
  return out;
}

}  // namespace vantro::engine::skills
