// libgit2 opened through the forwarders, with its CA bundle's parse put off until its first TLS session:
// a remote is still verified, against the bundle parsed then or the locations the program set.
#include <arpa/inet.h>
#include <git2.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "../src/libgit2_tls.hpp"
#include "vantro/common/shared_library.hpp"
#include "vantro/common/unique_fd.hpp"

namespace {
namespace fs = std::filesystem;
using vantro::common::detail::libgit2_ca_loaded;
using vantro::common::detail::libgit2_ca_pending;

// A self-signed certificate for "localhost", its key, and the certificate in a PEM file.
struct Identity {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  fs::path pem = fs::temp_directory_path() / ("vantro-tls-" + std::to_string(::getpid()) + ".pem");

  Identity() {
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=DNS:localhost", "basicConstraints=critical,CA:TRUE"}) {
      const std::string text(ext);
      const auto eq = text.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
      X509_add_ext(cert, e, -1);
      X509_EXTENSION_free(e);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(pem.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~Identity() {
    std::error_code ec;
    fs::remove(pem, ec);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Completes TLS handshakes with that identity on a loopback port and answers every request 404, so a client
// that got as far as asking has trusted the certificate.
class TlsServer {
 public:
  explicit TlsServer(const Identity& id) : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate(ctx_, id.cert);
    SSL_CTX_use_PrivateKey(ctx_, id.key);
    listener_ = vantro::common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://localhost:" + std::to_string(port_) + "/repo.git"; }

 private:
  void serve() {
    // A client that refuses the certificate hangs up mid-handshake: the alert written after must fail with
    // EPIPE here, not end the test program with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    while (!stop_) {
      vantro::common::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn.valid()) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn.get());
      if (SSL_accept(ssl) == 1) {
        char buf[4096];
        (void)SSL_read(ssl, buf, sizeof buf);
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
  }
  SSL_CTX* ctx_;
  vantro::common::UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// libgit2's calls this program does not forward, from the same loaded library.
const vantro::common::SharedLibrary& libgit2() {
  static const auto lib = vantro::common::SharedLibrary::open_required("libgit2.so.1.5");
  return lib;
}

// Connects for a fetch and returns libgit2's code and message.
std::pair<int, std::string> connect(const std::string& url) {
  auto* create = libgit2().require<decltype(::git_remote_create_detached)>("git_remote_create_detached");
  auto* connect_fn = libgit2().require<decltype(::git_remote_connect)>("git_remote_connect");
  auto* free_fn = libgit2().require<decltype(::git_remote_free)>("git_remote_free");
  git_remote* remote = nullptr;
  if (create(&remote, url.c_str()) != 0) return {-1, "cannot create the remote"};
  const int rc = connect_fn(remote, GIT_DIRECTION_FETCH, nullptr, nullptr, nullptr);
  const git_error* e = git_error_last();
  std::string message = e && e->message ? e->message : "";
  free_fn(remote);
  return {rc, message};
}

int set_cert_file(const fs::path& file) {
  auto* opts = libgit2().require<decltype(::git_libgit2_opts)>("git_libgit2_opts");
  return opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file.c_str(), nullptr);
}

// The bundle is parsed at the first TLS session, and an unknown certificate is refused; locations the program
// sets afterwards are the ones a later session trusts.
TEST(Libgit2Tls, BundleParsedAtFirstSessionStillVerifies) {
  ASSERT_GE(git_libgit2_init(), 1);
  EXPECT_TRUE(libgit2_ca_pending());
  EXPECT_EQ(libgit2_ca_loaded(), 0);
  Identity id;
  TlsServer server(id);

  auto [rc, message] = connect(server.url());
  EXPECT_EQ(rc, GIT_ECERTIFICATE) << message;
  EXPECT_FALSE(libgit2_ca_pending());
  EXPECT_GT(libgit2_ca_loaded(), 0) << "the system's CA bundle was not parsed";

  ASSERT_EQ(set_cert_file(id.pem), 0);
  auto [trusted_rc, trusted_message] = connect(server.url());
  EXPECT_NE(trusted_rc, 0);
  EXPECT_NE(trusted_rc, GIT_ECERTIFICATE) << trusted_message;
  EXPECT_NE(trusted_message.find("404"), std::string::npos) << trusted_message;
}

// In a process of its own: 0 when locations set before the first session replace the bundle put off.
int locations_first() {
  if (git_libgit2_init() < 1 || !libgit2_ca_pending()) return 2;
  Identity id;
  if (set_cert_file(id.pem) != 0 || libgit2_ca_pending()) return 3;
  TlsServer server(id);
  const auto result = connect(server.url());
  return result.second.find("404") != std::string::npos && libgit2_ca_loaded() == 0 ? 0 : 4;
}

// Locations set before the first session replace the bundle put off: it is never added behind them, so a
// certificate only they hold verifies and the system's bundle is never parsed.
TEST(Libgit2TlsDeathTest, LocationsSetFirstAreNotJoinedByTheBundle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(locations_first()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
