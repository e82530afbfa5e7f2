// Extension groups, runtime files and program folders, read from the state database.

#include "vantro/engine/extension_gate.hpp"

#include <string>
#include <system_error>

#include "vantro/common/paths.hpp"

namespace vantro::engine {
namespace {

// The plain name components of a relative path joined; nothing when a part could leave the install
// folder or names a root, a drive or a stream.
std::optional<std::filesystem::path> plain_relative(std::string_view relative) {
  const auto parts = common::plain_relative_parts(relative);
  if (!parts) return std::nullopt;
  std::filesystem::path out;
  for (const std::string_view part : *parts) {
    if (part.find(':') != std::string_view::npos) return std::nullopt;  // a drive or stream prefix
    out /= std::string(part);
  }
  return out;
}

bool ready(const store::ExtensionRow& row) {
  return row.enabled && row.install_status == store::InstallStatus::ready && row.install_path;
}

}  // namespace

bool DbExtensionGate::group_enabled(std::string_view group_id) const {
  auto enabled = db_.extension_group_enabled(group_id);
  return enabled && *enabled;
}

std::optional<std::filesystem::path> DbExtensionGate::runtime_file(std::string_view runtime_id,
                                                                   std::string_view relative) const {
  if (relative.empty()) return std::nullopt;
  auto parts = plain_relative(relative);
  if (!parts) return std::nullopt;
  auto row = db_.extension_get(runtime_id);
  if (!row || !*row || (*row)->kind != store::kRuntimeKind || !ready(**row)) return std::nullopt;
  return std::filesystem::path(*(*row)->install_path) / *parts;
}

std::vector<std::filesystem::path> DbExtensionGate::extension_bin_dirs() const {
  std::vector<std::filesystem::path> out;
  auto rows = db_.extension_list();
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (!ready(row)) continue;
    auto bin = std::filesystem::path(*row.install_path) / "bin";
    std::error_code ec;
    if (std::filesystem::is_directory(bin, ec)) out.push_back(std::move(bin));
  }
  return out;
}

}  // namespace vantro::engine
