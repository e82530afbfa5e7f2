#include "vantro/common/digest.hpp"

#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "vantro/common/hex.hpp"

namespace vantro::common {

struct Digest::State {
  DigestAlgo algo;
  union {
    sha1_ctx sha1;
    sha256_ctx sha256;
  };
};

void Digest::Free::operator()(State* state) const { delete state; }

Digest::Digest(DigestAlgo algo) : state_(new State{}) {
  state_->algo = algo;
  if (algo == DigestAlgo::Sha1) sha1_init(&state_->sha1);
  else sha256_init(&state_->sha256);
}

void Digest::update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (state_->algo == DigestAlgo::Sha1) sha1_update(&state_->sha1, bytes.size(), data);
  else sha256_update(&state_->sha256, bytes.size(), data);
}

std::string Digest::finish() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  std::size_t size = SHA256_DIGEST_SIZE;
  if (state_->algo == DigestAlgo::Sha1) {
    size = SHA1_DIGEST_SIZE;
    sha1_digest(&state_->sha1, size, digest);
  } else {
    sha256_digest(&state_->sha256, size, digest);
  }
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Digest::finish_hex() { return hex_encode(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  Sha256Digest out{};
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  return hex_encode(std::span<const unsigned char>(digest));
}

}  // namespace vantro::common
