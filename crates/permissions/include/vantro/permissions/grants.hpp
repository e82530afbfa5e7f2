#pragma once
// Grants: allow rules for exactly one shell command that the user approved for a session, a
// workspace or the whole machine, kept in `grants.yaml` files (policy documents).
//
// A grant's pattern quotes every word of the analysed command, so it matches that command literally:
// a granted `rm -rf *` never grants `rm -rf <anything>`. Writers take an exclusive lock on a lock
// file beside the grants file and replace the file atomically, so two processes granting at once
// keep both grants and a reader sees either the old or the new file.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/policy_core/policy.hpp"

namespace vantro::permissions {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// HOSTNAME, else COMPUTERNAME (a blank one falls back to the data folder), else the host name the
// system reports, else the data folder's path; cut to 48 characters, anything but ASCII letters,
// digits, '-' and '.' replaced by '_'.
std::string machine_name(const EnvLookup& env, const std::filesystem::path& data_dir);

// "Once", "Turn", "Session", "Workspace", "Global".
std::string_view scope_display(transcript::GrantScope scope);

struct GrantFiles {
  std::filesystem::path global;
  std::filesystem::path workspace;
  std::filesystem::path session;
};

struct LoadedGrants {
  policy_core::Policy rules;  // protected lists empty
  std::vector<std::string> warnings;
};

class GrantStore {
 public:
  GrantStore(config::AppDirs dirs, std::string machine);
  static GrantStore from_environment(config::AppDirs dirs);

  const config::AppDirs& dirs() const { return dirs_; }
  const std::string& machine() const { return machine_; }

  GrantFiles file_paths(const std::filesystem::path& workspace, const common::SessionId& session) const;
  std::filesystem::path session_grants_folder(const common::SessionId& session) const;

  // The rules of the three files in order (global, workspace, session). Unreadable files and grants
  // of other machines become warnings. Workspace rules that allow are kept only when
  // `workspace_trusted`. Grant rules are matched literally whatever their file says.
  LoadedGrants load(const std::filesystem::path& workspace, const common::SessionId& session,
                    bool workspace_trusted) const;

  // Adds the rule to the scope's file (nothing when an equal pattern and effect is there) and gives
  // the file's path. Fails with a text for once/turn, an unreadable file, an invalid result or a
  // failed write; the file is then left as it was.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> persist(transcript::GrantScope scope,
                                                                          const common::SessionId& session,
                                                                          const std::filesystem::path& workspace,
                                                                          const policy_core::CommandRule& rule) const;

 private:
  config::AppDirs dirs_;
  std::string machine_;
};

// The command a grant would cover: a `shell` call's trimmed command when it is one simple command
// (no "&&", "||", ";" or "|", no substitution, no here-document); nothing otherwise.
std::optional<std::string> grant_preview(std::string_view tool, std::string_view args);

// The command's words single-quoted (redirections and assignments kept), so that it matches only
// itself; nothing when the text is not one simple command of static words.
std::optional<std::string> literal_grant_pattern(std::string_view command);

std::optional<policy_core::CommandRule> derive_grant_rule(std::string_view tool, std::string_view args,
                                                          transcript::GrantScope scope,
                                                          std::chrono::system_clock::time_point when,
                                                          const GrantStore& store);

}  // namespace vantro::permissions
