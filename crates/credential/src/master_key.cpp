#include "vantro/credential/master_key.hpp"

#include <string.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log.hpp"
#include "secure_file.hpp"
#include "text.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/secret_backend.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/common/kept_secrets.hpp"

namespace vantro::credential {
namespace {

CredentialError storage(const std::filesystem::path& path, std::string message) {
  return CredentialError::Storage{path.string(), std::move(message)};
}

// Told once per process: without a Secret Service the key sits in a file beside the vault.
void note_store_unavailable(const std::filesystem::path& key_file, std::string_view why) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  detail::log(telemetry::Level::warn, "Secret Service 不可用（" + std::string(why) + "），master key 改存密钥文件 " +
                                          key_file.string() + "（仅当前用户可读写）");
}

// Straight from the kernel's CSPRNG, which OpenSSL's generator would seed from: a first start then sets up
// no OpenSSL generator before its first model request.
MasterKey generate_key() {
  MasterKey key;
  std::size_t done = 0;
  while (done < key.bytes().size()) {
    const ssize_t n = ::getrandom(key.bytes().data() + done, key.bytes().size() - done, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      detail::log(telemetry::Level::error, "系统 CSPRNG 不可用，无法生成 master key");
      std::fputs("系统 CSPRNG 不可用，无法生成 master key\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  return key;
}

// The new key in the credential store, else bound for the key file: written now, or handed to `pending`.
std::expected<MasterKey, CredentialError> store_new_key(const MasterKeySources& sources, bool store_usable,
                                                        std::optional<PendingKeyFile>* pending) {
  MasterKey key = generate_key();
  if (sources.backend && store_usable) {
    std::string hex = key.to_hex();
    auto written = sources.backend->write(kMasterKeyAccount, hex);
    detail::wipe(hex);
    if (written) return key;
    if (written.error().kind == BackendError::Kind::Unavailable) {
      note_store_unavailable(sources.key_file, written.error().message);
    } else {
      detail::log(telemetry::Level::warn, "master key 写入系统凭据存储失败，改存密钥文件 " + sources.key_file.string() +
                                              "：" + written.error().message);
    }
  }
  PendingKeyFile file{key, sources.key_file};
  if (pending) {
    *pending = std::move(file);
    return key;
  }
  if (auto written = write_key_file(file); !written) return std::unexpected(std::move(written.error()));
  return key;
}

std::expected<MasterKey, CredentialError> resolve_key(const MasterKeySources& sources,
                                                      const std::filesystem::path& vault_file,
                                                      std::optional<PendingKeyFile>* pending);

}  // namespace

std::expected<void, CredentialError> write_key_file(const PendingKeyFile& key) {
  if (auto dir = detail::ensure_private_dir(key.path.parent_path()); !dir)
    return std::unexpected(storage(dir.error().path, dir.error().message));
  const std::string_view bytes(reinterpret_cast<const char*>(key.key.bytes().data()), key.key.bytes().size());
  if (auto w = common::write_file_atomic(key.path, bytes, {.mode = 0600}); !w)
    return std::unexpected(storage(key.path, w.error().code.message()));
  return {};
}

MasterKey::~MasterKey() { explicit_bzero(bytes_.data(), bytes_.size()); }

std::string MasterKey::to_hex() const { return common::hex_encode(bytes_); }

std::optional<MasterKey> MasterKey::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  MasterKey key;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = common::hex_digit_value(text[2 * i]);
    const int lo = common::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key.bytes_[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::optional<std::string> take_master_key_from_environment() {
  static std::mutex mutex;
  static std::optional<std::string> captured;
  std::lock_guard lock(mutex);
  const std::string name(kMasterKeyVariable);
  if (auto value = common::kept_env(name)) {
    if (captured) detail::wipe(*captured);
    captured = std::move(*value);
    ::unsetenv(name.c_str());
  }
  return captured;
}

std::expected<MasterKey, CredentialError> load_master_key(const MasterKeySources& sources,
                                                          const std::filesystem::path& vault_file) {
  return resolve_key(sources, vault_file, nullptr);
}

std::expected<MasterKey, CredentialError> load_master_key(const MasterKeySources& sources,
                                                          const std::filesystem::path& vault_file,
                                                          std::optional<PendingKeyFile>& pending) {
  pending.reset();
  return resolve_key(sources, vault_file, &pending);
}

namespace {

std::expected<MasterKey, CredentialError> resolve_key(const MasterKeySources& sources,
                                                      const std::filesystem::path& vault_file,
                                                      std::optional<PendingKeyFile>* pending) {
  // 1. The environment variable: when given, it is the only source.
  if (sources.environment_value && detail::is_valid_utf8(*sources.environment_value)) {
    const std::string_view trimmed = common::trim_unicode_white_space(*sources.environment_value);
    if (!trimmed.empty()) {
      if (auto key = MasterKey::from_hex(trimmed)) return *key;
      return std::unexpected(CredentialError::MasterKey{
          std::string(kMasterKeyVariable) + " 不是合法的 64 位 hex（长度 " + std::to_string(trimmed.size()) + "）"});
    }
  }

  // 2. The operating system's credential store. Only "no entry" and "no store" let the search go on.
  bool store_usable = sources.backend != nullptr;
  if (sources.backend) {
    auto entry = sources.backend->read(kMasterKeyAccount);
    if (entry && *entry) {
      auto key = MasterKey::from_hex(common::trim_unicode_white_space(**entry));
      detail::wipe(**entry);
      if (key) return *key;
    } else if (!entry) {
      if (entry.error().kind == BackendError::Kind::Failure)
        return std::unexpected(CredentialError::MasterKey{"系统凭据存储读取失败：" + entry.error().message});
      store_usable = false;
      note_store_unavailable(sources.key_file, entry.error().message);
    }
  }

  // 3. The key file; unreadable is an error, a wrong length is skipped.
  auto file = common::read_file_if_exists(sources.key_file);
  if (!file) return std::unexpected(storage(file.error().path, file.error().code.message()));
  if (*file) {
    auto& bytes = **file;
    const std::size_t size = bytes.size();
    if (size == 32) {
      MasterKey key;
      std::copy(bytes.begin(), bytes.end(), key.bytes().begin());
      detail::wipe(bytes);
      return key;
    }
    detail::wipe(bytes);
    detail::log(telemetry::Level::warn,
                "密钥文件 " + sources.key_file.string() + " 长度为 " + std::to_string(size) + " 字节（应为 32），忽略");
  }

  // 4. A new key, but never while a vault sealed under some other key exists.
  auto exists = detail::file_exists(vault_file);
  if (!exists) return std::unexpected(storage(exists.error().path, exists.error().message));
  if (*exists)
    return std::unexpected(CredentialError::MasterKey{"找不到密钥库 " + vault_file.string() +
                                                      " 的 master key；为保护已有密钥，不会生成新的 master key"});
  return store_new_key(sources, store_usable, pending);
}

}  // namespace

}  // namespace vantro::credential
