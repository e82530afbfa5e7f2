// The device file: its records, the claim that spends a secret, and the reload on change.
#include "devices.hpp"
#include "lifetime.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "digest.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"

namespace vantro::daemon {

struct StoredDevice {
  std::string device_id;
  std::string device_name;
  std::string token_sha256;
  codec::Timestamp paired_at{};
};
constexpr auto describe(codec::tag_t<StoredDevice>) {
  using namespace codec;
  return record<StoredDevice>("StoredDevice", required("device_id", &StoredDevice::device_id),
                              required("device_name", &StoredDevice::device_name),
                              required("token_sha256", &StoredDevice::token_sha256),
                              required("paired_at", &StoredDevice::paired_at));
}

struct StoredPairing {
  std::string secret_sha256;
  codec::Timestamp created_at{};
};
constexpr auto describe(codec::tag_t<StoredPairing>) {
  using namespace codec;
  return record<StoredPairing>("StoredPairing", required("secret_sha256", &StoredPairing::secret_sha256),
                               required("created_at", &StoredPairing::created_at));
}

struct DeviceFile {
  std::vector<StoredDevice> devices;
  std::vector<StoredPairing> pairings;
};
constexpr auto describe(codec::tag_t<DeviceFile>) {
  using namespace codec;
  return record<DeviceFile>("DeviceFile", defaulted("devices", &DeviceFile::devices),
                            defaulted("pairings", &DeviceFile::pairings));
}

namespace {

namespace fs = std::filesystem;

codec::Timestamp now() {
  return codec::Timestamp::from_sys(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

bool expired(const StoredPairing& pairing, std::chrono::seconds lifetime) {
  return outlived(std::chrono::time_point_cast<std::chrono::system_clock::duration>(pairing.created_at.to_sys()),
                  lifetime);
}

std::expected<DeviceFile, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return DeviceFile{};
  std::ostringstream text;
  text << in.rdbuf();
  auto file = codec::read_json<DeviceFile>(text.str());
  if (!file) return std::unexpected(path.string() + ": " + file.error().message());
  return std::move(*file);
}

}  // namespace

DeviceRegistry::DeviceRegistry(fs::path path, std::unique_ptr<DeviceFile> file, std::chrono::seconds pairing_lifetime)
    : path_(std::move(path)),
      file_(std::move(file)),
      pairing_lifetime_(pairing_lifetime),
      mutex_(std::make_unique<std::mutex>()) {
  std::error_code ec;
  seen_ = fs::last_write_time(path_, ec);
  seen_size_ = fs::file_size(path_, ec);
}
DeviceRegistry::DeviceRegistry(DeviceRegistry&&) noexcept = default;
DeviceRegistry& DeviceRegistry::operator=(DeviceRegistry&&) noexcept = default;
DeviceRegistry::~DeviceRegistry() = default;

std::expected<DeviceRegistry, std::string> DeviceRegistry::open(fs::path path, std::chrono::seconds pairing_lifetime) {
  auto file = read_file(path);
  if (!file) return std::unexpected(file.error());
  return DeviceRegistry(std::move(path), std::make_unique<DeviceFile>(std::move(*file)), pairing_lifetime);
}

// Another process (a revocation from the command line) may have rewritten the file.
void DeviceRegistry::reload_if_changed() {
  std::error_code ec;
  const auto time = fs::last_write_time(path_, ec);
  if (ec) return;
  const auto size = fs::file_size(path_, ec);
  if (ec || (time == seen_ && size == seen_size_)) return;
  // An unreadable file keeps what is in memory: a half-edited file must not unlock anything.
  if (auto file = read_file(path_); file) *file_ = std::move(*file);
  seen_ = time;
  seen_size_ = size;
}

// The file is replaced on every write, so the lock lives on a file of its own that is never replaced.
// Under the lock the file is read again whatever its time stamp says: a write within the same tick as
// the last one seen would otherwise go unnoticed.
std::expected<common::UniqueFd, std::string> DeviceRegistry::lock_and_reload() {
  fs::path lock_path = path_;
  lock_path += ".lock";
  common::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(lock_path.string() + ": " + std::strerror(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (hooks_.waiting) hooks_.waiting();
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return std::unexpected(lock_path.string() + ": " + std::strerror(errno));
  }
  auto file = read_file(path_);
  if (!file) return std::unexpected(file.error());
  *file_ = std::move(*file);
  return fd;
}

std::expected<void, std::string> DeviceRegistry::save() {
  if (hooks_.before_write) hooks_.before_write();
  if (auto written = common::write_file_atomic(path_, codec::write_json_pretty(*file_), {.mode = 0600}); !written)
    return std::unexpected(written.error().message());
  std::error_code ec;
  seen_ = fs::last_write_time(path_, ec);
  seen_size_ = fs::file_size(path_, ec);
  return {};
}

std::expected<std::string, std::string> DeviceRegistry::create_pairing_secret() {
  std::lock_guard lock(*mutex_);
  auto file_lock = lock_and_reload();
  if (!file_lock) return std::unexpected(file_lock.error());
  std::string secret = random_hex(16);
  // Secrets that ran out go with the next change, so the file never grows with them.
  std::erase_if(file_->pairings, [this](const StoredPairing& p) { return expired(p, pairing_lifetime_); });
  file_->pairings.push_back(StoredPairing{common::sha256_hex(secret), now()});
  if (auto saved = save(); !saved) {
    file_->pairings.pop_back();
    return std::unexpected(saved.error());
  }
  return secret;
}

std::expected<std::optional<daemon_wire::PairingClaim>, std::string> DeviceRegistry::claim(
    const std::string& secret, const std::string& device_name, bool* expired_secret) {
  std::lock_guard lock(*mutex_);
  auto file_lock = lock_and_reload();
  if (!file_lock) return std::unexpected(file_lock.error());
  const std::string digest = common::sha256_hex(secret);
  auto found = std::find_if(file_->pairings.begin(), file_->pairings.end(),
                            [&](const StoredPairing& p) { return p.secret_sha256 == digest; });
  if (found == file_->pairings.end()) return std::nullopt;
  const DeviceFile before = *file_;
  if (expired(*found, pairing_lifetime_)) {
    if (expired_secret != nullptr) *expired_secret = true;
    file_->pairings.erase(found);
    if (auto saved = save(); !saved) *file_ = before;
    return std::nullopt;
  }
  file_->pairings.erase(found);
  std::string token = random_hex(32);
  file_->devices.push_back(StoredDevice{random_hex(8), device_name, common::sha256_hex(token), now()});
  if (auto saved = save(); !saved) {
    *file_ = before;
    return std::unexpected(saved.error());
  }
  return daemon_wire::PairingClaim{std::move(token)};
}

std::optional<std::string> DeviceRegistry::authorize(const std::string& token) {
  if (token.empty()) return std::nullopt;
  const std::string digest = common::sha256_hex(token);
  std::lock_guard lock(*mutex_);
  reload_if_changed();
  for (const auto& device : file_->devices) {
    if (device.token_sha256 == digest) return device.device_id;
  }
  return std::nullopt;
}

bool DeviceRegistry::is_paired(const std::string& device_id) {
  std::lock_guard lock(*mutex_);
  reload_if_changed();
  return std::any_of(file_->devices.begin(), file_->devices.end(),
                     [&](const StoredDevice& device) { return device.device_id == device_id; });
}

std::expected<bool, std::string> DeviceRegistry::revoke(const std::string& device_id) {
  std::lock_guard lock(*mutex_);
  auto file_lock = lock_and_reload();
  if (!file_lock) return std::unexpected(file_lock.error());
  const DeviceFile before = *file_;
  const auto removed = std::erase_if(file_->devices, [&](const StoredDevice& d) { return d.device_id == device_id; });
  if (removed == 0) return false;
  if (auto saved = save(); !saved) {
    *file_ = before;
    return std::unexpected(saved.error());
  }
  return true;
}

std::vector<daemon_wire::DeviceView> DeviceRegistry::devices() {
  std::lock_guard lock(*mutex_);
  reload_if_changed();
  std::vector<daemon_wire::DeviceView> out;
  for (const auto& device : file_->devices) {
    std::string paired = codec::write_json(device.paired_at);
    if (paired.size() >= 2) paired = paired.substr(1, paired.size() - 2);
    out.push_back(daemon_wire::DeviceView{device.device_id, device.device_name, std::move(paired)});
  }
  return out;
}

std::size_t DeviceRegistry::pending_pairings() {
  std::lock_guard lock(*mutex_);
  reload_if_changed();
  return static_cast<std::size_t>(std::count_if(file_->pairings.begin(), file_->pairings.end(),
                                                [this](const auto& p) { return !expired(p, pairing_lifetime_); }));
}

}  // namespace vantro::daemon
