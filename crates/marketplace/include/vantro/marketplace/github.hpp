#pragma once
// Repository archives from the Git hosting service: the tarball of a ref, fetched through the REST API into
// memory (at most 64 MiB), unpacked into a staging folder and narrowed to the requested sub-folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "vantro/marketplace/error.hpp"
#include "vantro/marketplace/installed.hpp"
#include "vantro/marketplace/validation.hpp"

namespace vantro::marketplace {

class HttpClient;

inline constexpr std::string_view kGithubApiRoot = "https://api.github.com";
inline constexpr std::uint64_t kMaxRepositoryArchiveBytes = std::uint64_t{64} << 20;

// <api root>/repos/<owner>/<repository>/tarball[/<ref percent-encoded byte by byte>].
std::string tarball_url(std::string_view api_root, const GithubSource& source);

// The first present of GITHUB_TOKEN, GH_TOKEN and the stored credential "keyring:github"; nothing when that one is
// blank (a blank GITHUB_TOKEN asks for an anonymous request).
std::optional<std::string> github_token();

struct RepositoryFetch {
  std::string api_root = std::string(kGithubApiRoot);
  std::optional<std::string> token{};
  std::uint64_t max_bytes = kMaxRepositoryArchiveBytes;
};

// Downloads and unpacks the source's archive into a staging folder under the data directory. Fails with
// MarketplaceError::Github for transport failures and statuses outside 2xx ("GitHub returned HTTP 404 Not
// Found"), "GitHub archive exceeds 64 MiB", the unpacker's texts, or "subdirectory not found: <subpath>".
[[nodiscard]] std::expected<StagedBundle, MarketplaceError> download_repository_archive(const HttpClient& client,
                                                                                        const RepositoryFetch& fetch,
                                                                                        const BundleRoots& roots,
                                                                                        const GithubSource& source,
                                                                                        std::stop_token stop = {});

}  // namespace vantro::marketplace
