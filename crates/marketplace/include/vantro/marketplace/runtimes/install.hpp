#pragma once
// Installing, switching and removing managed runtimes and runtime groups. An install moves the runtime's row
// through downloading (with "<received>/<expected>" progress) to ready or error, streams the file into a staging
// folder while hashing it, checks size and digest, unpacks it and swaps it into
// <data>/extensions/runtimes/<id> in one move; a failed install leaves the earlier installation and no staging
// folder behind. The caller holds the marketplace's install lock.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "vantro/marketplace/error.hpp"
#include "vantro/marketplace/runtimes/download_source.hpp"
#include "vantro/marketplace/runtimes/runtime_archive.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::state {
class StateDb;
}

namespace vantro::marketplace {
class HttpClient;
}

namespace vantro::marketplace::runtimes {

inline constexpr std::uint64_t kMaxRuntimeDownloadBytes = std::uint64_t{1} << 30;

struct RuntimeContext {
  const state::StateDb& db;
  const HttpClient& http;
  RuntimeSources sources;
  std::filesystem::path data_dir;
  std::stop_token stop{};
  std::uint64_t max_download_bytes = kMaxRuntimeDownloadBytes;
  RuntimeArchiveLimits archive_limits{};
  std::chrono::milliseconds progress_interval{200};
};

// <data>/extensions/runtimes.
std::filesystem::path runtimes_dir(const std::filesystem::path& data_dir);

// Enables a ready runtime, or downloads, checks and installs it and marks it ready and enabled. Errors:
// invalid argument `runtime_platform_unsupported`, not found `runtime_not_found`, invalid argument
// `runtime_download_source_unavailable` or `marketplace_invalid` for rule and limit failures, the internal error
// for file-system, network and store failures (the row then holds the failure's text).
[[nodiscard]] std::expected<void, transcript::ApiError> install_runtime(const RuntimeContext& ctx,
                                                                        std::string_view runtime_id);

// Writes "<received>/<expected>" to a row that is still downloading; a failure is logged at debug level only.
void record_download_progress(const state::StateDb& db, std::string_view runtime_id, std::uint64_t received,
                              std::uint64_t expected);

// Returns the runtime's row to not_installed, then deletes its folder (a missing one is fine).
[[nodiscard]] std::expected<void, MarketplaceError> remove_runtime_files(const RuntimeContext& ctx,
                                                                         std::string_view runtime_id);

// The runtime part of switching an extension: enabling installs (or only enables a ready runtime), disabling
// clears the row's enabled flag and keeps the files. A runtime switched here is the user's own choice, which
// disabling a group never undoes.
[[nodiscard]] std::expected<void, transcript::ApiError> set_runtime_enabled(const RuntimeContext& ctx,
                                                                            std::string_view runtime_id, bool enabled);

// Enabling installs or enables each member in order; the first failure marks the group failed with its text,
// switches off the members no enabled group covers and is returned. Disabling switches the group off and then
// its uncovered members. Errors: `marketplace_invalid` for a bad id, not found `extension_group_not_found`.
[[nodiscard]] std::expected<void, transcript::ApiError> set_group_enabled(const RuntimeContext& ctx,
                                                                          std::string_view group_id, bool enabled);

// Switches the group off, then deletes the files of each member that no enabled group needs and that the user
// did not switch on alone; the group row stays. Errors as for set_group_enabled, or the removal's failure.
[[nodiscard]] std::expected<void, transcript::ApiError> remove_group(const RuntimeContext& ctx,
                                                                     std::string_view group_id);

}  // namespace vantro::marketplace::runtimes
