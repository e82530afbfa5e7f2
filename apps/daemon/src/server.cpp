// The server's assembly: TLS, the limits and the token check before routing, and the routes.
#include "server.hpp"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include "certificate.hpp"
#include "connection_guard.hpp"
#include "connection_server.hpp"
#include "devices.hpp"
#include "event_streams.hpp"
#include "oauth_relay.hpp"
#include "prefer_header.hpp"
#include "oauth_sign_in.hpp"
#include "operation_runner.hpp"
#include "rpc.hpp"
#include "uploads.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/daemon_wire/loopback.hpp"
#include "vantro/daemon_wire/operation_limits.hpp"
#include "vantro/daemon_wire/records.hpp"
#include "vantro/daemon_wire/rpc_bodies.hpp"
#include "vantro/daemon_wire/stream_envelope.hpp"
#include "vantro/engine/engine.hpp"

namespace vantro::daemon {

struct DaemonServer::State {
  ServerOptions options;
  std::shared_ptr<engine::EngineApi> engine;
  std::string fingerprint;
  DeviceRegistry devices;
  UploadStore uploads;
  OAuthRelay relay;
  std::unique_ptr<EventStreams> streams;
  std::unique_ptr<OperationRunner> operations;
  // Before the server: its workers use the guard until they are joined.
  std::unique_ptr<ConnectionGuard> guard;
  std::unique_ptr<ConnectionServer> http;
  std::thread listener;
  int port = -1;
  bool stopped = false;
  std::atomic<std::size_t> long_waits{0};  // workers waiting for a long call now
};

namespace {

using transcript::ApiError;
using transcript::ErrorCategory;
using State = DaemonServer::State;

constexpr std::size_t kRequestsPerConnection = 100'000;

void send(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void send_error(httplib::Response& res, const ApiError& error) {
  const auto reply = error_reply(error);
  send(res, reply.status, reply.body);
}

template <class T>
void send_record(httplib::Response& res, const T& value) {
  send(res, 200, codec::write_json(value));
}

template <class T>
void send_result(httplib::Response& res, const std::expected<T, ApiError>& result) {
  if (!result) return send_error(res, result.error());
  send_record(res, *result);
}

ApiError refused(std::string_view code, std::string fallback) {
  ApiError error = ApiError::invalid_argument(code, std::move(fallback));
  error.category = ErrorCategory::PermissionDenied;
  return error;
}

template <class T>
std::optional<T> read_body(const httplib::Request& req, httplib::Response& res) {
  auto value = codec::read_json<T>(req.body);
  if (!value) {
    send_error(res, ApiError::invalid_argument("request_body_invalid", "请求体无效：" + value.error().message()));
    return std::nullopt;
  }
  return std::move(*value);
}

bool is_chunk_put(const httplib::Request& req) { return req.method == "PUT" && req.path.starts_with("/api/uploads/"); }

// Refuses a body that is too large, or of unknown length, before anything of it is read; the
// connection closes after the reply so the rest of it is never read either.
bool refuse_body(State& s, const httplib::Request& req, httplib::Response& res) {
  const auto encoding = req.get_header_value("Transfer-Encoding");
  const std::uint64_t limit = is_chunk_put(req) ? s.options.max_chunk : s.options.max_body;
  if (!encoding.empty()) {
    s.guard->close_after_reply();
    send_error(res, ApiError::invalid_argument("request_body_length_required", "请求体必须带 Content-Length"));
    res.status = 411;
    return true;
  }
  const auto length_text = req.get_header_value("Content-Length");
  if (length_text.empty()) return false;
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  bool framed = ec == std::errc{} && end == length_text.data() + length_text.size();
  // Lengths that differ, or a list, frame the body in more than one way (a proxy in front may pick another).
  for (std::size_t i = 1; framed && i < req.get_header_value_count("Content-Length"); ++i)
    framed = req.get_header_value("Content-Length", i) == length_text;
  if (!framed) {
    s.guard->close_after_reply();
    send_error(res, ApiError::invalid_argument("request_body_length_invalid", "Content-Length 无效"));
    res.status = 400;
    return true;
  }
  if (length > limit) {
    s.guard->close_after_reply();
    send_error(
        res, ApiError::invalid_argument("request_body_too_large", "请求体超过上限 " + std::to_string(limit) + " 字节"));
    res.status = 413;
    return true;
  }
  return false;
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const auto header = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header.starts_with(prefix) || header.size() == prefix.size()) return std::nullopt;
  return header.substr(prefix.size());
}

httplib::Server::HandlerResponse before_routing(State& s, const httplib::Request& req, httplib::Response& res) {
  const auto token = bearer_token(req);
  const auto device = token ? s.devices.authorize(*token) : std::nullopt;
  const bool authorized = device.has_value();
  s.guard->head_done(authorized, device.value_or(""));
  // A stranger gets one answer per connection: an idle one would hold a worker.
  if (!s.guard->proven()) res.set_header("Connection", "close");
  if (refuse_body(s, req, res)) return httplib::Server::HandlerResponse::Handled;
  if (req.path == "/health" || req.path == "/pairings/claim") return httplib::Server::HandlerResponse::Unhandled;
  if (!token) {
    send_error(res, refused("device_token_required", "需要设备 token"));
    res.status = 401;
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!authorized) {
    // A revoked device's kept connection stays proven: it must not outlive the refusal.
    s.guard->close_after_reply();
    res.set_header("Connection", "close");
    send_error(res, refused("device_token_invalid", "设备 token 无效或已被撤销"));
    res.status = 401;
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// The device list is printed on a terminal: no C0 or C1 control character, and UTF-8 throughout.
bool printable_name(std::string_view name) {
  if (common::first_invalid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xa0) return false;
  }
  return true;
}

void route_pairing(State& s, httplib::Server& http) {
  http.Get("/health", [&s](const httplib::Request&, httplib::Response& res) {
    s.guard->request_read();
    send_record(res, daemon_wire::DaemonHealth{"ok",
                                               daemon_wire::kProtocolVersion,
                                               daemon_wire::kMinimumClientProtocol,
                                               std::string(daemon_wire::kSchemaId),
                                               {std::string(daemon_wire::kEngineRpcCapability)}});
  });
  http.Post("/pairings/claim", [&s](const httplib::Request& req, httplib::Response& res) {
    s.guard->request_read();
    auto claim = read_body<daemon_wire::PairingClaimReq>(req, res);
    if (!claim) return;
    if (claim->device_name.size() > 256)
      return send_error(res, ApiError::invalid_argument("device_name_too_long", "设备名称过长"));
    if (!printable_name(claim->device_name))
      return send_error(res, ApiError::invalid_argument("device_name_invalid", "设备名称不能包含控制字符"));
    bool expired = false;
    auto claimed = s.devices.claim(claim->secret, claim->device_name, &expired);
    if (!claimed) return send_error(res, ApiError::internal(claimed.error()));
    if (!*claimed && expired)
      return send_error(res, refused("pairing_secret_expired", "配对密钥已过期；用 vantro-daemon pair 生成新的"));
    if (!*claimed) return send_error(res, refused("pairing_secret_invalid", "配对密钥无效或已被使用"));
    send_record(res, **claimed);
  });
  http.Get("/api/devices",
           [&s](const httplib::Request&, httplib::Response& res) { send_record(res, s.devices.devices()); });
}

// An operation the daemon could not run now, with the step and the reason as arguments for the page's words.
ApiError daemon_unavailable(const std::string& name, const std::string& why) {
  ApiError e = ApiError::unavailable("daemon_unavailable", "远程 daemon " + name + " 失败：" + why);
  e.message = std::move(e.message).with_arg("step", name).with_arg("detail", why);
  return e;
}

// A worker's place among those waiting for long calls, held while it waits; none when all are taken.
class LongWait {
 public:
  static std::optional<LongWait> take(State& s) {
    if (s.long_waits.fetch_add(1) < std::max<std::size_t>(s.options.max_long_operations, 1)) return LongWait(s);
    s.long_waits.fetch_sub(1);
    return std::nullopt;
  }
  LongWait(LongWait&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  LongWait(const LongWait&) = delete;
  LongWait& operator=(const LongWait&) = delete;
  LongWait& operator=(LongWait&&) = delete;
  ~LongWait() {
    if (s_ != nullptr) s_->long_waits.fetch_sub(1);
  }

 private:
  explicit LongWait(State& s) : s_(&s) {}
  State* s_;
};

void route_rpc(State& s, httplib::Server& http) {
  http.Post(R"(/api/rpc/(.*))", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (!has_operation(name)) return send_error(res, ApiError::not_found("operation", name));
    const std::optional<LongWait> waiting =
        daemon_wire::is_long_operation(name) ? LongWait::take(s) : std::optional<LongWait>();
    if (daemon_wire::is_long_operation(name) && !waiting)
      return send_error(res, daemon_unavailable(name, "too many long operations are running"));
    const auto limit = operation_limit(name, s.options.operation_limit, s.options.long_operation_limit);
    auto reply =
        s.operations->run([engine = s.engine, name,
                           body = req.body] { return call_operation(*engine, name, body).value_or(HttpReply{}); },
                          limit);
    if (!reply) {
      const std::string why = reply.error() == OperationRunner::Late::busy
                                  ? "too many operations are running"
                                  : "operation timed out after " + std::to_string(limit.count()) + " milliseconds";
      return send_error(res, daemon_unavailable(name, why));
    }
    if (name == "extension_mcp_oauth_begin") relay_begun_flow(s.relay, *reply);
    end_flows_the_engine_ended(s.relay, *s.engine);
    send(res, reply->status, std::move(reply->body));
  });
}

// The device whose token the request carries; the routing before has refused every other request.
std::string device_of(State& s, const httplib::Request& req) {
  return s.devices.authorize(bearer_token(req).value_or("")).value_or("");
}

void route_uploads(State& s, httplib::Server& http) {
  http.Post("/api/uploads", [&s](const httplib::Request& req, httplib::Response& res) {
    auto create = read_body<daemon_wire::UploadCreateReq>(req, res);
    if (create) send_result(res, s.uploads.create(device_of(s, req), *create));
  });
  static const std::string kId = R"(/api/uploads/([0-9a-f]{1,64}))";
  http.Put(kId, [&s](const httplib::Request& req, httplib::Response& res) {
    const auto text = req.get_param_value("offset");
    std::uint64_t offset = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), offset);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
      return send_error(res, ApiError::invalid_argument("upload_offset_invalid", "offset 必须是十进制整数"));
    send_result(res, s.uploads.write(device_of(s, req), req.matches[1], offset, req.body));
  });
  http.Get(kId, [&s](const httplib::Request& req, httplib::Response& res) {
    send_result(res, s.uploads.state(device_of(s, req), req.matches[1]));
  });
  http.Post(kId + "/completion", [&s](const httplib::Request& req, httplib::Response& res) {
    send_result(res, s.uploads.complete(device_of(s, req), req.matches[1]));
  });
  http.Delete(kId, [&s](const httplib::Request& req, httplib::Response& res) {
    if (!s.uploads.remove(device_of(s, req), req.matches[1]))
      return send_error(res, ApiError::not_found("upload", req.matches[1]));
    send(res, 200, "null");
  });
}

// The engine's listener answers once its code exchange is done, which may take long: the worker waits
// no longer than the relay's limit.
void relay_callback(State& s, const daemon_wire::OAuthRelayReq& relay, httplib::Response& res) {
  auto attempt = s.relay.attempt(relay);
  if (!attempt) return send_error(res, attempt.error());
  auto reply = s.operations->run(
      [attempt = std::move(*attempt)] {
        auto page = attempt();
        return page ? HttpReply{200, codec::write_json(*page)} : error_reply(page.error());
      },
      s.options.relay_limit);
  if (!reply) {
    const std::string why =
        reply.error() == OperationRunner::Late::busy
            ? "too many operations are running"
            : "callback timed out after " + std::to_string(s.options.relay_limit.count()) + " milliseconds";
    return send_error(res, ApiError::unavailable("daemon_unavailable", "远程 daemon OAuth relay 失败：" + why));
  }
  send(res, reply->status, std::move(reply->body));
}

// Whether one of the request's "Prefer" headers names `preference`; one not understood is ignored, as the
// header asks.
bool prefers(const httplib::Request& req, std::string_view preference) {
  const auto count = req.get_header_value_count("Prefer");
  for (std::size_t i = 0; i < count; ++i) {
    if (prefer_names(req.get_header_value("Prefer", i), preference)) return true;
  }
  return false;
}

void route_streams(State& s, httplib::Server& http) {
  http.Get(R"(/api/sessions/([^/]+)/events)", [&s](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> last;
    if (req.has_header("Last-Event-ID")) last = req.get_header_value("Last-Event-ID");
    s.streams->serve_session(device_of(s, req), req.matches[1], last, res);
  });
  http.Get("/api/events/notices", [&s](const httplib::Request& req, httplib::Response& res) {
    s.streams->serve_notices(device_of(s, req), prefers(req, daemon_wire::kCheckpointStatusEvent), res);
  });
  http.Post("/api/extensions/mcp/oauth/relay", [&s](const httplib::Request& req, httplib::Response& res) {
    auto relay = read_body<daemon_wire::OAuthRelayReq>(req, res);
    if (relay) relay_callback(s, *relay, res);
  });
}

bool use_identity(SSL_CTX& ctx, const TlsIdentity& identity) {
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  return ok;
}

ServingLimits serving_limits(const ServerOptions& options) {
  return {{options.head_limit, std::max<std::size_t>(options.max_waiting, 1),
           std::max<std::size_t>(options.max_waiting_per_address, 1)},
          options.threads,
          options.max_queued};
}

std::expected<std::unique_ptr<ConnectionServer>, std::string> make_server(const ServerOptions& options,
                                                                          ConnectionGuard& guard,
                                                                          std::string& fingerprint) {
  if (options.plain_http) {
    if (!is_loopback_host(options.host))
      return std::unexpected("plain HTTP is only served on a loopback address, not on " + options.host);
    return std::make_unique<ConnectionServer>(guard, nullptr, serving_limits(options));
  }
  auto identity = load_or_create_identity(options.folder / "tls");
  if (!identity) return std::unexpected(identity.error());
  fingerprint = identity->fingerprint;
  SslContext ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return std::unexpected(std::string("cannot set up TLS"));
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  if (!use_identity(*ctx, *identity))
    return std::unexpected(std::string("cannot set up TLS with the daemon certificate"));
  return std::make_unique<ConnectionServer>(guard, std::move(ctx), serving_limits(options));
}

}  // namespace

bool is_loopback_host(const std::string& host) { return daemon_wire::is_loopback_host(host); }

DaemonServer::DaemonServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

DaemonServer::~DaemonServer() { stop(); }

std::expected<std::unique_ptr<DaemonServer>, std::string> DaemonServer::start(
    ServerOptions options, std::shared_ptr<engine::EngineApi> engine,
    std::shared_ptr<const objects::ObjectStore> objects) {
  std::string fingerprint;
  // Streams and long calls may hold their workers for hours: what strangers may hold comes out of the rest,
  // and one worker always stays for a device's short calls.
  const std::size_t held_long = options.max_streams + std::max<std::size_t>(options.max_long_operations, 1) + 1;
  const std::size_t unproven =
      std::min(options.max_unproven, options.threads > held_long ? options.threads - held_long : std::size_t{1});
  auto guard = std::make_unique<ConnectionGuard>(options.head_limit, unproven, options.max_unproven_per_address);
  auto http = make_server(options, *guard, fingerprint);
  if (!http) return std::unexpected(http.error());
  auto devices = DeviceRegistry::open(options.folder / "devices.json", options.pairing_lifetime);
  if (!devices) return std::unexpected(devices.error());
  auto hub = engine->hub();
  auto state = std::unique_ptr<State>(
      new State{options,
                std::move(engine),
                std::move(fingerprint),
                std::move(*devices),
                UploadStore(options.folder / "uploads", std::move(objects),
                            UploadLimits{options.max_upload, options.upload_lifetime, options.max_uploads_per_device,
                                         options.max_upload_bytes_per_device}),
                {},
                {},
                std::make_unique<OperationRunner>(options.max_operations),
                std::move(guard),
                std::move(*http),
                {},
                -1,
                false});
  State& s = *state;
  s.guard->watch_devices([&s](const std::string& device) { return s.devices.is_paired(device); });
  s.streams = std::make_unique<EventStreams>(
      std::move(hub),
      StreamLimits{options.max_streams, std::max<std::size_t>(options.max_streams_per_device, 1),
                   options.stream_keep_alive},
      StreamWatch{[&s](const std::string& device) { return s.devices.is_paired(device); },
                  [&s] { return s.guard->peer_gone(); }, [&s] { return s.guard->socket(); }});
  auto& server = *s.http;
  server.set_payload_max_length(static_cast<std::size_t>(options.max_body));
  server.set_tcp_nodelay(true);
  // The library's default of five requests per connection made every fifth RPC pay a new TLS handshake;
  // idle connections still close after the keep-alive timeout.
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_pre_routing_handler(
      [&s](const httplib::Request& req, httplib::Response& res) { return before_routing(s, req, res); });
  server.set_logger([&s](const httplib::Request&, const httplib::Response&) { s.guard->reply_done(); });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        send_error(res, ApiError::not_found("endpoint", req.path));
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
      }));
  route_pairing(s, server);
  route_rpc(s, server);
  route_uploads(s, server);
  route_streams(s, server);
  s.port = options.port == 0 ? server.bind_to_any_port(options.host) : options.port;
  if (options.port != 0 && !server.bind_to_port(options.host, options.port)) s.port = -1;
  if (s.port <= 0) return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port));
  server.widen_backlog();
  s.listener = std::thread([&server] { server.listen_after_bind(); });
  // A stop before the loop runs would be lost, and the loop would then wait for connections for ever.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<DaemonServer>(new DaemonServer(std::move(state)));
}

void DaemonServer::stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  state_->streams->stop();
  state_->http->stop();
  if (state_->listener.joinable()) state_->listener.join();
}

int DaemonServer::port() const { return state_->port; }
const std::string& DaemonServer::fingerprint() const { return state_->fingerprint; }
DeviceRegistry& DaemonServer::devices() { return state_->devices; }
OAuthRelay& DaemonServer::oauth_relay() { return state_->relay; }

}  // namespace vantro::daemon
