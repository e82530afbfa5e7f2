#pragma once
// `.vantro-source.json`: where an installed bundle came from and when it was installed. The keys are camel
// case (`localPath`, `installedAt`); absent fields are left out of the file, never written as null.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace {

inline constexpr std::string_view kInstallSourceFile = ".vantro-source.json";

struct InstallSource {
  std::optional<std::string> repo;        // owner/name of a repository install
  std::optional<std::string> ref;         // the Git ref the request named
  std::optional<std::string> path;        // the folder inside the repository the request named
  std::optional<std::string> local_path;  // the absolute folder of a local install
  std::string installed_at;               // RFC 3339, UTC, offset written +00:00
  // The secrets the install plan showed for the plugin's servers and the user accepted; plugin discovery
  // grants these and no others.
  std::vector<std::string> accepted_secrets;
  bool operator==(const InstallSource&) const = default;
};
constexpr auto describe(codec::tag_t<InstallSource>) {
  using namespace codec;
  using R = InstallSource;
  return record<R>("InstallSource", omissible("repo", &R::repo), omissible("ref", &R::ref), omissible("path", &R::path),
                   omissible("localPath", &R::local_path), required("installedAt", &R::installed_at),
                   omissible("acceptedSecrets", &R::accepted_secrets));
}

// An instant as installedAt writes it: fraction of 0, 3, 6 or 9 digits and "+00:00".
std::string install_time_text(std::chrono::system_clock::time_point at);

// Writes the record atomically (pretty JSON, parents created).
[[nodiscard]] std::expected<void, MarketplaceError> write_install_source(const std::filesystem::path& path,
                                                                         const InstallSource& source);

// The record of a file; nothing when it is missing, unreadable or not an InstallSource.
std::optional<InstallSource> read_install_source(const std::filesystem::path& path);

}  // namespace vantro::marketplace
