#pragma once
// The HTTP library's server with the daemon's own handling of each accepted connection: the reception
// takes it through the TLS handshake (when a context is given) to its first request head, then a worker
// serves requests one after another on it while the client keeps it, each one parsed and routed by the
// library. Serving the connection here is what lets the connection guard know it by its socket, with no
// search for it.

#include <cstddef>
#include <memory>

#include <httplib.h>

#include "reception.hpp"

namespace vantro::daemon {

class BoundedPool;
class ConnectionGuard;

struct ServingLimits {
  ReceptionLimits reception;
  std::size_t threads;     // workers
  std::size_t max_queued;  // connections with a head, waiting for a worker
};

struct SslContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextFree>;

class ConnectionServer final : public httplib::Server {
 public:
  // `tls` empty serves plain HTTP. The guard outlives the server.
  ConnectionServer(ConnectionGuard& guard, SslContext tls, ServingLimits limits);
  ~ConnectionServer() override;
  // After binding: the library listens with a backlog of 5, so a burst of connections has the kernel drop
  // the SYNs of the rest, and a paired device's connect then waits a second or more for its retry.
  void widen_backlog();

 private:
  class Admission;
  bool process_and_close_socket(socket_t sock) override;
  void serve(Arrival arrival);
  bool serve_requests(httplib::Stream& stream, SSL* ssl);

  ConnectionGuard& guard_;
  SslContext tls_;
  std::unique_ptr<BoundedPool> workers_;
  std::unique_ptr<Reception> reception_;
};

}  // namespace vantro::daemon
