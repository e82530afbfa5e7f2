// One small engine operation (workspace_list) called on the local engine, and the same operation as an RPC
// to the daemon over loopback TLS: on a kept connection, and with a new connection (and handshake) per call.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <string>

#include "src/devices.hpp"
#include "vantro/testing/leaf_pin.hpp"
#include "src/server.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace {

using namespace vantro;

struct Setup {
  testing::TempDir home;
  std::optional<engine::EngineAssembly> assembly;
  std::unique_ptr<daemon::DaemonServer> server;
  std::string url;
  std::string pin;
  std::string authorization;

  Setup() {
    namespace fs = std::filesystem;
    fs::create_directories(home / "config");
    engine::BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started = engine::engine_bootstrap(std::move(options));
    if (!started) throw std::runtime_error(started.error().message());
    assembly.emplace(std::move(*started));
    daemon::ServerOptions server_options;
    server_options.folder = home / "data" / "daemon";
    auto made = daemon::DaemonServer::start(server_options, assembly->engine, assembly->objects);
    if (!made) throw std::runtime_error(made.error());
    server = std::move(*made);
    auto secret = server->devices().create_pairing_secret();
    auto claim = server->devices().claim(secret.value(), "bench");
    authorization = "Authorization: Bearer " + claim.value()->token;
    url = "https://127.0.0.1:" + std::to_string(server->port()) + "/api/rpc/workspace_list";
    pin = server->fingerprint();
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

CURL* rpc_handle(Setup& s, curl_slist* headers) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "false");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // As the desktop's pinned client: the pin alone decides, no CA bundle is loaded.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &s.pin);
  curl_easy_setopt(
      curl, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* ctx, void* pin) -> CURLcode {
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ctx), vantro::testing::leaf_pin_check, pin);
        return CURLE_OK;
      });
  return curl;
}

void BM_LocalEngine(benchmark::State& state) {
  auto& engine = *setup().assembly->engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.workspace_list(false));
}
BENCHMARK(BM_LocalEngine);

void rpc(benchmark::State& state, bool keep_connection) {
  auto& s = setup();
  curl_slist* headers = curl_slist_append(nullptr, s.authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  CURL* curl = rpc_handle(s, headers);
  for (auto _ : state) {
    if (!keep_connection) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("the RPC failed");
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
}

void BM_DaemonRpcKeptConnection(benchmark::State& state) { rpc(state, true); }
BENCHMARK(BM_DaemonRpcKeptConnection);

void BM_DaemonRpcNewConnection(benchmark::State& state) { rpc(state, false); }
BENCHMARK(BM_DaemonRpcNewConnection);

}  // namespace

BENCHMARK_MAIN();
