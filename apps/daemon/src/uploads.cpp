// Upload sessions: chunk writes at offsets, and completion into the object store.
#include "uploads.hpp"
#include "lifetime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "digest.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/objects/object_store.hpp"

namespace vantro::daemon {
namespace {

namespace fs = std::filesystem;
using transcript::ApiError;

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a session was opened for, kept beside its part file.
struct SessionFile {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string device_id{};  // a file of an earlier version names none: no device can reach it, and it expires
};
constexpr auto describe(codec::tag_t<SessionFile>) {
  using namespace codec;
  return record<SessionFile>("UploadSessionFile", required("sha256", &SessionFile::sha256),
                             required("bytes", &SessionFile::bytes), defaulted("device_id", &SessionFile::device_id));
}

bool is_session_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ApiError unknown(const std::string& id) { return ApiError::not_found("upload", id); }

ApiError expired_error(const std::string& id) {
  ApiError error = ApiError::conflict("upload_expired", "上传会话 " + id + " 已过期，请重新上传");
  error.category = transcript::ErrorCategory::NotFound;
  return error;
}

std::chrono::system_clock::time_point modified(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return {};
  return std::chrono::file_clock::to_sys(time);
}

daemon_wire::UploadState state_of(const std::string& id, std::uint64_t received) {
  return daemon_wire::UploadState{id, std::nullopt, received};
}

bool write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::expected<std::string, std::string> digest_of(const fs::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected("cannot open " + path.string());
  common::Digest hasher;
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read " + path.string());
    if (n == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

}  // namespace

UploadStore::UploadStore(fs::path folder, std::shared_ptr<const objects::ObjectStore> objects, UploadLimits limits)
    : folder_(std::move(folder)), objects_(std::move(objects)), limits_(limits) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  resume_sessions();
}

fs::path UploadStore::part(const std::string& id) const { return folder_ / (id + ".part"); }
fs::path UploadStore::meta(const std::string& id) const { return folder_ / (id + ".json"); }

// A session is whole when its description reads, fits the limits and its part file is no longer than
// the content; what its part file holds is what it has received. Anything else in the folder (a part
// without description, a description that does not read, temporary files of a write) is removed.
void UploadStore::resume_sessions() {
  std::error_code ec;
  std::vector<fs::path> stray;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const fs::path path = entry.path();
    const std::string id = path.stem().string();
    if (path.extension() == ".part" && is_session_id(id) && fs::is_regular_file(meta(id), ec)) continue;
    if (path.extension() != ".json" || !is_session_id(id)) {
      stray.push_back(path);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto file = codec::read_json<SessionFile>(text);
    std::error_code size_error;
    const auto held = fs::file_size(part(id), size_error);
    if (!file || !is_digest(file->sha256) || file->bytes > limits_.max_bytes || size_error || held > file->bytes) {
      stray.push_back(path);
      stray.push_back(part(id));
      continue;
    }
    auto session = std::make_shared<Session>();
    session->sha256 = file->sha256;
    session->bytes = file->bytes;
    session->received = held;
    session->device_id = file->device_id;
    session->touched = modified(part(id));
    if (expired(*session) || session->device_id.empty()) {
      stray.push_back(path);
      stray.push_back(part(id));
      continue;
    }
    sessions_.emplace(id, std::move(session));
  }
  for (const auto& path : stray) fs::remove_all(path, ec);
}

bool UploadStore::expired(const Session& session) const { return outlived(session.touched, limits_.lifetime); }

void UploadStore::drop_expired() {
  std::error_code ec;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    std::unique_lock session_lock(it->second->mutex, std::try_to_lock);
    // One being written to is in use now.
    if (!session_lock || it->second->spent || !expired(*it->second)) {
      ++it;
      continue;
    }
    it->second->spent = true;
    fs::remove(meta(it->first), ec);
    fs::remove(part(it->first), ec);
    session_lock.unlock();
    it = sessions_.erase(it);
  }
}

std::expected<void, ApiError> UploadStore::within_budget(const std::string& device_id, std::uint64_t bytes) {
  std::size_t held = 0;
  std::uint64_t declared = bytes;
  for (const auto& [id, session] : sessions_) {
    if (session->device_id != device_id || session->spent) continue;
    ++held;
    declared += session->bytes;
  }
  if (held >= limits_.max_sessions_per_device)
    return std::unexpected(
        ApiError::conflict("upload_sessions_exceeded",
                           "这台设备未完成的上传已有 " + std::to_string(held) + " 个，已达上限；请先完成或删除"));
  if (declared > limits_.max_bytes_per_device)
    return std::unexpected(
        ApiError::conflict("upload_budget_exceeded",
                           "这台设备未完成的上传共超过上限 " + std::to_string(limits_.max_bytes_per_device) + " 字节"));
  return {};
}

// Digest and size never change, so they are compared under the store's lock alone.
std::pair<std::string, std::shared_ptr<UploadStore::Session>> UploadStore::find_open(
    const std::string& device_id, const daemon_wire::UploadCreateReq& req) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, session] : sessions_) {
    if (session->device_id == device_id && session->sha256 == req.sha256 && session->bytes == req.bytes)
      return {id, session};
  }
  return {};
}

std::expected<std::shared_ptr<UploadStore::Session>, ApiError> UploadStore::find(const std::string& device_id,
                                                                                 const std::string& id) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second->device_id != device_id) return std::unexpected(unknown(id));
    session = found->second;
  }
  std::unique_lock session_lock(session->mutex);
  if (session->spent) return std::unexpected(unknown(id));
  if (!expired(*session)) return session;
  session->spent = true;
  session_lock.unlock();
  drop(id);
  return std::unexpected(expired_error(id));
}

std::expected<daemon_wire::UploadState, ApiError> UploadStore::create(const std::string& device_id,
                                                                      const daemon_wire::UploadCreateReq& req) {
  if (!is_digest(req.sha256))
    return std::unexpected(ApiError::invalid_argument("upload_digest_invalid", "sha256 必须是 64 位小写十六进制"));
  if (req.bytes > limits_.max_bytes)
    return std::unexpected(ApiError::invalid_argument(
        "upload_too_large", "上传内容超过上限 " + std::to_string(limits_.max_bytes) + " 字节"));
  if (objects_->algo() == objects::ObjectAlgo::Sha256) {
    const objects::ObjectId object{objects::ObjectAlgo::Sha256, req.sha256};
    if (auto held = objects_->exists(object); held && *held)
      return daemon_wire::UploadState{std::nullopt, object.to_string(), req.bytes};
  }
  if (auto [id, open] = find_open(device_id, req); open) {
    std::lock_guard session_lock(open->mutex);
    if (!open->spent && !expired(*open)) return state_of(id, open->received);
  }
  std::lock_guard lock(mutex_);
  drop_expired();
  if (auto room = within_budget(device_id, req.bytes); !room) return std::unexpected(room.error());
  std::error_code ec;
  std::string id = random_hex(16);
  common::UniqueFd fd(::open(part(id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(ApiError::internal("cannot create " + part(id).string()));
  const std::string described = codec::write_json(SessionFile{req.sha256, req.bytes, device_id});
  if (auto kept = common::write_file_atomic(meta(id), described, {.mode = 0600}); !kept) {
    fd.reset();
    fs::remove(part(id), ec);
    return std::unexpected(ApiError::internal(kept.error().message()));
  }
  auto session = std::make_shared<Session>();
  session->sha256 = req.sha256;
  session->bytes = req.bytes;
  session->device_id = device_id;
  session->touched = std::chrono::system_clock::now();
  sessions_.emplace(id, std::move(session));
  return state_of(id, 0);
}

std::expected<daemon_wire::UploadState, ApiError> UploadStore::write(const std::string& device_id,
                                                                     const std::string& id, std::uint64_t offset,
                                                                     std::string_view bytes) {
  auto found = find(device_id, id);
  if (!found) return std::unexpected(found.error());
  const auto& session = *found;
  std::lock_guard lock(session->mutex);
  if (session->spent) return std::unexpected(unknown(id));
  if (offset > session->received)
    return std::unexpected(std::move(ApiError::conflict("upload_offset_mismatch",
                                                        "上传 offset " + std::to_string(offset) + " 超过已收到的 " +
                                                            std::to_string(session->received)))
                               .with_detail_number("received", session->received));
  if (offset + bytes.size() > session->bytes)
    return std::unexpected(ApiError::invalid_argument("upload_past_end", "上传内容超过声明的大小"));
  // A resend of bytes already held: only what lies beyond them is written.
  bytes.remove_prefix(static_cast<std::size_t>(session->received - offset));
  if (!bytes.empty()) {
    common::UniqueFd fd(::open(part(id).c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid() || !write_all(fd.get(), bytes, session->received))
      return std::unexpected(ApiError::internal("cannot write " + part(id).string()));
    session->received += bytes.size();
  }
  session->touched = std::chrono::system_clock::now();
  return state_of(id, session->received);
}

std::expected<daemon_wire::UploadState, ApiError> UploadStore::state(const std::string& device_id,
                                                                     const std::string& id) {
  auto found = find(device_id, id);
  if (!found) return std::unexpected(found.error());
  const auto& session = *found;
  std::lock_guard lock(session->mutex);
  if (session->spent) return std::unexpected(unknown(id));
  return state_of(id, session->received);
}

std::expected<daemon_wire::UploadedObject, ApiError> UploadStore::complete(const std::string& device_id,
                                                                           const std::string& id) {
  auto found = find(device_id, id);
  if (!found) return std::unexpected(found.error());
  const auto& session = *found;
  std::lock_guard lock(session->mutex);
  if (session->spent) return std::unexpected(unknown(id));
  if (session->received != session->bytes)
    return std::unexpected(std::move(ApiError::conflict("upload_incomplete", "上传尚未完成"))
                               .with_detail_number("received", session->received));
  auto digest = digest_of(part(id));
  if (!digest) return std::unexpected(ApiError::internal(digest.error()));
  if (*digest != session->sha256) {
    session->spent = true;
    drop(id);
    return std::unexpected(ApiError::conflict("upload_digest_mismatch", "上传内容的 SHA-256 与声明的不一致"));
  }
  auto stored = objects_->put_stream(part(id));
  if (!stored) return std::unexpected(ApiError::internal(stored.error()));
  const std::uint64_t size = session->bytes;
  session->spent = true;
  drop(id);
  return daemon_wire::UploadedObject{stored->to_string(), size};
}

bool UploadStore::remove(const std::string& device_id, const std::string& id) {
  auto found = find(device_id, id);
  if (!found) return false;
  const auto& session = *found;
  std::lock_guard session_lock(session->mutex);
  if (session->spent) return false;
  session->spent = true;
  drop(id);
  return true;
}

void UploadStore::drop(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  // The description first: a part file without one is a leftover the next start removes.
  fs::remove(meta(id), ec);
  fs::remove(part(id), ec);
  sessions_.erase(id);
}

}  // namespace vantro::daemon
