#include "vantro/common/digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "vantro/common/hex.hpp"

namespace vantro::common {

void Digest::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Digest::Digest(DigestAlgo algo) : ctx_(EVP_MD_CTX_new()) {
  const EVP_MD* md = algo == DigestAlgo::Sha1 ? EVP_sha1() : EVP_sha256();
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) std::abort();
}

void Digest::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Digest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Digest::finish_hex() { return hex_encode(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1) std::abort();
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  return hex_encode(std::span<const unsigned char>(digest));
}

}  // namespace vantro::common
