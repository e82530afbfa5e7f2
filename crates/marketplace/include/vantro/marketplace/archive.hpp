#pragma once
// Unpacking a repository archive (a gzip-compressed tar held in memory) into a folder: the archive's top folder
// is dropped, only regular files and folders are written (links and other kinds are skipped, never created),
// every name must pass the relative-path rule, `.git` folders are skipped, and the entry count and the sum of
// declared sizes (skipped members' too, as they are decoded all the same) are limited.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "vantro/marketplace/error.hpp"

namespace vantro::marketplace {

struct TarballLimits {
  std::uint64_t max_entries = 20'000;
  std::uint64_t max_total_bytes = std::uint64_t{256} << 20;
};

// Fails with "archive contains too many entries", "expanded archive exceeds 256 MiB", "invalid tar entry: <e>",
// the relative-path rule's texts, or an Io error at the file concerned. What was written before a failure stays
// (the caller's staging folder holds it).
[[nodiscard]] std::expected<void, MarketplaceError> extract_github_tarball(std::string_view bytes,
                                                                           const std::filesystem::path& destination,
                                                                           const TarballLimits& limits = {});

}  // namespace vantro::marketplace
