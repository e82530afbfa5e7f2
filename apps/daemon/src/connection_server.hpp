#pragma once
// The HTTP library's server with the daemon's own handling of each accepted connection: the TLS handshake
// (when a context is given), then requests one after another on the same connection while the client
// keeps it, each one parsed and routed by the library. Serving the connection here is what lets the
// connection guard know it by its socket, with no search for it.

#include <memory>

#include <httplib.h>

namespace vantro::daemon {

class ConnectionGuard;

struct SslContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextFree>;

class ConnectionServer final : public httplib::Server {
 public:
  // `tls` empty serves plain HTTP. The guard outlives the server.
  ConnectionServer(ConnectionGuard& guard, SslContext tls);
  // After binding: the library listens with a backlog of 5, so a burst of connections has the kernel drop
  // the SYNs of the rest, and a paired device's connect then waits a second or more for its retry.
  void widen_backlog();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool serve_requests(httplib::Stream& stream, SSL* ssl);

  ConnectionGuard& guard_;
  SslContext tls_;
};

}  // namespace vantro::daemon
