#pragma once
// SHA-1 and SHA-256 through nettle, of a whole text or streamed, the one implementation in the project.
// Digests cannot fail short of the process running out of memory, which aborts: no caller could go on
// with a wrong id or pin.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantro::common {

enum class DigestAlgo : std::uint8_t { Sha1, Sha256 };

using Sha256Digest = std::array<unsigned char, 32>;

class Digest {
 public:
  explicit Digest(DigestAlgo algo = DigestAlgo::Sha256);
  void update(std::string_view bytes);
  void update(const void* data, std::size_t size) { update(std::string_view(static_cast<const char*>(data), size)); }
  // The raw digest (20 or 32 bytes); the hasher is spent afterwards.
  std::string finish();
  // Lower-case hex of the digest; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  struct Free {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, Free> state_;
};

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantro::common
