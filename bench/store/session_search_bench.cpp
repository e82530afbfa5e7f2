// Session search over a state.db of 1,000,000 transcript entries (10 workspaces, 1,000 sessions), written
// through the store as turns write them: a rare word, a common word, a two-character query (scanned) and a
// word found nowhere, each through the sessions service. The file is built once per run (VANTRO_BENCH_ENTRIES
// overrides the count). One more session of 100,000 entries shows that a transcript page and session_open
// read a window of turns, not the session.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "vantro/engine/session_service.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"

namespace {

using namespace vantro;
namespace fs = std::filesystem;

constexpr int kWorkspaces = 10;
constexpr int kSessionsPerWorkspace = 100;
constexpr int kEntriesPerTurn = 5;
// One entry in this many carries the rare word.
constexpr int kRareEvery = 100'000;
constexpr std::size_t kLongSession = 100'000;

std::size_t entry_count() {
  if (const char* n = std::getenv("VANTRO_BENCH_ENTRIES")) return std::stoul(n);
  return 1'000'000;
}

struct Corpus {
  fs::path dir;
  std::shared_ptr<state::StateDb> db;
  std::shared_ptr<objects::FsObjectStore> objects;
  std::unique_ptr<engine::SessionService> service;
  common::WorkspaceId long_workspace{};
  common::SessionId long_session{};

  Corpus() {
    std::string pattern = (fs::temp_directory_path() / "vantro-search-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    db = std::make_shared<state::StateDb>(std::move(*store::open_state_db(dir / "state.db")));
    objects = std::make_shared<objects::FsObjectStore>(std::move(*objects::FsObjectStore::create(dir / "objects")));
    fill();
    engine::SessionServiceOptions options;
    options.db = db;
    options.objects = objects;
    options.workspaces = engine::stored_workspace_resolver(db);
    service = std::make_unique<engine::SessionService>(std::move(options));
  }
  ~Corpus() { fs::remove_all(dir); }

  void write_long_session(std::mt19937& random, const std::vector<std::string>& words);

  // About 80 characters of words from a vocabulary of 5,000; the kinds a chat writes, a fifth of them tool
  // results (not searched).
  void fill() {
    const auto started = std::chrono::steady_clock::now();
    std::mt19937 random(7);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      for (int n = 3 + static_cast<int>(random() % 6); n > 0; --n) w.push_back(static_cast<char>('a' + random() % 26));
      words.push_back(w);
    }
    words[0] = "the";
    const std::size_t total = entry_count();
    const std::size_t per_session = total / (kWorkspaces * kSessionsPerWorkspace);
    std::size_t written = 0;
    for (int w = 0; w < kWorkspaces; ++w) {
      auto ws =
          db->workspace_open_path(dir / (std::string("ws") + std::to_string(w)), std::nullopt, std::nullopt)->workspace;
      for (int s = 0; s < kSessionsPerWorkspace; ++s) {
        db->with([&](auto& conn, auto& clock) {
          auto tx = store::sqlite::Transaction::begin(conn);
          auto session = store::SessionStore(conn, clock).create({.workspace_id = ws.workspace_id})->session_id;
          store::EntryStore entries(conn, clock);
          auto turn = common::TurnId::generate();
          for (std::size_t i = 0; i < per_session; ++i, ++written) {
            if (i % kEntriesPerTurn == 0) turn = common::TurnId::generate();
            std::string text;
            while (text.size() < 80) text += (random() % 4 == 0 ? words[0] : words[random() % words.size()]) + " ";
            if (written % kRareEvery == kRareEvery / 2) text += "zyxquorum ";
            const auto kind = i % 5 == 0   ? store::EntryKind::User
                              : i % 5 == 4 ? store::EntryKind::ToolResult
                                           : store::EntryKind::AssistantText;
            const std::string data =
                kind == store::EntryKind::ToolResult
                    ? R"({"type":"tool_result","call_id":"c","name":"shell","content":")" + text + R"("})"
                    : R"({"type":"text","text":")" + text + R"("})";
            if (!entries.append({.session_id = session,
                                 .turn_seq = static_cast<std::int64_t>(i / kEntriesPerTurn + 1),
                                 .turn_id = turn,
                                 .kind = kind,
                                 .data = data},
                                *objects))
              std::abort();
          }
          if (!tx || !tx->commit()) std::abort();
        });
      }
    }
    write_long_session(random, words);
    written += kLongSession;
    std::cerr << "wrote " << written << " entries in "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s (" << fs::file_size(dir / "state.db") / (1 << 20) << " MiB)\n";
  }
};

// Turns of five entries, as above, in one session of its own workspace.
void Corpus::write_long_session(std::mt19937& random, const std::vector<std::string>& words) {
  long_workspace = db->workspace_open_path(dir / "long", std::nullopt, std::nullopt)->workspace.workspace_id;
  db->with([&](auto& conn, auto& clock) {
    auto tx = store::sqlite::Transaction::begin(conn);
    long_session = store::SessionStore(conn, clock).create({.workspace_id = long_workspace})->session_id;
    store::EntryStore entries(conn, clock);
    auto turn = common::TurnId::generate();
    for (std::size_t i = 0; i < kLongSession; ++i) {
      if (i % kEntriesPerTurn == 0) turn = common::TurnId::generate();
      std::string text;
      while (text.size() < 80) text += words[random() % words.size()] + " ";
      const auto kind = i % kEntriesPerTurn == 0 ? store::EntryKind::User : store::EntryKind::AssistantText;
      if (!entries.append({.session_id = long_session,
                           .turn_seq = static_cast<std::int64_t>(i / kEntriesPerTurn + 1),
                           .turn_id = turn,
                           .kind = kind,
                           .data = R"({"type":"text","text":")" + text + R"("})"},
                          *objects))
        std::abort();
    }
    if (!tx || !tx->commit()) std::abort();
  });
}

Corpus& corpus() {
  static Corpus c;
  return c;
}

void search(benchmark::State& state, const char* query) {
  auto& service = *corpus().service;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto found = service.session_search({.query = query});
    if (!found) std::abort();
    hits = found->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchRareWord(benchmark::State& state) { search(state, "zyxquorum"); }
void BM_SearchCommonWord(benchmark::State& state) { search(state, "the "); }
void BM_SearchTwoCharacters(benchmark::State& state) { search(state, "qz"); }
void BM_SearchNoMatch(benchmark::State& state) { search(state, "qqqqjjjj"); }

// The newest 20 turns of the long session, and then 20 turns from its middle.
void BM_TranscriptPageOfLongSession(benchmark::State& state) {
  auto& c = corpus();
  const auto offset = static_cast<std::uint32_t>(state.range(0));
  std::size_t items = 0;
  for (auto _ : state) {
    auto page = c.service->session_transcript({.session_id = c.long_session, .offset = offset, .limit = 20});
    if (!page) std::abort();
    items = page->items.size();
  }
  state.counters["entries"] = static_cast<double>(items);
}
void BM_SessionOpenOfLongSession(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    auto opened = c.service->session_open(
        {.workspace = engine::api::workspace_selector::Id{c.long_workspace}, .session_id = c.long_session});
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened->last_turn_id);
  }
}

BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoCharacters)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscriptPageOfLongSession)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionOpenOfLongSession)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
