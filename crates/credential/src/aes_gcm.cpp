#include "aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace vantro::credential::detail {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::expected<CipherCtx, CipherError> cipher_for(const MasterKey& key, const std::uint8_t* nonce, bool encrypting) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::unexpected(CipherError{CipherFailure::Key, openssl_error()});
  const int ok = encrypting ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce)
                            : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce);
  if (ok != 1) return std::unexpected(CipherError{CipherFailure::Key, openssl_error()});
  return ctx;
}

}  // namespace

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::expected<std::vector<std::uint8_t>, CipherError> encrypt(const MasterKey& key,
                                                              std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1)
    return std::unexpected(CipherError{CipherFailure::Nonce, openssl_error()});
  auto ctx = cipher_for(key, out.data(), true);
  if (!ctx) return std::unexpected(ctx.error());
  int len = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx->get(), out.data() + kNonceSize, &len, plain.data(), static_cast<int>(plain.size())) != 1)
    return std::unexpected(CipherError{CipherFailure::Encrypt, openssl_error()});
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx->get(), out.data() + kNonceSize + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plain.size()) != 1)
    return std::unexpected(CipherError{CipherFailure::Encrypt, openssl_error()});
  return out;
}

std::expected<std::string, CipherError> decrypt(const MasterKey& key, std::span<const std::uint8_t> blob) {
  const std::size_t n = blob.size() - kNonceSize - kTagSize;
  auto ctx = cipher_for(key, blob.data(), false);
  if (!ctx) return std::unexpected(ctx.error());
  std::string plain(n, '\0');
  auto fail = [&plain] {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(CipherError{CipherFailure::Decrypt, "解密失败（master key 不对或 blob 损坏）"});
  };
  int len = 0;
  if (n > 0 && EVP_DecryptUpdate(ctx->get(), reinterpret_cast<std::uint8_t*>(plain.data()), &len,
                                 blob.data() + kNonceSize, static_cast<int>(n)) != 1)
    return fail();
  std::uint8_t tag[kTagSize];
  std::copy_n(blob.data() + kNonceSize + n, kTagSize, tag);
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) return fail();
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx->get(), reinterpret_cast<std::uint8_t*>(plain.data()) + len, &tail) != 1) {
    ERR_clear_error();
    return fail();
  }
  return plain;
}

}  // namespace vantro::credential::detail
