// Putting the effective policy of a call together from the built-in rules, the files and the grants.
#include "vantro/permissions/policy_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "file_stamp.hpp"
#include "limits.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/permissions/confinement_policy.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::permissions {
namespace {

using policy_core::Access;
using policy_core::Effect;
using policy_core::PathRule;
using policy_core::Policy;
using policy_core::Zone;

std::string absolute_text(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return common::utf8_lossy((ec ? p : abs).lexically_normal().string());
}

template <class Rules>
void append(Rules& to, const Rules& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Absent (or metadata unreadable) is skipped; a file that is there must load.
std::expected<std::optional<Policy>, std::string> read_policy_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::optional<Policy>{};
  auto loaded = policy_core::load_policy_file(path);
  if (!loaded) return std::unexpected(fmt::format("cannot load policy {}: {}", path.string(), loaded.error().text));
  return std::optional<Policy>(std::move(*loaded));
}

std::array<const std::filesystem::path*, 4> program_folders(const config::AppDirs& dirs) {
  return {&dirs.config_dir, &dirs.data_dir, &dirs.state_dir, &dirs.cache_dir};
}

// Wherever this program keeps its vault, key and state, a confined command reads none of it.
void add_program_secrets(const config::AppDirs& dirs, common::ConfinementExtras& into) {
  for (const auto* d : program_folders(dirs)) into.secrets.emplace_back(absolute_text(*d));
}

}  // namespace

std::filesystem::path policy_home(const config::AppDirs& dirs) {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v && !common::first_invalid_utf8(v)) return v;
  }
  auto parent = dirs.config_dir.parent_path();
  return parent.empty() ? dirs.config_dir : parent;
}

std::filesystem::path global_policy_path(const config::AppDirs& dirs) { return dirs.config_dir / "policy.yaml"; }
std::filesystem::path project_policy_path(const std::filesystem::path& workspace) {
  return workspace / ".vantro" / "policy.yaml";
}

void extend_rules(Policy& policy, const Policy& other) {
  append(policy.commands, other.commands);
  append(policy.exec, other.exec);
  append(policy.paths, other.paths);
  append(policy.scripts, other.scripts);
  append(policy.protected_delete, other.protected_delete);
  append(policy.protected_write, other.protected_write);
}

std::size_t drop_allowing_rules(Policy& policy) {
  auto allows = [](const auto& r) { return r.effect == Effect::allow; };
  return std::erase_if(policy.commands, allows) + std::erase_if(policy.exec, allows) +
         std::erase_if(policy.paths, allows) + std::erase_if(policy.scripts, allows);
}

std::expected<EffectivePolicy, std::string> load_effective_policy(const PolicySources& sources,
                                                                  const std::filesystem::path& workspace,
                                                                  const common::SessionId& session) {
  const auto& dirs = sources.dirs;
  EffectivePolicy out;
  Policy& p = out.policy;
  p = Policy::builtin_default(absolute_text(workspace), absolute_text(sources.home), "vantro");
  for (const auto* d : program_folders(dirs)) p.protected_delete.push_back(absolute_text(*d));
  add_program_secrets(dirs, out.confinement);

  // The agent's own configuration folder and the project's `.vantro` folder hold policy, grants,
  // hooks and server definitions; with the instruction files they steer the agent, so a tool never
  // writes them without the user.
  const auto grant_files = sources.grants->file_paths(workspace, session);
  std::vector<std::string> protected_write = {
      absolute_text(global_policy_path(dirs)), absolute_text(project_policy_path(workspace)),
      absolute_text(grant_files.global),       absolute_text(grant_files.workspace),
      absolute_text(grant_files.session),      absolute_text(dirs.config_dir),
      absolute_text(workspace / ".vantro"),    absolute_text(workspace / "AGENTS.md"),
      absolute_text(workspace / "CLAUDE.md")};
  append(p.protected_write, policy_core::normalize_protected_paths(protected_write));

  p.paths.push_back(PathRule{"builtin:deny-sensitive",
                             Zone::sensitive,
                             std::nullopt,
                             {Access::read, Access::write, Access::delete_},
                             Effect::deny});
  p.paths.push_back(PathRule{
      "builtin:deny-system-mutation", Zone::system, std::nullopt, {Access::write, Access::delete_}, Effect::deny});

  const bool trusted = sources.project_trusted && sources.project_trusted(workspace);
  const std::filesystem::path files[] = {global_policy_path(dirs), project_policy_path(workspace)};
  for (const auto& path : files) {
    auto file = read_policy_file(path);
    if (!file) {
      if (!out.load_failure) out.load_failure = std::move(file.error());
      continue;
    }
    if (!*file) continue;
    Policy& f = **file;
    if (&path == &files[1] && !trusted) {
      if (const auto dropped = drop_allowing_rules(f); dropped > 0)
        out.warnings.push_back(
            fmt::format("project policy {} is not trusted: {} allowing rule(s) ignored", path.string(), dropped));
    }
    // A stricter default restricts and is honoured; ask is the least any file can say.
    p.default_effect = std::max(p.default_effect, f.default_effect);
    extend_rules(p, f);
    // Read again for the key beside `policy`; the file loaded a moment ago.
    if (auto text = common::read_file_if_exists(path); text && *text)
      add_confinement_extras(**text, &path == &files[0] || trusted, out.confinement, out.warnings);
  }

  auto grants = sources.grants->load(workspace, session, trusted);
  for (auto& w : grants.warnings) out.warnings.push_back("授权：" + w);
  extend_rules(p, grants.rules);

  if (auto valid = p.validate(); !valid) return std::unexpected(valid.error().text);
  return out;
}

common::ConfinementSource confinement_source(config::AppDirs dirs, ProjectTrust project_trusted) {
  return [dirs = std::move(dirs), trusted = std::move(project_trusted)](const std::filesystem::path& workspace) {
    auto extras = std::make_shared<common::ConfinementExtras>();
    add_program_secrets(dirs, *extras);
    std::vector<std::string> warnings;  // told with the calls' loads
    std::vector<std::filesystem::path> files{global_policy_path(dirs)};
    if (!workspace.empty()) files.push_back(project_policy_path(workspace));
    for (const auto& path : files)
      if (auto text = common::read_file_if_exists(path); text && *text)
        add_confinement_extras(**text, &path == &files[0] || (trusted && trusted(workspace)), *extras, warnings);
    return std::shared_ptr<const common::ConfinementExtras>(std::move(extras));
  };
}

}  // namespace vantro::permissions

namespace vantro::permissions {
namespace {

using detail::FileStamp;
using detail::stamp_of;

using Files = std::array<std::filesystem::path, 5>;
using Stamps = std::array<FileStamp, 5>;

// A load is not kept while one of its files may still change unseen.
bool racy(const Stamps& stamps, std::int64_t now_ns) {
  return std::any_of(stamps.begin(), stamps.end(), [&](const FileStamp& s) { return detail::racy(s, now_ns); });
}

Files files_for(const PolicySources& sources, const std::filesystem::path& workspace,
                const common::SessionId& session) {
  auto grants = sources.grants->file_paths(workspace, session);
  return {global_policy_path(sources.dirs), project_policy_path(workspace), std::move(grants.global),
          std::move(grants.workspace), std::move(grants.session)};
}

Stamps stamps_of(const Files& files) {
  Stamps out;
  for (std::size_t k = 0; k < files.size(); ++k) out[k] = stamp_of(files[k]);
  return out;
}

}  // namespace

// The file names are kept with the load: they follow from the key alone, and building them again cost as
// much as looking the files up.
struct EffectivePolicyCache::Entry {
  Files files;
  Stamps stamps;
  std::shared_ptr<const LoadedPolicy> loaded;
};

std::expected<std::shared_ptr<const LoadedPolicy>, std::string> EffectivePolicyCache::load(
    const PolicySources& sources, const std::filesystem::path& workspace, const common::SessionId& session) {
  const bool trusted = sources.project_trusted && sources.project_trusted(workspace);
  Key key{workspace.native(), session, trusted};
  std::shared_ptr<const Entry> kept;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) kept = it->second;
  }
  Files fresh;
  if (!kept) fresh = files_for(sources, workspace, session);
  const Files& files = kept ? kept->files : fresh;
  // Stamps are taken before reading, so a file changed during the load is read again next time.
  const Stamps stamps = stamps_of(files);
  if (kept && kept->stamps == stamps) return kept->loaded;
  auto effective = load_effective_policy(sources, workspace, session);
  if (!effective) return std::unexpected(effective.error());
  auto prepared = policy_core::PreparedPolicy::prepare(std::move(effective->policy));
  if (!prepared) return std::unexpected(prepared.error().text);
  auto loaded = std::make_shared<const LoadedPolicy>(
      LoadedPolicy{std::move(*prepared), std::move(effective->warnings), std::move(effective->load_failure),
                   std::make_shared<const common::ConfinementExtras>(std::move(effective->confinement))});
  auto entry = std::make_shared<const Entry>(Entry{files, stamps, loaded});
  std::lock_guard lock(mutex_);
  if (racy(stamps, detail::now_ns())) {
    entries_.erase(key);
    return loaded;
  }
  if (entries_.size() >= kMaxCachedPolicies) entries_.clear();
  entries_.insert_or_assign(std::move(key), std::move(entry));
  return loaded;
}

}  // namespace vantro::permissions
