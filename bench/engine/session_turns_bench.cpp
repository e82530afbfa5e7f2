// Turns of one session with the engine's own pieces: the built-in tools (a `shell` command per turn) and
// the workspace snapshots of every turn and of the command, against a chat-completions provider on
// loopback. Reported: the engine's time of a turn (its wall time less the provider's) over the first turns
// and over the last ones. The work of every turn is the same, so only the projected context may grow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "vantro/agent/turn.hpp"
#include "vantro/checkpoint/router.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/tool_set_assembly.hpp"
#include "vantro/llm/chat/client.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/temp_dir.hpp>

#include "../support/timed_chat_server.hpp"

namespace {

using namespace vantro;
using Clock = std::chrono::steady_clock;
namespace sse = testing::chat_sse;

using bench::AllowAll;
using bench::NullSink;

// An answer of 2,000 characters in 200 pieces, as models stream them.
std::string streamed_answer() {
  std::string body;
  for (int i = 0; i < 200; ++i) body += sse::text("word" + std::to_string(i % 10) + " abc ");
  return body + sse::finish("stop") + sse::usage(100, 5) + sse::done();
}

// Even requests get a `shell` call that prints a 4 kB file and appends a line to another, odd ones the answer.
std::string answer_of(int n) {
  return n % 2 == 1 ? streamed_answer()
                    : sse::call("c" + std::to_string(n), "shell",
                                R"({"command":"cat notes.txt; echo line >> log.txt"})", 100, 5);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What a turn needs that a process keeps between its turns: the database handle with its caches, the tools
// and the snapshot service.
struct Engine {
  Engine(const std::filesystem::path& dir, const common::WorkspaceId& ws)
      : db(std::make_shared<state::StateDb>(std::move(*store::open_state_db(dir / "data" / "state.db")))),
        services(std::make_shared<agent::RunServices>(*db)),
        router(std::make_shared<checkpoint::CheckpointRouter>(dir / "data", db, checkpoint::SnapshotRules{})),
        hook(
            std::make_shared<engine::LoopCheckpoints>(checkpoint::checkpoints_for_workspace(*router, ws, dir / "ws"))) {
    auto store = objects::FsObjectStore::create(dir / "data" / "objects");
    services->objects = std::make_shared<objects::FsObjectStore>(std::move(*store));
    services->policy = std::make_shared<AllowAll>();
    services->tools = engine::builtin_tool_set();
  }
  std::shared_ptr<state::StateDb> db;
  std::shared_ptr<agent::RunServices> services;
  std::shared_ptr<checkpoint::CheckpointRouter> router;
  std::shared_ptr<engine::LoopCheckpoints> hook;
};

// The engine's start in the home `dir` (as a new process starts), then its shut-down.
void start_engine(const std::filesystem::path& dir) {
  engine::BootstrapOptions options;
  options.dirs = config::AppDirs{dir / "config", dir / "data", dir / "state", dir / "cache"};
  auto started = engine::engine_bootstrap(std::move(options));
  if (!started) std::abort();
  started->shutdown();
}

// range(0) turns; range(1) 1: every turn in a process of its own (the engine started and a fresh handle, as
// after a restart).
void BM_ShellTurnsOfOneSession(benchmark::State& state) {
  const int turns = static_cast<int>(state.range(0));
  const bool restart = state.range(1) == 1;
  constexpr int kWindow = 10;
  testing::TempDir dir;
  const auto folder = dir.path() / "ws";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "notes.txt") << std::string(4000, 'n') << "\n";
  common::WorkspaceId ws;
  start_engine(dir.path());
  {
    state::StateDb db(std::move(*store::open_state_db(dir.path() / "data" / "state.db")));
    ws = db.workspace_open_path(folder, std::nullopt, std::nullopt)->workspace.workspace_id;
  }
  bench::TimedChatServer server(answer_of);
  llm::ClientSettings settings;
  settings.base_url = server.base_url();
  auto provider = *llm::chat::ChatClient::make(llm::ProviderKind::OpenAiChat, settings, llm::make_curl_transport());
  auto sink = std::make_shared<NullSink>();
  std::vector<double> first, last, first_start, last_start;
  for (auto _ : state) {
    auto kept = std::make_unique<Engine>(dir.path(), ws);
    const common::SessionId session =
        kept->db
            ->with([&](auto& conn, auto& clock) {
              return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws});
            })
            ->session_id;
    std::vector<double> engine_ms, start_ms;
    for (int t = 0; t < turns; ++t) {
      const auto start = Clock::now();
      if (restart) {
        kept.reset();
        start_engine(dir.path());
        kept = std::make_unique<Engine>(dir.path(), ws);
      }
      start_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      auto run = std::make_shared<agent::AgentRun>(agent::AgentRun::make(kept->services, session, folder, sink));
      run->checkpoint_hook = kept->hook;
      agent::TurnOptions options;
      options.model.model_ref = {"p", "m"};
      options.model.wire_model = "m";
      options.model.context_window = 100'000'000;
      options.provider = provider;
      auto outcome = agent::run_turn(run, std::move(options),
                                     {transcript::ContentPart{transcript::TextPart{"go " + std::to_string(t)}}},
                                     common::TurnId::generate(), {});
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!outcome || outcome->stats.rounds != 2 || outcome->stats.tools.succeeded != 1) {
        state.SkipWithError("a turn did not run its command and answer");
        return;
      }
      engine_ms.push_back(ms - server.take_ms());
    }
    first.insert(first.end(), engine_ms.begin(), engine_ms.begin() + std::min(kWindow, turns));
    last.insert(last.end(), engine_ms.end() - std::min(kWindow, turns), engine_ms.end());
    first_start.insert(first_start.end(), start_ms.begin(), start_ms.begin() + std::min(kWindow, turns));
    last_start.insert(last_start.end(), start_ms.end() - std::min(kWindow, turns), start_ms.end());
  }
  state.counters["engine_ms_first_turns"] = median(first);
  state.counters["engine_ms_last_turns"] = median(last);
  if (restart) {
    state.counters["start_ms_first_turns"] = median(first_start);
    state.counters["start_ms_last_turns"] = median(last_start);
  }
}
BENCHMARK(BM_ShellTurnsOfOneSession)->Args({120, 0})->Args({120, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
