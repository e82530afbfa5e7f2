#include "aes_gcm.hpp"

#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <string.h>

#include <algorithm>

#include "vantro/common/uuid_v7.hpp"

namespace vantro::credential::detail {
namespace {

// The key schedule is as secret as the key: it leaves no copy behind on the stack.
struct GcmState {
  gcm_aes256_ctx ctx;
  GcmState(const MasterKey& key, const std::uint8_t* nonce) {
    gcm_aes256_set_key(&ctx, key.bytes().data());
    gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
  }
  ~GcmState() { explicit_bzero(&ctx, sizeof ctx); }
  GcmState(const GcmState&) = delete;
  GcmState& operator=(const GcmState&) = delete;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, CipherError> encrypt(const MasterKey& key,
                                                              std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(kNonceSize + plain.size() + kTagSize);
  common::os_random_bytes(std::span(out.data(), kNonceSize));
  GcmState gcm(key, out.data());
  if (!plain.empty()) gcm_aes256_encrypt(&gcm.ctx, plain.size(), out.data() + kNonceSize, plain.data());
  gcm_aes256_digest(&gcm.ctx, kTagSize, out.data() + kNonceSize + plain.size());
  return out;
}

std::expected<std::string, CipherError> decrypt(const MasterKey& key, std::span<const std::uint8_t> blob) {
  const std::size_t n = blob.size() - kNonceSize - kTagSize;
  GcmState gcm(key, blob.data());
  std::string plain(n, '\0');
  auto* into = reinterpret_cast<std::uint8_t*>(plain.data());
  if (n > 0) gcm_aes256_decrypt(&gcm.ctx, n, into, blob.data() + kNonceSize);
  std::uint8_t tag[kTagSize];
  gcm_aes256_digest(&gcm.ctx, kTagSize, tag);
  if (memeql_sec(tag, blob.data() + kNonceSize + n, kTagSize) == 0) {
    explicit_bzero(plain.data(), plain.size());
    return std::unexpected(CipherError{CipherFailure::Decrypt, "解密失败（master key 不对或 blob 损坏）"});
  }
  return plain;
}

}  // namespace vantro::credential::detail
