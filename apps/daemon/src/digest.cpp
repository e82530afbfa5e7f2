// Random secrets through OpenSSL 3.
#include "digest.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "vantro/common/hex.hpp"

namespace vantro::daemon {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) std::abort();
  return common::hex_encode(std::span<const unsigned char>(buffer));
}

}  // namespace vantro::daemon
