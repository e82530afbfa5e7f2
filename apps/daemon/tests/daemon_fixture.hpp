#pragma once
// A real daemon in-process: a started engine on a temporary home (its model provider a loopback chat
// server), the daemon's HTTPS server on a free loopback port with its generated certificate, and a libcurl
// client that trusts the server by the SHA-256 pin of its leaf certificate alone.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/devices.hpp"
#include "vantro/testing/leaf_pin.hpp"
#include "src/server.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/chat_server.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::daemon::test {

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;  // curl's text when `code` is not CURLE_OK
  long connects = 0;  // new connections the transfer opened
};

struct Request {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> body{};
  std::optional<std::string> token{};
  std::vector<std::string> headers{};
  // Supplies the body in pieces when set: returns the bytes of the next piece, or nullopt to abort.
  std::function<std::optional<std::string>()> pieces{};
  std::uint64_t declared_length = 0;  // the Content-Length sent with `pieces`
  // Called with each piece of the reply body; false stops the transfer.
  std::function<bool(std::string_view)> on_data{};
  long timeout_ms = 30'000;
};

class PinnedClient {
 public:
  PinnedClient(std::string base_url, std::string pin) : base_url_(std::move(base_url)), pin_(std::move(pin)) {}

  // On `kept`, when given, a connection the handle holds from an earlier call is used again.
  HttpResult send(const Request& request, CURL* kept = nullptr) const {
    CURL* curl = kept != nullptr ? kept : curl_easy_init();
    if (kept != nullptr) curl_easy_reset(kept);
    HttpResult result;
    struct Transfer {
      const Request* request;
      HttpResult* result;
      std::string pending;
      std::size_t offset = 0;
    } transfer{&request, &result, {}, 0};
    const std::string url = base_url_ + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&pin_));
    curl_easy_setopt(
        curl, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* ctx, void* pin) -> CURLcode {
          SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ctx), vantro::testing::leaf_pin_check, pin);
          return CURLE_OK;
        });
    curl_slist* headers = nullptr;
    if (request.token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *request.token).c_str());
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    if (request.body) {
      headers = curl_slist_append(headers, "Content-Type: application/json");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.pieces) {
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      if (request.declared_length > 0)
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.declared_length));
      curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(
          curl, CURLOPT_READFUNCTION, +[](char* out, std::size_t size, std::size_t n, void* data) {
            auto& t = *static_cast<Transfer*>(data);
            if (t.offset == t.pending.size()) {
              auto next = t.request->pieces();
              if (!next) return static_cast<std::size_t>(CURL_READFUNC_ABORT);
              t.pending = std::move(*next);
              t.offset = 0;
            }
            const std::size_t count = std::min(size * n, t.pending.size() - t.offset);
            std::memcpy(out, t.pending.data() + t.offset, count);
            t.offset += count;
            return count;
          });
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* in, std::size_t size, std::size_t n, void* data) {
          auto& t = *static_cast<Transfer*>(data);
          const std::string_view piece(in, size * n);
          t.result->body.append(piece);
          if (t.request->on_data && !t.request->on_data(piece)) return static_cast<std::size_t>(0);
          return size * n;
        });
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    result.code = curl_easy_perform(curl);
    result.error = error;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.connects);
    curl_slist_free_all(headers);
    if (kept == nullptr) curl_easy_cleanup(curl);
    return result;
  }

  HttpResult get(const std::string& path, std::optional<std::string> token) const {
    return send(Request{.method = "GET", .path = path, .token = std::move(token)});
  }
  HttpResult post(const std::string& path, std::string body, std::optional<std::string> token) const {
    return send(Request{.method = "POST", .path = path, .body = std::move(body), .token = std::move(token)});
  }

 private:
  std::string base_url_;
  std::string pin_;
};

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() {
    namespace fs = std::filesystem;
    fs::create_directories(home / "config");
    fs::create_directories(home / "ws");
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: {tier: main}\n";
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
    engine::BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.holder_kind = "daemon";
    options.object_gc = false;
    options.widgets = false;
    auto started = engine::engine_bootstrap(std::move(options));
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return;
    }
    assembly.emplace(std::move(*started));
    auto server = DaemonServer::start(server_options(), assembly->engine, assembly->objects);
    if (!server) {
      ADD_FAILURE() << server.error();
      return;
    }
    daemon = std::move(*server);
    client =
        std::make_unique<PinnedClient>("https://127.0.0.1:" + std::to_string(daemon->port()), daemon->fingerprint());
  }
  ~DaemonTest() override {
    if (daemon) daemon->stop();
    if (assembly) assembly->shutdown();
  }

  virtual ServerOptions server_options() {
    ServerOptions options;
    options.folder = home / "data" / "daemon";
    options.head_limit =
        std::chrono::seconds(5);  // short enough for the trickle test, long enough for a loaded machine
    options.max_streams = 3;
    return options;
  }

  // The options of a second daemon on its own folder, over plain HTTP on loopback so that a test can write
  // raw bytes to it.
  ServerOptions plain_server_options() {
    auto options = server_options();
    options.folder = home / "plain";
    options.plain_http = true;
    return options;
  }

  // Stops the daemon and starts another on the same folder and engine (the options of a subclass cannot
  // reach the constructor's start); the client follows it to its new port.
  void restart(const ServerOptions& options) {
    daemon->stop();
    daemon.reset();
    auto server = DaemonServer::start(options, assembly->engine, assembly->objects);
    if (!server) {
      ADD_FAILURE() << server.error();
      return;
    }
    daemon = std::move(*server);
    client =
        std::make_unique<PinnedClient>("https://127.0.0.1:" + std::to_string(daemon->port()), daemon->fingerprint());
  }

  // A paired device's token.
  std::string pair(const std::string& name = "test device") {
    auto secret = daemon->devices().create_pairing_secret();
    if (!secret) {
      ADD_FAILURE() << secret.error();
      return {};
    }
    auto claimed =
        client->post("/pairings/claim", codec::write_json(daemon_wire::PairingClaimReq{*secret, name}), std::nullopt);
    EXPECT_EQ(claimed.status, 200) << claimed.body << claimed.error;
    auto claim = codec::read_json<daemon_wire::PairingClaim>(claimed.body);
    return claim ? claim->token : std::string();
  }

  HttpResult rpc(const std::string& operation, const std::string& body) {
    return client->post("/api/rpc/" + operation, body, token);
  }

  vantro::testing::TempDir home;
  vantro::testing::ScriptedChatServer chat;
  vantro::testing::ScopedEnv key{"VANTRO_LOOP_API_KEY", "loop-key"};
  std::optional<engine::EngineAssembly> assembly;
  std::unique_ptr<DaemonServer> daemon;
  std::unique_ptr<PinnedClient> client;
  std::string token;
};

}  // namespace vantro::daemon::test
