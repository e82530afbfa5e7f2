#pragma once
// The user's on/off switches for plugins and MCP servers, kept apart from their definitions in two small
// JSON files: a global one (<data>/extensions/state.json) and one per workspace
// (<data>/workspaces/<workspace id>/extensions.json, which also holds the fingerprints of the project MCP
// definitions the user confirmed). The state is read afresh by every caller; nothing is cached.
//
// Reading never fails: a missing or unreadable file counts as empty, and so does a damaged one (after a
// warning naming the file). Writing is stricter: a file that exists but cannot be read as its record is
// never replaced, the write fails with an error naming it, so no switch or trust entry is lost behind
// the user's back. Writes replace the file atomically, each under a lock on the file's folder, so two
// writers (threads or processes) at once keep both their changes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/common/ids.hpp"
#include "vantro/config/app_dirs.hpp"

namespace vantro::config {

// Which map of a state file a name belongs to.
enum class ExtensionKind : std::uint8_t { Plugin, Mcp };

// Where the extension asked about comes from. Global switches apply to Global items and to the MCP
// servers of global plugins only; a project's items are switched in the workspace file alone.
struct DefinitionScope {
  enum class Kind : std::uint8_t { Global, Project, Plugin };
  Kind kind = Kind::Global;
  std::string plugin;       // Plugin: the plugin bundle that declares the server
  bool in_project = false;  // Plugin: that plugin is itself project-scoped

  static DefinitionScope global() { return {}; }
  static DefinitionScope project() { return {Kind::Project, {}, false}; }
  static DefinitionScope of_plugin(std::string name, bool in_project) {
    return {Kind::Plugin, std::move(name), in_project};
  }
  bool operator==(const DefinitionScope&) const = default;
};

// Name -> forced on (true) or off (false); a name absent has no override. Byte order, case-sensitive.
using SwitchMap = std::map<std::string, bool>;

struct GlobalFile {
  SwitchMap mcp;
  SwitchMap plugins;
  bool operator==(const GlobalFile&) const = default;
};

struct WorkspaceFile {
  SwitchMap mcp;
  SwitchMap plugins;
  // MCP server id -> fingerprint of the definition the user confirmed for this workspace.
  std::map<std::string, std::string> trusted;
  bool operator==(const WorkspaceFile&) const = default;
};

struct ExtensionStateError {
  enum class Kind : std::uint8_t {
    Io,          // a folder, the temporary file or the rename failed
    Unreadable,  // the existing file cannot be read or is not UTF-8: left as it is
    Damaged,     // the existing file is not a valid state file: left as it is
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::string detail;

  std::string message() const;
};

std::filesystem::path global_state_path(const AppDirs& dirs);
std::filesystem::path workspace_state_path(const AppDirs& dirs, const common::WorkspaceId& workspace);

// The file's record; the empty record when it is missing, unreadable or not UTF-8 (silently) or not a
// valid record (with a warning "扩展状态文件读不了，当空处理：<error>" carrying the path).
GlobalFile read_global_file(const std::filesystem::path& path);
WorkspaceFile read_workspace_file(const std::filesystem::path& path);

struct ExtensionState {
  GlobalFile global;
  WorkspaceFile workspace;  // empty without a workspace

  // Never fails (see the reading rule above); creates nothing.
  static ExtensionState load(const AppDirs& dirs, const std::optional<common::WorkspaceId>& workspace);

  // The workspace's switch; else, where global switches apply, the global one; else `declared` (the
  // extension's own setting); else on.
  bool is_enabled(ExtensionKind kind, std::string_view name, const DefinitionScope& scope,
                  std::optional<bool> declared) const;

  // Sets (true/false) or removes (nullopt) the name's switch in the global file; workspace files are
  // never touched. Folders are created as needed.
  [[nodiscard]] static std::expected<void, ExtensionStateError> set_global_override(const AppDirs& dirs,
                                                                                    ExtensionKind kind,
                                                                                    std::string_view name,
                                                                                    std::optional<bool> value);
  // Drops the name's switch from the global file and, with a workspace, from that workspace's file,
  // together with its `trusted` entry. Each file is rewritten even when nothing changed. A global
  // failure leaves the workspace file alone; a workspace failure keeps the global change.
  [[nodiscard]] static std::expected<void, ExtensionStateError> forget(
      const AppDirs& dirs, const std::optional<common::WorkspaceId>& workspace, ExtensionKind kind,
      std::string_view name);
};

}  // namespace vantro::config
