// The three mbedTLS calls libgit2 binds to in this program (libgit2_tls.hpp), each forwarded to mbedTLS
// itself, less the CA bundle's parse while libgit2 initialises, which waits for libgit2's first TLS session.
#include "libgit2_tls.hpp"

#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "vantro/common/shared_library.hpp"

namespace vantro::common::detail {
namespace {

const SharedLibrary& x509() {
  static const auto opened = SharedLibrary::open_required("libmbedx509.so.1");
  return opened;
}
const SharedLibrary& tls() {
  static const auto opened = SharedLibrary::open_required("libmbedtls.so.14");
  return opened;
}

struct Pending {
  std::mutex mutex;
  mbedtls_x509_crt* chain = nullptr;  // libgit2's own chain, configured into its TLS settings
  std::string path;
  int loaded = 0;
};
Pending& pending() {
  static Pending p;
  return p;
}

// The thread inside libgit2's init, if any. Not a thread_local: a lone small TLS variable here made the
// linker place the programs' TLS block at an unaligned start of their read-only-after-relocation segment.
std::atomic<std::thread::id> g_initialising{};

bool initialising() { return g_initialising.load(std::memory_order_acquire) == std::this_thread::get_id(); }

int parse_file(mbedtls_x509_crt* chain, const char* path) {
  static auto* const fn = x509().require<decltype(::mbedtls_x509_crt_parse_file)>("mbedtls_x509_crt_parse_file");
  return fn(chain, path);
}

// Parses the bundle put off, if any; a bundle that cannot be parsed leaves the chain empty, so no
// certificate verifies, as libgit2 would have left it.
void load_pending() {
  auto& p = pending();
  std::lock_guard lock(p.mutex);
  if (!p.chain) return;
  if (parse_file(p.chain, p.path.c_str()) >= 0) {
    for (const mbedtls_x509_crt* c = p.chain; c && c->raw.len > 0; c = c->next) ++p.loaded;
  } else {
    static auto* const free_fn = x509().require<decltype(::mbedtls_x509_crt_free)>("mbedtls_x509_crt_free");
    static auto* const init_fn = x509().require<decltype(::mbedtls_x509_crt_init)>("mbedtls_x509_crt_init");
    free_fn(p.chain);
    init_fn(p.chain);
  }
  p.chain = nullptr;
}

}  // namespace

int init_libgit2_deferring_ca(int (*init)()) {
  g_initialising.store(std::this_thread::get_id(), std::memory_order_release);
  const int rc = init();
  g_initialising.store(std::thread::id{}, std::memory_order_release);
  return rc;
}

bool libgit2_ca_pending() {
  auto& p = pending();
  std::lock_guard lock(p.mutex);
  return p.chain != nullptr;
}

int libgit2_ca_loaded() {
  auto& p = pending();
  std::lock_guard lock(p.mutex);
  return p.loaded;
}

}  // namespace vantro::common::detail

extern "C" {

int mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path) {
  namespace d = vantro::common::detail;
  if (d::initialising() && chain && path) {
    auto& p = d::pending();
    std::lock_guard lock(p.mutex);
    if (!p.chain) {
      p.chain = chain;
      p.path = path;
      return 0;
    }
  }
  return d::parse_file(chain, path);
}

// libgit2 frees its chain to load other certificate locations, or at shutdown: the bundle put off is then
// never parsed into it.
void mbedtls_x509_crt_free(mbedtls_x509_crt* chain) {
  namespace d = vantro::common::detail;
  {
    auto& p = d::pending();
    std::lock_guard lock(p.mutex);
    if (chain && chain == p.chain) p.chain = nullptr;
  }
  static auto* const fn = d::x509().require<decltype(::mbedtls_x509_crt_free)>("mbedtls_x509_crt_free");
  fn(chain);
}

int mbedtls_ssl_setup(mbedtls_ssl_context* ssl, const mbedtls_ssl_config* conf) {
  namespace d = vantro::common::detail;
  d::load_pending();
  static auto* const fn = d::tls().require<decltype(::mbedtls_ssl_setup)>("mbedtls_ssl_setup");
  return fn(ssl, conf);
}

}  // extern "C"
