#pragma once
// SHA-256 for the daemon: of a text, incrementally of an upload, and fresh random secrets.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vantro::daemon {

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // 64 lower-case hex digits; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// `bytes` bytes from the system's random source as lower-case hex; aborts when none can be drawn (a
// secret must never be predictable).
std::string random_hex(std::size_t bytes);

}  // namespace vantro::daemon
