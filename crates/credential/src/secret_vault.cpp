#include "vantro/credential/secret_vault.hpp"

#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "aes_gcm.hpp"
#include "secure_file.hpp"
#include "table_json.hpp"
#include "text.hpp"
#include "vantro/credential/secret_backend.hpp"
#include "vault_slot.hpp"

namespace vantro::credential {
namespace {

CredentialError storage(const detail::FileError& e) { return CredentialError::Storage{e.path.string(), e.message}; }

CredentialError crypto(std::string detail) { return CredentialError::Crypto{std::move(detail)}; }

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

void wipe_table(detail::SecretTable& table) {
  for (auto& [name, secret] : table) detail::wipe(secret);
  table.clear();
}

std::expected<detail::LockFile, CredentialError> lock_vault(const std::filesystem::path& vault_path) {
  if (auto dir = detail::ensure_private_dir(vault_path.parent_path()); !dir)
    return std::unexpected(storage(dir.error()));
  auto lock = detail::LockFile::acquire(with_suffix(vault_path, ".lock"));
  if (!lock) return std::unexpected(storage(lock.error()));
  return std::move(*lock);
}

// The table as the vault file holds it now; a missing file is the empty table.
std::expected<detail::SecretTable, CredentialError> read_table(const MasterKey& key,
                                                               const std::filesystem::path& vault_path) {
  auto bytes = common::read_file_if_exists(vault_path);
  if (!bytes) return std::unexpected(storage(detail::from_common(bytes.error())));
  if (!*bytes) return detail::SecretTable{};
  const std::span blob(reinterpret_cast<const std::uint8_t*>((*bytes)->data()), (*bytes)->size());
  if (blob.size() < detail::kNonceSize + detail::kTagSize)
    return std::unexpected(crypto("blob 太短，不可能是合法密文"));
  auto plain = detail::decrypt(key, blob);
  if (!plain) {
    if (plain.error().kind == detail::CipherFailure::Key)
      return std::unexpected(crypto("AES-256 key 无效：" + plain.error().detail));
    return std::unexpected(crypto(plain.error().detail));
  }
  auto table = detail::decode_table(*plain);
  detail::wipe(*plain);
  if (!table) return std::unexpected(crypto("blob 内容不是合法的密钥表：" + table.error()));
  return std::move(*table);
}

// The lock file goes with the last holder: the writing thread, or the caller when no thread could be made.
struct KeyWrite {
  PendingKeyFile key;
  detail::LockFile lock;
  std::promise<std::optional<std::string>> done;
};

}  // namespace

SecretVault::SecretVault(std::filesystem::path vault_path, MasterKeySources sources)
    : vault_path_(std::move(vault_path)), sources_(std::move(sources)) {}

SecretVault::~SecretVault() {
  wipe_table(entries_);
  if (sources_.environment_value) detail::wipe(*sources_.environment_value);
}

std::expected<void, CredentialError> SecretVault::open() {
  std::unique_lock lock(state_mutex_);
  finish_key_write();
  return open_locked();
}

void SecretVault::write_key_beside(PendingKeyFile key, detail::LockFile&& file_lock) {
  auto job = std::make_shared<KeyWrite>(KeyWrite{std::move(key), std::move(file_lock), {}});
  key_write_ = job->done.get_future().share();
  auto work = [job] {
    auto written = write_key_file(job->key);
    job->done.set_value(written ? std::nullopt : std::optional<std::string>(written.error().message()));
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();
  }
}

// A key file that could not be written fails the load as it would have had it been written inline.
void SecretVault::finish_key_write() {
  if (!key_write_.valid()) return;
  auto failure = key_write_.get();
  key_write_ = {};
  if (!failure) return;
  load_error_ = std::move(failure);
  wipe_table(entries_);
}

std::expected<void, CredentialError> SecretVault::open_locked() {
  if (loaded_) {
    if (load_error_) return std::unexpected(CredentialError::MasterKey{*load_error_});
    return {};
  }
  loaded_ = true;
  auto result = [&]() -> std::expected<detail::SecretTable, CredentialError> {
    auto file_lock = lock_vault(vault_path_);
    if (!file_lock) return std::unexpected(file_lock.error());
    std::optional<PendingKeyFile> pending;
    auto key = load_master_key(sources_, vault_path_, pending);
    if (!key) return std::unexpected(key.error());
    if (pending) write_key_beside(std::move(*pending), std::move(*file_lock));
    return read_table(*key, vault_path_);
  }();
  if (!result) {
    load_error_ = result.error().message();
    return std::unexpected(result.error());
  }
  entries_ = std::move(*result);
  return {};
}

std::optional<std::string> SecretVault::get(std::string_view name) {
  {
    std::unique_lock lock(state_mutex_);
    if (!open_locked()) return std::nullopt;
  }
  std::shared_lock lock(state_mutex_);
  const auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, CredentialError> SecretVault::set(std::string_view name, std::string_view secret) {
  return change(name, secret);
}

std::expected<void, CredentialError> SecretVault::remove(std::string_view name) { return change(name, std::nullopt); }

// Every change is made against the file as it stands under the lock file, so that entries written
// meanwhile by another process survive; memory follows only once the new file is in place.
std::expected<void, CredentialError> SecretVault::change(std::string_view name,
                                                         std::optional<std::string_view> secret) {
  std::unique_lock lock(state_mutex_);
  finish_key_write();
  if (auto opened = open_locked(); !opened) return opened;
  auto file_lock = lock_vault(vault_path_);
  if (!file_lock) return std::unexpected(file_lock.error());
  // Deleting a name that is neither in memory nor on disk touches nothing, not even the key.
  if (!secret && !entries_.contains(std::string(name))) {
    auto exists = detail::file_exists(vault_path_);
    if (exists && !*exists) return {};
  }
  auto key = load_master_key(sources_, vault_path_);
  if (!key) return std::unexpected(key.error());
  auto table = read_table(*key, vault_path_);
  if (!table) return std::unexpected(table.error());
  if (secret) {
    auto [it, inserted] = table->try_emplace(std::string(name));
    if (!inserted) detail::wipe(it->second);
    it->second.assign(*secret);
  } else {
    const auto it = table->find(std::string(name));
    if (it == table->end()) {
      wipe_table(entries_);
      entries_ = std::move(*table);
      return {};
    }
    detail::wipe(it->second);
    table->erase(it);
  }
  if (auto sealed = seal(*key, vault_path_, *table); !sealed) {
    wipe_table(*table);
    return sealed;
  }
  wipe_table(entries_);
  entries_ = std::move(*table);
  return {};
}

VaultState SecretVault::state() {
  std::unique_lock lock(state_mutex_);
  finish_key_write();
  if (auto opened = open_locked(); !opened) return {VaultState::Kind::Broken, *load_error_};
  return {VaultState::Kind::Ready, {}};
}

std::expected<void, CredentialError> seal(const MasterKey& key, const std::filesystem::path& vault_path,
                                          const std::map<std::string, std::string>& table) {
  auto plain = detail::encode_table(table);
  if (!plain) return std::unexpected(crypto("序列化密钥表失败：" + plain.error()));
  auto blob = detail::encrypt(key, std::span(reinterpret_cast<const std::uint8_t*>(plain->data()), plain->size()));
  detail::wipe(*plain);
  if (!blob) {
    switch (blob.error().kind) {
      case detail::CipherFailure::Key: return std::unexpected(crypto("AES-256 key 无效：" + blob.error().detail));
      case detail::CipherFailure::Nonce: return std::unexpected(crypto("生成 nonce 失败：" + blob.error().detail));
      default: return std::unexpected(crypto("加密失败：" + blob.error().detail));
    }
  }
  if (auto dir = detail::ensure_private_dir(vault_path.parent_path()); !dir)
    return std::unexpected(storage(dir.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
  if (auto written = common::write_file_atomic(vault_path, bytes, {.mode = 0600}); !written)
    return std::unexpected(storage(detail::from_common(written.error())));
  return {};
}

namespace detail {
VaultSlot& vault_slot() {
  static VaultSlot slot;
  return slot;
}
}  // namespace detail

void install_secret_vault(std::shared_ptr<SecretVault> vault) {
  auto& slot = detail::vault_slot();
  std::shared_ptr<SecretVault> old;
  {
    std::unique_lock lock(slot.mutex);
    old = std::exchange(slot.vault, std::move(vault));
  }
}

void install_secret_vault(const std::filesystem::path& master_key_path, const std::filesystem::path& vault_path) {
  MasterKeySources sources{take_master_key_from_environment(), make_secret_service_backend(), master_key_path};
  install_secret_vault(std::make_shared<SecretVault>(vault_path, std::move(sources)));
}

}  // namespace vantro::credential
