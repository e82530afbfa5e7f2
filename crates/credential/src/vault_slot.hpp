#pragma once

#include <memory>
#include <shared_mutex>

namespace vantro::credential {
class SecretVault;
}

namespace vantro::credential::detail {

// The process-wide vault; its lock is taken shared around every operation and before the vault's own.
struct VaultSlot {
  std::shared_mutex mutex;
  std::shared_ptr<SecretVault> vault;
};
VaultSlot& vault_slot();

}  // namespace vantro::credential::detail
