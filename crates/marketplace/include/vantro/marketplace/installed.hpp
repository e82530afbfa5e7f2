#pragma once
// Installed plugins and skills are plain folders: <data>/extensions/plugins/<name> and <data>/skills/<name>, each
// with its `.vantro-source.json` and, while switched off, a `.vantro-disabled` marker. A new installation is
// staged in a private folder under <data>, inspected there, and moved onto its name in one rename, so what is
// installed is exactly what was inspected and a failed install leaves the previous one in place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/plugin.hpp"
#include "vantro/marketplace/error.hpp"
#include "vantro/marketplace/inspection.hpp"
#include "vantro/marketplace/install_source.hpp"

namespace vantro::marketplace {

using common::kDisabledMarker;

// Where bundles live below the data directory.
struct BundleRoots {
  std::filesystem::path data_dir;
  std::filesystem::path plugins() const { return data_dir / "extensions" / "plugins"; }
  std::filesystem::path skills() const { return data_dir / "skills"; }
  std::filesystem::path root(bool is_skill) const { return is_skill ? skills() : plugins(); }
};

struct InstalledBundle {
  BundleInspection inspection;
  std::string directory;  // the folder's own name: the bundle's id
  std::optional<InstallSource> source;
  std::string location;  // the folder as display text
  bool is_skill = false;
  bool enabled = true;
};

// A private folder `.install-XXXXXX` under the data directory, removed with everything in it when dropped.
class StagingFolder {
 public:
  [[nodiscard]] static std::expected<StagingFolder, MarketplaceError> create(const std::filesystem::path& data_dir);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A copy of a source, ready to be inspected and installed: `bundle` lies inside `staging`.
struct StagedBundle {
  StagingFolder staging;
  std::filesystem::path bundle;
};

// Copies a local folder (links refused, `.git` skipped) into a new staging folder, under the folder's own name.
// `folder` is canonical; one that holds the data folder is refused, as the copy would land inside itself.
[[nodiscard]] std::expected<StagedBundle, MarketplaceError> stage_local_folder(const BundleRoots& roots,
                                                                               const std::filesystem::path& folder);

// The folder name an installed bundle gets from its name: every character but ASCII letters, digits, '-', '.',
// '@', '_' becomes '-', '.' and '-' are trimmed from both ends. A name that loses letters outside ASCII, ends up
// empty or is longer than 100 characters gets "-" and 8 hex digits of its SHA-256 (after "item" when nothing is
// left), within 100 characters.
std::string install_folder_name(std::string_view bundle_name);

// The name earlier versions gave: the same mapping, cut to 100 characters, "item" when empty. A bundle found
// there is reinstalled in place.
std::string legacy_install_folder_name(std::string_view bundle_name);

// root/<name> once the name passes validate_identifier.
[[nodiscard]] std::expected<std::filesystem::path, MarketplaceError> installed_bundle_path(const BundleRoots& roots,
                                                                                           bool is_skill,
                                                                                           std::string_view name);

[[nodiscard]] std::expected<InstalledBundle, MarketplaceError> read_installed_bundle(
    bool is_skill, const std::filesystem::path& folder, const SkillLoader& load_skill);

// Plugins then skills, each root by path; unreadable entries, links and roots that cannot be listed left out.
std::vector<InstalledBundle> list_installed_items(const BundleRoots& roots, const SkillLoader& load_skill);

// Moves the inspected staged bundle onto its place, with `source` written into it: over the same bundle's
// folder, never over another bundle's. An MCP bundle fails with "MCP folders must be imported with the MCP API".
[[nodiscard]] std::expected<InstalledBundle, MarketplaceError> install_staged_bundle(const BundleRoots& roots,
                                                                                     StagedBundle staged,
                                                                                     const BundleInspection& inspection,
                                                                                     const InstallSource& source,
                                                                                     const SkillLoader& load_skill);

// Writes or deletes the disabling marker; "installed item not found: <name>" without such a folder.
[[nodiscard]] std::expected<void, MarketplaceError> set_bundle_enabled(const BundleRoots& roots, bool is_skill,
                                                                       std::string_view name, bool enabled);

// Deletes the bundle's folder; a folder already gone is no error.
[[nodiscard]] std::expected<void, MarketplaceError> remove_installed_bundle(const BundleRoots& roots, bool is_skill,
                                                                            std::string_view name);

}  // namespace vantro::marketplace
