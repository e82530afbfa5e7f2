// Extension groups, runtime files and program folders, read from the state database.

#include "vantro/engine/extension_gate.hpp"

#include <string>
#include <system_error>

namespace vantro::engine {
namespace {

// The plain name components of a relative path ("/" and "\" both separate; empty and inner "." parts are
// dropped); nothing when a part could leave the install folder or names a root or drive.
std::optional<std::filesystem::path> plain_relative(std::string_view relative) {
  std::filesystem::path out;
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    const bool leading = first;
    first = false;
    if (part.empty()) {
      if (leading) return std::nullopt;  // a root
      continue;
    }
    if (part == "." && !leading) continue;
    if (part == "." || part == "..") return std::nullopt;
    if (part.find(':') != std::string_view::npos) return std::nullopt;  // a drive or stream prefix
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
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
