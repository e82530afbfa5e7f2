// Event throughput of a streaming turn: a turn whose answer arrives in 500 pieces from a loopback
// chat-completions server, its events read from the engine's hub in-process, and the same turn's events
// read as a session event stream from the daemon over loopback TLS with a pinned certificate. Reported
// in events per second of the whole turn (the provider's streaming included on both sides).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "src/devices.hpp"
#include "vantro/testing/leaf_pin.hpp"
#include "src/server.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/hub.hpp"
#include "vantro/testing/chat_server.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace {

using namespace vantro;
namespace sse = testing::chat_sse;
namespace fs = std::filesystem;

constexpr int kPieces = 500;

std::string streamed_answer() {
  std::string body;
  for (int i = 0; i < kPieces; ++i) body += sse::text("tok" + std::to_string(i % 10) + " ");
  return body + sse::finish("stop") + sse::usage(100, kPieces) + sse::done();
}

struct Setup {
  testing::TempDir home;
  testing::ScriptedChatServer chat;
  std::optional<engine::EngineAssembly> assembly;
  std::unique_ptr<daemon::DaemonServer> server;
  std::string base_url;
  std::string pin;
  std::string authorization;
  std::string session_id;
  int turn = 0;

  Setup() {
    fs::create_directories(home / "config");
    fs::create_directories(home / "ws");
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: {tier: main}\n";
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
    ::setenv("VANTRO_LOOP_API_KEY", "loop-key", 1);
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
    base_url = "https://127.0.0.1:" + std::to_string(server->port());
    pin = server->fingerprint();

    auto& engine = *assembly->engine;
    auto workspace = engine.workspace_resolve((home / "ws").string(), "", std::nullopt);
    if (!workspace) throw std::runtime_error(workspace.error().message.fallback);
    auto open = codec::read_json<engine::api::SessionOpenReq>(R"({"workspace":{"by":"id","workspace_id":")" +
                                                              workspace->workspace_id.to_string() + R"("}})");
    if (!open) throw std::runtime_error(open.error().message());
    auto opened = engine.session_open(*open);
    if (!opened) throw std::runtime_error(opened.error().message.fallback);
    session_id = opened->session.session_id.to_string();
  }

  // Submits one turn whose answer streams.
  void submit() {
    chat.push(testing::ScriptedChatServer::Reply{200, streamed_answer()});
    namespace mp = transcript::message_part;
    const std::string n = std::to_string(++turn);
    auto ack = assembly->engine->submit(
        engine::api::Submission{"c" + n, session_id, "r" + n, {mp::Text{"go"}}, engine::api::Delivery::queue});
    if (!ack) throw std::runtime_error(ack.error().message.fallback);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_LocalHubTurn(benchmark::State& state) {
  auto& s = setup();
  std::uint64_t events = 0;
  std::uint64_t lost = 0;
  for (auto _ : state) {
    auto wakeup = std::make_shared<common::Wakeup>();
    auto feed = s.assembly->engine->hub()->subscribe_session(s.session_id, wakeup);
    s.submit();
    for (bool ended = false; !ended;) {
      auto got = feed.receiver.recv({});
      if (got.status == common::RecvStatus::closed) break;
      if (got.status == common::RecvStatus::lagged) lost += got.lost;
      if (!got.item) continue;
      ++events;
      ended = std::holds_alternative<agent::payload::TurnEnd>(got.item->event->event.payload);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["events_per_turn"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_LocalHubTurn)->UseRealTime()->Unit(benchmark::kMillisecond);

struct StreamRead {
  std::string tail;  // the last bytes, for an event split across two reads
  std::uint64_t events = 0;
  std::atomic<bool> open = false;
  bool ended = false;
};

std::size_t on_stream(char* data, std::size_t size, std::size_t n, void* user) {
  auto& read = *static_cast<StreamRead*>(user);
  const std::string text = read.tail + std::string(data, size * n);
  if (!read.open && text.find(": open") != std::string::npos) read.open = true;
  for (std::size_t at = text.find("\ndata: "); at != std::string::npos; at = text.find("\ndata: ", at + 1))
    if (at >= read.tail.size() || at + 7 > read.tail.size()) ++read.events;
  if (text.find("\"turn_end\"", read.tail.size() > 16 ? read.tail.size() - 16 : 0) != std::string::npos)
    read.ended = true;
  read.tail = text.size() > 32 ? text.substr(text.size() - 32) : text;
  return read.ended ? 0 : size * n;  // the turn's end closes the stream
}

void BM_DaemonStreamTurn(benchmark::State& state) {
  auto& s = setup();
  curl_slist* headers = curl_slist_append(nullptr, s.authorization.c_str());
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  const std::string url = s.base_url + "/api/sessions/" + s.session_id + "/events";
  std::uint64_t events = 0;
  for (auto _ : state) {
    StreamRead read;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_stream);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &s.pin);
    curl_easy_setopt(
        curl, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* context, void* pin) -> CURLcode {
          SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), vantro::testing::leaf_pin_check, pin);
          return CURLE_OK;
        });
    std::thread reader([curl] { curl_easy_perform(curl); });
    while (!read.open) std::this_thread::yield();
    s.submit();
    reader.join();
    curl_easy_cleanup(curl);
    if (!read.ended) state.SkipWithError("the stream ended before the turn");
    events += read.events;
  }
  curl_slist_free_all(headers);
  state.SetItemsProcessed(static_cast<std::int64_t>(events));
  state.counters["events_per_turn"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DaemonStreamTurn)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
