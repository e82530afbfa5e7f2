// Fetching and unpacking repository archives.
#include "vantro/marketplace/github.hpp"

#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/marketplace/archive.hpp"
#include "vantro/marketplace/http_client.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string tarball_url(std::string_view api_root, const GithubSource& source) {
  std::string url = std::string(api_root) + "/repos/" + source.owner + "/" + source.repository + "/tarball";
  if (!source.git_ref) return url;
  url += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : *source.git_ref) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::optional<std::string> github_token() {
  std::optional<std::string> token = common::env_text("GITHUB_TOKEN");
  if (!token) token = common::env_text("GH_TOKEN");
  if (!token) token = credential::resolve_credential("keyring:github");
  if (!token || common::is_unicode_blank(*token)) return std::nullopt;
  return token;
}

std::expected<StagedBundle, MarketplaceError> download_repository_archive(const HttpClient& client,
                                                                          const RepositoryFetch& fetch,
                                                                          const BundleRoots& roots,
                                                                          const GithubSource& source,
                                                                          std::stop_token stop) {
  HttpRequest request{tarball_url(fetch.api_root, source), {{"Accept", "application/vnd.github+json"}}, fetch.token};
  std::string body;
  const std::string too_large = "GitHub archive exceeds 64 MiB";
  HttpHandler handler{[&](const HttpResponseHead& head) -> std::expected<void, MarketplaceError> {
                        if (head.status < 200 || head.status > 299) {
                          std::string status = std::to_string(head.status);
                          if (auto reason = status_reason(head.status); !reason.empty())
                            status += " " + std::string(reason);
                          return std::unexpected(MarketplaceError::github("GitHub returned HTTP " + status));
                        }
                        if (head.content_length && *head.content_length > fetch.max_bytes)
                          return std::unexpected(MarketplaceError::message(too_large));
                        return {};
                      },
                      [&](std::string_view chunk) -> std::expected<void, MarketplaceError> {
                        if (chunk.size() > fetch.max_bytes - body.size())
                          return std::unexpected(MarketplaceError::message(too_large));
                        body.append(chunk);
                        return {};
                      }};
  auto fetched = client.fetch(request, handler, stop);
  if (!fetched) {
    if (fetched.error().refused) return std::unexpected(*fetched.error().refused);
    return std::unexpected(MarketplaceError::github(fetched.error().transport));
  }
  auto staging = StagingFolder::create(roots.data_dir);
  if (!staging) return std::unexpected(staging.error());
  // The unpacked tree is named after the repository: a plugin's server ids are made from its folder name.
  const fs::path tree = staging->path() / source.repository;
  if (auto unpacked = extract_github_tarball(body, tree); !unpacked) return std::unexpected(unpacked.error());
  if (!source.subpath) {
    std::error_code ec;
    fs::create_directories(tree, ec);
    if (ec) return std::unexpected(MarketplaceError::io(tree, ec));
    return StagedBundle{std::move(*staging), tree};
  }
  const fs::path sub = tree / *source.subpath;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(sub, ec)))
    return std::unexpected(MarketplaceError::message("subdirectory not found: " + *source.subpath));
  return StagedBundle{std::move(*staging), sub};
}

}  // namespace vantro::marketplace
