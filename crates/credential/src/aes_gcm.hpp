#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantro/credential/master_key.hpp"

namespace vantro::credential::detail {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

enum class CipherFailure { Key, Nonce, Encrypt, Decrypt };
struct CipherError {
  CipherFailure kind;
  std::string detail;
};

// nonce || ciphertext || tag, with a fresh random nonce.
std::expected<std::vector<std::uint8_t>, CipherError> encrypt(const MasterKey& key,
                                                              std::span<const std::uint8_t> plain);
// The plaintext of a blob of at least nonce + tag bytes; nothing of it survives a failed tag check.
std::expected<std::string, CipherError> decrypt(const MasterKey& key, std::span<const std::uint8_t> blob);

}  // namespace vantro::credential::detail
