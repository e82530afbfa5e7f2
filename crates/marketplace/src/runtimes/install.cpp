// Installing and removing one managed runtime: state rows, streamed download with hashing, checks, unpack, swap.

#include "vantro/common/digest.hpp"
#include "vantro/marketplace/runtimes/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "runtimes/status_text.hpp"
#include "vantro/marketplace/http_client.hpp"
#include "vantro/marketplace/marketplace.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::marketplace::runtimes {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The staging folder of one install, holding the download and, beside it, the tree it becomes; removed with
// whatever is left in it (after the swap: the replaced copy).
class Staging {
 public:
  static std::expected<Staging, MarketplaceError> create(const fs::path& parent) {
    std::string pattern = (parent / ".runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(MarketplaceError::io(parent, last_error()));
    return Staging(fs::path(pattern));
  }
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool is_model_runtime(std::string_view id) {
  return id == "whisper-model-base" || id == "ocrs-detection-model" || id == "ocrs-recognition-model";
}

std::string_view model_file_name(std::string_view id) {
  if (id == "whisper-model-base") return "ggml-base.bin";
  if (id == "ocrs-detection-model") return "text-detection.rten";
  return "text-recognition.rten";
}

std::string limit_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes) + " bytes";
}

// Streams the file into `target` while hashing it; returns the byte count and the digest.
struct Received {
  std::uint64_t bytes = 0;
  std::string sha256;
};

std::expected<Received, MarketplaceError> download(const RuntimeContext& ctx, std::string_view id,
                                                   const RuntimeDownload& file, const fs::path& target) {
  common::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(MarketplaceError::io(target, last_error()));
  const std::string limit = limit_text(ctx.max_download_bytes);
  Received got;
  common::Digest hash;
  auto last_progress = std::chrono::steady_clock::now();
  HttpHandler handler;
  handler.on_head = [&](const HttpResponseHead& head) -> std::expected<void, MarketplaceError> {
    if (head.status < 200 || head.status > 299)
      return std::unexpected(MarketplaceError::github("runtime download returned HTTP " + status_text(head.status)));
    if (head.content_length && *head.content_length > ctx.max_download_bytes)
      return fail_message("runtime download exceeds " + limit);
    return {};
  };
  handler.on_chunk = [&](std::string_view chunk) -> std::expected<void, MarketplaceError> {
    got.bytes = chunk.size() > ctx.max_download_bytes - std::min(got.bytes, ctx.max_download_bytes)
                    ? ctx.max_download_bytes + 1
                    : got.bytes + chunk.size();
    if (got.bytes > ctx.max_download_bytes) return fail_message("runtime download exceeds " + limit);
    hash.update(chunk);
    if (auto failed = common::write_all(fd.get(), chunk)) return std::unexpected(MarketplaceError::io(target, failed));
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress >= ctx.progress_interval) {
      record_download_progress(ctx.db, id, got.bytes, file.size);
      last_progress = now;
    }
    return {};
  };
  auto fetched = ctx.http.fetch({.url = file.url}, handler, ctx.stop);
  if (!fetched) {
    if (fetched.error().refused) return std::unexpected(std::move(*fetched.error().refused));
    return std::unexpected(MarketplaceError::github(fetched.error().transport));
  }
  record_download_progress(ctx.db, id, got.bytes, file.size);
  if (::fsync(fd.get()) != 0) return std::unexpected(MarketplaceError::io(target, last_error()));
  if (fd.close() != 0) return std::unexpected(MarketplaceError::io(target, last_error()));
  got.sha256 = hash.finish_hex();
  return got;
}

// Puts the checked payload into the staging folder: a model file under models/, a whole archive, or binaries.
std::expected<void, MarketplaceError> place(const RuntimeContext& ctx, std::string_view id, const RuntimeDownload& file,
                                            const fs::path& staging, const fs::path& payload) {
  std::error_code ec;
  if (is_model_runtime(id)) {
    const fs::path models = staging / "models";
    fs::create_directories(models, ec);
    if (ec) return std::unexpected(MarketplaceError::io(models, ec));
    const fs::path target = models / model_file_name(id);
    fs::rename(payload, target, ec);
    if (ec) return std::unexpected(MarketplaceError::io(target, ec));
    return {};
  }
  auto unpacked =
      id == "node" || id == "python"
          ? extract_runtime_archive(payload, file.file_name, staging, ctx.archive_limits)
          : install_runtime_binaries(payload, file.file_name, staging, expected_binaries(id), ctx.archive_limits);
  if (!unpacked) return unpacked;
  fs::remove(payload, ec);
  if (ec) return std::unexpected(MarketplaceError::io(payload, ec));
  return {};
}

std::expected<void, MarketplaceError> download_and_install(const RuntimeContext& ctx, std::string_view id) {
  auto file = resolve_runtime_download(ctx.http, ctx.sources, id, ctx.stop);
  if (!file) return std::unexpected(std::move(file.error()));
  const fs::path root = runtimes_dir(ctx.data_dir);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(MarketplaceError::io(root, ec));
  // A file beyond the limit is refused for what it is, whatever room the disk has.
  if (file->size > ctx.max_download_bytes)
    return fail_message(file->file_name + " exceeds the " + limit_text(ctx.max_download_bytes) +
                        " runtime download limit");
  if (auto space = check_disk_space(root, file->size, is_model_runtime(id)); !space) return space;
  auto staging = Staging::create(root);
  if (!staging) return std::unexpected(std::move(staging.error()));

  // The archive is never inside the tree it unpacks into, so no member can be written over it.
  const fs::path payload = staging->path() / "download";
  const fs::path tree = staging->path() / "tree";
  fs::create_directory(tree, ec);
  if (ec) return std::unexpected(MarketplaceError::io(tree, ec));
  auto got = download(ctx, id, *file, payload);
  if (!got) return std::unexpected(std::move(got.error()));
  if (file->size != 0 && file->size != got->bytes)
    return fail_message(file->file_name + " download size mismatch: expected " + std::to_string(file->size) +
                        " bytes, received " + std::to_string(got->bytes));
  if (got->sha256 != file->sha256)
    return fail_message(file->file_name + " checksum mismatch: expected " + file->sha256 + ", received " + got->sha256);
  if (auto placed = place(ctx, id, *file, tree, payload); !placed) return placed;

  const fs::path target = root / std::string(id);
  auto swapped = replace_directory(tree, target);
  if (!swapped) return swapped;
  if (auto ready = ctx.db.runtime_mark_ready(id, file->version, file->url, file->sha256, target); !ready)
    return fail_message(ready.error().message());
  return {};
}

ApiError install_failure(const MarketplaceError& error) {
  const std::string text = error.display();
  if (error.is_message() && text.starts_with("no publisher-provided"))
    return ApiError::invalid_argument("runtime_download_source_unavailable", text);
  return to_api_error(error);
}

}  // namespace

fs::path runtimes_dir(const fs::path& data_dir) { return data_dir / "extensions" / "runtimes"; }

void record_download_progress(const state::StateDb& db, std::string_view runtime_id, std::uint64_t received,
                              std::uint64_t expected) {
  if (auto r = db.runtime_set_progress(runtime_id, received, expected); !r)
    telemetry::log(telemetry::Level::debug, "vantro::engine", "记录下载进度失败：" + r.error().message(),
                   {{"extension", std::string(runtime_id)}});
}

std::expected<void, ApiError> install_runtime(const RuntimeContext& ctx, std::string_view runtime_id) {
  const auto platform = runtime_platform_status(runtime_id);
  if (!platform.supported)
    return std::unexpected(ApiError::invalid_argument("runtime_platform_unsupported", unsupported_text(platform)));
  auto row = ctx.db.extension_get(runtime_id);
  if (!row) return std::unexpected(ApiError::internal(row.error().message()));
  if (!*row) return std::unexpected(ApiError::not_found("runtime", std::string(runtime_id)));
  if ((*row)->install_status == store::InstallStatus::ready) {
    if (auto on = ctx.db.extension_set_enabled(runtime_id, true); !on)
      return std::unexpected(ApiError::internal(on.error().message()));
    return {};
  }
  if (auto started = ctx.db.runtime_mark_downloading(runtime_id); !started)
    return std::unexpected(ApiError::internal(started.error().message()));
  auto installed = download_and_install(ctx, runtime_id);
  if (installed) return {};
  // The reply carries the failure even when the row cannot say it.
  if (auto marked = ctx.db.runtime_mark_failed(runtime_id, installed.error().display()); !marked)
    telemetry::log(telemetry::Level::warn, "vantro::engine", "记录运行时安装失败状态失败：" + marked.error().message(),
                   {{"extension", std::string(runtime_id)}});
  return std::unexpected(install_failure(installed.error()));
}

std::expected<void, MarketplaceError> remove_runtime_files(const RuntimeContext& ctx, std::string_view runtime_id) {
  auto id = validate_identifier(runtime_id);
  if (!id) return std::unexpected(std::move(id.error()));
  // The row goes first: files that cannot all be deleted are never left offered as a ready runtime.
  if (auto reset = ctx.db.runtime_reset(*id); !reset) return fail_message(reset.error().message());
  const fs::path folder = runtimes_dir(ctx.data_dir) / *id;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(MarketplaceError::io(folder, ec));
  return {};
}

}  // namespace vantro::marketplace::runtimes
