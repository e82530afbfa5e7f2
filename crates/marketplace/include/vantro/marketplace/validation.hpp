#pragma once
// Checks of what a user types for the marketplace before anything touches the network or the disk: any text
// field, a repository reference, an identifier, a local folder. Every failure is a MarketplaceError::Message
// except a folder path that cannot be resolved (Io).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace {

// The Git hosting service the repository forms name.
inline constexpr std::string_view kGithubHost = "github.com";

// A repository reference taken apart.
struct GithubSource {
  std::string owner;
  std::string repository;
  std::optional<std::string> git_ref;  // branch, tag or commit as written
  std::optional<std::string> subpath;  // relative path inside the repository
  bool operator==(const GithubSource&) const = default;
};

// Trims Unicode white space, drops leading U+FEFF characters, then refuses more than `limit` bytes
// ("<name> is too long") and invisible control characters ("<name> contains invisible control characters").
// The cleaned text may be empty.
[[nodiscard]] std::expected<std::string, MarketplaceError> validate_text_field(std::string_view text,
                                                                               std::string_view name,
                                                                               std::size_t limit);

// owner/repo[.git][@ref][#subpath], owner/repo/sub/path, https://github.com/owner/repo[/tree|blob/<ref>/<path>]
// and git@github.com:owner/repo.git.
[[nodiscard]] std::expected<GithubSource, MarketplaceError> parse_github_source(std::string_view text);
[[nodiscard]] std::expected<void, MarketplaceError> validate_github_source(const GithubSource& source);

// Letters, digits, '-', '_', '.', '@', not starting with '.', at most 128 bytes.
[[nodiscard]] std::expected<std::string, MarketplaceError> validate_identifier(std::string_view text);

// The canonical path of an existing folder that is not itself a link ("not a directory: <text>").
[[nodiscard]] std::expected<std::filesystem::path, MarketplaceError> validate_folder_path(std::string_view text);

}  // namespace vantro::marketplace
