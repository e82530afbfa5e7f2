#pragma once
// The engine daemon's HTTP server: the endpoints a remote desktop relies on, over HTTPS with the daemon's
// own certificate, or over plain HTTP on a loopback address when asked. Every endpoint but "/health" and
// the pairing claim needs a paired device's token, on loopback too.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "vantro/daemon_wire/operation_limits.hpp"

namespace vantro::engine {
class EngineApi;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::daemon {

class DeviceRegistry;
class OAuthRelay;

struct ServerOptions {
  std::filesystem::path folder;  // the daemon's own files: tls/, devices.json, uploads/
  std::string host = "127.0.0.1";
  int port = 0;             // 0: a free port, see DaemonServer::port()
  bool plain_http = false;  // refused unless `host` is a loopback address
  // Workers: the streams, the long calls and the strangers below each hold some, and short calls the rest.
  std::size_t threads = 24;
  std::size_t max_queued = 64;             // accepted connections waiting for a worker
  std::size_t max_streams = 8;             // open event streams; each holds a worker
  std::size_t max_streams_per_device = 4;  // of those, what one paired device may hold
  // A silent stream sends a comment this often, so the client can tell a quiet stream from a dead one.
  std::chrono::milliseconds stream_keep_alive{15'000};
  std::uint64_t max_body = 32ull << 20;   // request bodies; larger ones are refused unread
  std::uint64_t max_chunk = 8ull << 20;   // an upload chunk
  std::uint64_t max_upload = 4ull << 30;  // a whole upload
  // An upload session ends this long after its last chunk; a device holds at most so many open sessions,
  // declaring so many bytes together.
  std::chrono::seconds upload_lifetime = std::chrono::hours(24);
  std::size_t max_uploads_per_device = 8;
  std::uint64_t max_upload_bytes_per_device = 4ull << 30;
  // A pairing secret may be claimed within this time of its making.
  std::chrono::seconds pairing_lifetime = std::chrono::hours(1);
  // A new connection's TLS handshake and first head, and every later head, must come within this.
  std::chrono::milliseconds head_limit{10'000};
  // Connections still shaking hands or sending their first head, in all and from one address (an IPv6 one
  // by its /64); one more shuts the oldest of them, past `max_waiting` the oldest of the address holding most.
  std::size_t max_waiting = 512;
  std::size_t max_waiting_per_address = 64;
  // Workers that may serve connections which have not yet shown a valid device token; the rest stay free
  // for paired devices whatever strangers hold open (at most what the streams, the long calls and one
  // worker for short calls leave of `threads`).
  std::size_t max_unproven = 8;
  std::size_t max_unproven_per_address = 4;  // of those, what one address (an IPv6 one by its /64) may hold
  // How long an RPC waits for its engine call before it answers "daemon_unavailable" and frees its
  // worker (the call runs on to its end). Both stay below the remote client's own limits for their kind
  // (daemon_wire/operation_limits.hpp), so the client always gets the daemon's answer.
  std::chrono::milliseconds operation_limit{120'000};
  // Downloads, installs, Git remotes, model calls.
  std::chrono::milliseconds long_operation_limit = daemon_wire::kClientLongLimit - daemon_wire::kDaemonMargin;
  std::size_t max_operations = 64;  // engine calls running at once, late ones included
  // Long calls a worker waits for at once: each may hold its worker for minutes, and short calls and
  // streams must still find one.
  std::size_t max_long_operations = 4;
  // How long a relayed OAuth callback may hold its worker; the engine's listener may take longer over the
  // code exchange, which then ends on its own thread.
  std::chrono::milliseconds relay_limit{10'000};
};

class DaemonServer {
 public:
  // Loads or makes the certificate (HTTPS), opens the device file, binds and starts serving on a thread
  // of its own. Fails with a text naming what could not be done.
  [[nodiscard]] static std::expected<std::unique_ptr<DaemonServer>, std::string> start(
      ServerOptions options, std::shared_ptr<engine::EngineApi> engine,
      std::shared_ptr<const objects::ObjectStore> objects);
  ~DaemonServer();
  DaemonServer(const DaemonServer&) = delete;
  DaemonServer& operator=(const DaemonServer&) = delete;

  int port() const;
  // The SHA-256 of the certificate, 64 hex digits; empty for plain HTTP.
  const std::string& fingerprint() const;
  DeviceRegistry& devices();
  OAuthRelay& oauth_relay();
  // Ends the event streams, stops accepting and joins the workers.
  void stop();

  struct State;

 private:
  explicit DaemonServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether `host` names the loopback interface, by the rule the client uses too (daemon_wire/loopback.hpp).
bool is_loopback_host(const std::string& host);

}  // namespace vantro::daemon
