#pragma once
// The effective policy of a call: the built-in default, two built-in deny rules, the user's and the
// project's policy files and the grants, with the protected lists extended.
//
// A project's own files (its `.vantro/policy.yaml` and workspace grants) arrive with the repository:
// until the user trusts the project they may only restrict, so their allowing rules are left out and
// a notice says so. The strictest `default` of the built-in, the user's and the project's files wins.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vantro/common/confinement.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::permissions {

class GrantStore;

// Whether the user has trusted the project at this workspace root.
using ProjectTrust = std::function<bool(const std::filesystem::path& workspace)>;

// Where the policy of a call comes from.
struct PolicySources {
  config::AppDirs dirs;
  std::filesystem::path home;
  std::shared_ptr<const GrantStore> grants;
  ProjectTrust project_trusted;  // unset: no project is trusted
};

struct EffectivePolicy {
  policy_core::Policy policy;
  std::vector<std::string> warnings;  // grants warnings and notices about ignored project rules
  // "cannot load policy {path}: {text}" for the first policy file that exists but does not load. That file
  // is left out and the rest stay in force, so a broken file never weakens a refusal; callers ask instead of
  // allowing while it is set.
  std::optional<std::string> load_failure;
  // The files' `confinement` additions (confinement_policy.hpp).
  common::ConfinementExtras confinement;
};

// HOME, else USERPROFILE, else the config folder's parent (the folder itself when it has none).
std::filesystem::path policy_home(const config::AppDirs& dirs);

std::filesystem::path global_policy_path(const config::AppDirs& dirs);
std::filesystem::path project_policy_path(const std::filesystem::path& workspace);

// Appends the other policy's rule and protected lists; the `default` is left to the caller.
void extend_rules(policy_core::Policy& policy, const policy_core::Policy& other);

// Drops every rule that allows (commands, exec, paths, scripts); returns how many were dropped.
std::size_t drop_allowing_rules(policy_core::Policy& policy);

// Fails with the validation text of the merged policy. A policy file that exists but does not load is
// left out and named in `load_failure`; grants files never fail the load.
[[nodiscard]] std::expected<EffectivePolicy, std::string> load_effective_policy(const PolicySources& sources,
                                                                                const std::filesystem::path& workspace,
                                                                                const common::SessionId& session);

// The `confinement` additions of the user's policy file and, for a workspace, of the project's, as a call's
// load finds them, read afresh at each start that is not a tool call's (stdio MCP servers, jobs).
common::ConfinementSource confinement_source(config::AppDirs dirs, ProjectTrust project_trusted);

// An effective policy ready to judge calls, with the warnings its load gave.
struct LoadedPolicy {
  policy_core::PreparedPolicy prepared;
  std::vector<std::string> warnings;
  std::optional<std::string> load_failure;
  std::shared_ptr<const common::ConfinementExtras> confinement;
};

// load_effective_policy behind a cache: an entry is used again while none of the five files it was
// built from changed (device, inode, size, modification and change times), so an edited policy or a
// new grant still takes effect with the next call. Safe to share between threads.
class EffectivePolicyCache {
 public:
  [[nodiscard]] std::expected<std::shared_ptr<const LoadedPolicy>, std::string> load(
      const PolicySources& sources, const std::filesystem::path& workspace, const common::SessionId& session);

 private:
  struct Entry;
  using Key = std::tuple<std::string, common::SessionId, bool>;  // workspace, session, trusted
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<const Entry>> entries_;
};

}  // namespace vantro::permissions
