#pragma once
// Where a managed runtime's file is fetched from and what it must hash to: Node.js from its distribution index
// and SHASUMS256.txt, FFmpeg, Python and whisper.cpp from their latest release, the Whisper model from the model
// hosting service's file list, the OCR models from the catalogue's pinned files.
//
// The expected digest always comes from the publisher: over HTTPS (loopback hosts excepted, for tests) and from
// the origin that was asked, never from one a redirect leads to. A configured mirror supplies the file's bytes
// only; the digest it publishes is never read.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/marketplace/error.hpp"

namespace vantro::config {
struct MarketplaceConfig;
}

namespace vantro::marketplace {
class HttpClient;
}

namespace vantro::marketplace::runtimes {

struct RuntimeDownload {
  std::string version{};    // a Node.js version keeps its "v", a release is its tag
  std::string file_name{};  // names the download in messages
  std::string url{};
  std::uint64_t size = 0;  // 0: the source gave none
  std::string sha256{};    // 64 lower-case hex digits
  bool operator==(const RuntimeDownload&) const = default;
};

// The publishers' hosts (settings; tests point them at a loopback server) and the optional mirrors.
struct RuntimeSources {
  std::string node_dist = "https://nodejs.org/dist";
  std::string github_api = "https://api.github.com";
  std::string model_hosting = "https://huggingface.co";
  std::optional<std::string> node_dist_mirror{};       // a base URL, used as written
  std::optional<std::string> github_release_mirror{};  // a base URL, used as written
  std::function<std::optional<std::string>()> github_token{};
};

// The publishers' hosts with the configured mirrors; the Git hosting token is looked up as for repository
// archives.
[[nodiscard]] RuntimeSources runtime_sources(const config::MarketplaceConfig& config);

// Resolves the file for a runtime id. Remote failures (transport, statuses outside 2xx, unreadable bodies) are
// MarketplaceError::Github; rule violations (no matching asset, no usable digest, an empty index, a checksum
// source that is not HTTPS or that redirects elsewhere) are MarketplaceError::Message. Unknown ids fail with
// "unknown managed runtime \"<id>\"".
[[nodiscard]] std::expected<RuntimeDownload, MarketplaceError> resolve_runtime_download(const HttpClient& client,
                                                                                        const RuntimeSources& sources,
                                                                                        std::string_view runtime_id,
                                                                                        std::stop_token stop = {});

}  // namespace vantro::marketplace::runtimes
