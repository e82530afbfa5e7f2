// Installed bundle folders: staging, the swap onto the name, listing, the marker and removal.
#include "vantro/marketplace/installed.hpp"

#include <stdlib.h>

#include <algorithm>

#include "log.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/marketplace/validation.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '@' || c == '_';
}

std::string display(const fs::path& path) { return common::utf8_lossy(path.native()); }

}  // namespace

std::expected<StagingFolder, MarketplaceError> StagingFolder::create(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(MarketplaceError::io(data_dir, ec));
  std::string pattern = (data_dir / ".install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(MarketplaceError::io(data_dir, std::error_code(errno, std::generic_category())));
  return StagingFolder(fs::path(pattern));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) detail::log_warning("could not remove the staging folder " + display(path_) + ": " + ec.message());
}

std::expected<StagedBundle, MarketplaceError> stage_local_folder(const BundleRoots& roots, const fs::path& folder) {
  // The copy goes below the data folder: a folder holding it would be copied into itself without end.
  std::error_code ec;
  const fs::path data = fs::weakly_canonical(roots.data_dir, ec);
  if (ec) return std::unexpected(MarketplaceError::io(roots.data_dir, ec));
  if (std::mismatch(folder.begin(), folder.end(), data.begin(), data.end()).first == folder.end())
    return fail_message("folder holds the marketplace's data folder: " + display(folder));
  auto staging = StagingFolder::create(roots.data_dir);
  if (!staging) return std::unexpected(staging.error());
  // The copy keeps the folder's own name: a plugin's server ids are made from it.
  fs::path name = folder.filename();
  if (name.empty() || name == "." || name == "..") name = "bundle";
  fs::path bundle = staging->path() / name;
  if (auto copied = copy_directory(folder, bundle); !copied) return std::unexpected(copied.error());
  return StagedBundle{std::move(*staging), std::move(bundle)};
}

namespace {

// The bundle name with every character but the name characters written '-', and '.' and '-' trimmed from both
// ends; whether a character outside ASCII was among those replaced.
std::pair<std::string, bool> ascii_folder_text(std::string_view trimmed) {
  std::string out;
  bool lost_letters = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t cp = 0;
    std::size_t n = common::decode_utf8(trimmed, i, cp);
    if (n == 0) n = 1;
    const auto c = static_cast<unsigned char>(trimmed[i]);
    const bool kept = n == 1 && is_name_char(c);
    lost_letters = lost_letters || c >= 0x80;
    out += kept ? static_cast<char>(c) : '-';
    i += n;
  }
  const auto first = out.find_first_not_of(".-");
  if (first == std::string::npos) return {std::string(), lost_letters};
  return {out.substr(first, out.find_last_not_of(".-") - first + 1), lost_letters};
}

std::string trimmed_folder_text(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '-')) text.pop_back();
  return text;
}

constexpr std::size_t kMaxFolderName = 100;

}  // namespace

std::string install_folder_name(std::string_view bundle_name) {
  const std::string_view trimmed = common::trim_unicode_white_space(bundle_name);
  auto [out, lost_letters] = ascii_folder_text(trimmed);
  // Names that would meet in one folder (two Chinese names, two long ones alike at the start) are told apart by
  // a digest of the whole name, so the folder stays the same on every install of the same bundle.
  if (!lost_letters && !out.empty() && out.size() <= kMaxFolderName) return out;
  const std::string digest = common::sha256_hex(trimmed).substr(0, 8);
  out = trimmed_folder_text(out.substr(0, kMaxFolderName - digest.size() - 1));
  return (out.empty() ? std::string("item") : out) + "-" + digest;
}

std::string legacy_install_folder_name(std::string_view bundle_name) {
  auto [out, lost_letters] = ascii_folder_text(common::trim_unicode_white_space(bundle_name));
  if (out.empty()) return "item";
  if (out.size() > kMaxFolderName) out.resize(kMaxFolderName);
  return out;
}

std::expected<fs::path, MarketplaceError> installed_bundle_path(const BundleRoots& roots, bool is_skill,
                                                                std::string_view name) {
  auto id = validate_identifier(name);
  if (!id) return std::unexpected(id.error());
  return roots.root(is_skill) / *id;
}

std::expected<InstalledBundle, MarketplaceError> read_installed_bundle(bool is_skill, const fs::path& folder,
                                                                       const SkillLoader& load_skill) {
  auto inspection = inspect_bundle_folder(folder, load_skill);
  if (!inspection) return std::unexpected(inspection.error());
  const std::string directory = folder.filename().string();
  if (common::first_invalid_utf8(directory))
    return std::unexpected(MarketplaceError::message("installed directory name is not UTF-8"));
  InstalledBundle bundle;
  bundle.inspection = std::move(*inspection);
  bundle.directory = directory;
  bundle.source = read_install_source(folder / kInstallSourceFile);
  bundle.location = display(folder);
  bundle.is_skill = is_skill;
  std::error_code ec;
  bundle.enabled = !fs::exists(fs::symlink_status(folder / kDisabledMarker, ec));
  return bundle;
}

std::vector<InstalledBundle> list_installed_items(const BundleRoots& roots, const SkillLoader& load_skill) {
  std::vector<InstalledBundle> out;
  for (const bool is_skill : {false, true}) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(roots.root(is_skill), ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code sec;
      if (fs::is_directory(fs::symlink_status(it->path(), sec))) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders)
      if (auto bundle = read_installed_bundle(is_skill, folder, load_skill)) out.push_back(std::move(*bundle));
  }
  return out;
}

namespace {

enum class FolderHolds { nothing, same_bundle, other };

FolderHolds what_folder_holds(const fs::path& folder, bool is_skill, const BundleInspection& inspection,
                              const SkillLoader& load_skill) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return FolderHolds::nothing;
  auto there = read_installed_bundle(is_skill, folder, load_skill);
  if (there && there->inspection.kind == inspection.kind && there->inspection.name == inspection.name)
    return FolderHolds::same_bundle;
  return FolderHolds::other;
}

// The folder a reinstall replaces (also one named the way earlier versions named it), or a free one; a folder
// holding another bundle (or something unreadable) is never replaced.
std::expected<fs::path, MarketplaceError> install_target(const fs::path& root, bool is_skill,
                                                         const BundleInspection& inspection,
                                                         const SkillLoader& load_skill) {
  const fs::path fresh = root / install_folder_name(inspection.name);
  const fs::path legacy = root / legacy_install_folder_name(inspection.name);
  if (legacy != fresh && what_folder_holds(legacy, is_skill, inspection, load_skill) == FolderHolds::same_bundle)
    return legacy;
  if (what_folder_holds(fresh, is_skill, inspection, load_skill) != FolderHolds::other) return fresh;
  return fail_message("the folder " + display(fresh) + " already holds another bundle; remove it before installing " +
                      common::quote_escaped(inspection.name));
}

}  // namespace

std::expected<InstalledBundle, MarketplaceError> install_staged_bundle(const BundleRoots& roots, StagedBundle staged,
                                                                       const BundleInspection& inspection,
                                                                       const InstallSource& source,
                                                                       const SkillLoader& load_skill) {
  if (inspection.kind == BundleKind::mcp)
    return std::unexpected(MarketplaceError::message("MCP folders must be imported with the MCP API"));
  const bool is_skill = inspection.kind == BundleKind::skill;
  const fs::path root = roots.root(is_skill);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(MarketplaceError::io(root, ec));
  if (auto written = write_install_source(staged.bundle / kInstallSourceFile, source); !written)
    return std::unexpected(written.error());
  auto target = install_target(root, is_skill, inspection, load_skill);
  if (!target) return std::unexpected(target.error());
  if (auto swapped = replace_directory(staged.bundle, *target); !swapped) return std::unexpected(swapped.error());
  return read_installed_bundle(is_skill, *target, load_skill);
}

std::expected<void, MarketplaceError> set_bundle_enabled(const BundleRoots& roots, bool is_skill, std::string_view name,
                                                         bool enabled) {
  auto path = installed_bundle_path(roots, is_skill, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*path, ec)))
    return std::unexpected(MarketplaceError::message("installed item not found: " + std::string(name)));
  const fs::path marker = *path / kDisabledMarker;
  if (enabled) {
    fs::remove(marker, ec);
    if (ec) return std::unexpected(MarketplaceError::io(marker, ec));
    return {};
  }
  auto written = common::write_file_atomic(marker, "disabled\n");
  if (!written) return std::unexpected(MarketplaceError::io(marker, written.error().code));
  return {};
}

std::expected<void, MarketplaceError> remove_installed_bundle(const BundleRoots& roots, bool is_skill,
                                                              std::string_view name) {
  auto path = installed_bundle_path(roots, is_skill, name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*path, ec))) return {};
  fs::remove_all(*path, ec);
  if (ec) return std::unexpected(MarketplaceError::io(*path, ec));
  return {};
}

}  // namespace vantro::marketplace
