// Reading, deciding and rewriting the extension switch files.

#include "vantro/config/extension_state.hpp"

#include <system_error>
#include <utility>

#include "config_files.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::config {

constexpr auto describe(codec::tag_t<GlobalFile>) {
  using namespace codec;
  return record<GlobalFile>("GlobalFile", defaulted("mcp", &GlobalFile::mcp),
                            defaulted("plugins", &GlobalFile::plugins));
}

constexpr auto describe(codec::tag_t<WorkspaceFile>) {
  using namespace codec;
  return record<WorkspaceFile>("WorkspaceFile", defaulted("mcp", &WorkspaceFile::mcp),
                               defaulted("plugins", &WorkspaceFile::plugins),
                               defaulted("trusted", &WorkspaceFile::trusted));
}

namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<ExtensionStateError>;

Fail fail(ExtensionStateError::Kind kind, const fs::path& path, std::string detail) {
  return Fail(ExtensionStateError{kind, path, std::move(detail)});
}

// A missing file is the empty record; anything else that is not a valid record is an error, so that a
// writer never replaces what it could not read.
template <class File>
std::expected<File, ExtensionStateError> read_exact(const fs::path& path) {
  auto bytes = common::read_file_if_exists(path);
  if (!bytes) return fail(ExtensionStateError::Kind::Unreadable, path, bytes.error().message());
  if (!*bytes) return File{};
  if (common::first_invalid_utf8(**bytes)) return fail(ExtensionStateError::Kind::Unreadable, path, "not UTF-8 text");
  auto file = codec::read_json<File>(**bytes);
  if (!file) return fail(ExtensionStateError::Kind::Damaged, path, file.error().message());
  return std::move(*file);
}

template <class File>
File read_lenient(const fs::path& path) {
  auto file = read_exact<File>(path);
  if (file) return std::move(*file);
  if (file.error().kind == ExtensionStateError::Kind::Damaged)
    telemetry::log(telemetry::Level::warn, "vantro::engine", "扩展状态文件读不了，当空处理：" + file.error().detail,
                   {{"path", path.string()}});
  return File{};
}

// Reads the file exactly, applies the change and replaces the file (folders made first), under the
// folder's lock so that a writer in another process cannot undo this change with its own.
template <class File, class Change>
std::expected<void, ExtensionStateError> update_file(const fs::path& path, Change change) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(ExtensionStateError::Kind::Io, path.parent_path(), "create folder: " + ec.message());
  auto lock = detail::lock_folder(path.parent_path());
  if (!lock) return fail(ExtensionStateError::Kind::Io, path.parent_path(), "lock folder: " + lock.error().message());
  auto file = read_exact<File>(path);
  if (!file) return Fail(std::move(file.error()));
  change(*file);
  auto written = common::write_file_atomic(path, codec::write_json_pretty(*file));
  if (!written) return fail(ExtensionStateError::Kind::Io, path, written.error().message());
  return {};
}

template <class File>
SwitchMap& switches(File& file, ExtensionKind kind) {
  return kind == ExtensionKind::Mcp ? file.mcp : file.plugins;
}

template <class File>
const SwitchMap& switches(const File& file, ExtensionKind kind) {
  return kind == ExtensionKind::Mcp ? file.mcp : file.plugins;
}

std::optional<bool> lookup(const SwitchMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string ExtensionStateError::message() const {
  switch (kind) {
    case Kind::Io: return "extension state " + path.string() + ": " + detail;
    case Kind::Unreadable:
      return "the extension state file " + path.string() + " cannot be read (" + detail + "); it was left as it is";
    case Kind::Damaged:
      return "the extension state file " + path.string() + " is damaged (" + detail +
             "); it was left as it is, fix or remove it first";
  }
  return detail;
}

fs::path global_state_path(const AppDirs& dirs) { return dirs.data_dir / "extensions" / "state.json"; }

fs::path workspace_state_path(const AppDirs& dirs, const common::WorkspaceId& workspace) {
  return dirs.workspace_data_dir(workspace.to_string()) / "extensions.json";
}

GlobalFile read_global_file(const fs::path& path) { return read_lenient<GlobalFile>(path); }

WorkspaceFile read_workspace_file(const fs::path& path) { return read_lenient<WorkspaceFile>(path); }

ExtensionState ExtensionState::load(const AppDirs& dirs, const std::optional<common::WorkspaceId>& workspace) {
  ExtensionState state;
  state.global = read_global_file(global_state_path(dirs));
  if (workspace) state.workspace = read_workspace_file(workspace_state_path(dirs, *workspace));
  return state;
}

bool ExtensionState::is_enabled(ExtensionKind kind, std::string_view name, const DefinitionScope& scope,
                                std::optional<bool> declared) const {
  if (auto local = lookup(switches(workspace, kind), name)) return *local;
  const bool global_applies =
      scope.kind == DefinitionScope::Kind::Global || (scope.kind == DefinitionScope::Kind::Plugin && !scope.in_project);
  if (global_applies)
    if (auto forced = lookup(switches(global, kind), name)) return *forced;
  return declared.value_or(true);
}

std::expected<void, ExtensionStateError> ExtensionState::set_global_override(const AppDirs& dirs, ExtensionKind kind,
                                                                             std::string_view name,
                                                                             std::optional<bool> value) {
  return update_file<GlobalFile>(global_state_path(dirs), [&](GlobalFile& file) {
    auto& map = switches(file, kind);
    if (value) {
      map.insert_or_assign(std::string(name), *value);
    } else {
      map.erase(std::string(name));
    }
  });
}

std::expected<void, ExtensionStateError> ExtensionState::forget(const AppDirs& dirs,
                                                                const std::optional<common::WorkspaceId>& workspace,
                                                                ExtensionKind kind, std::string_view name) {
  auto global = update_file<GlobalFile>(global_state_path(dirs),
                                        [&](GlobalFile& file) { switches(file, kind).erase(std::string(name)); });
  if (!global || !workspace) return global;
  return update_file<WorkspaceFile>(workspace_state_path(dirs, *workspace), [&](WorkspaceFile& file) {
    switches(file, kind).erase(std::string(name));
    file.trusted.erase(std::string(name));
  });
}

}  // namespace vantro::config
