// Projection of a 10,000-entry session (text, tool calls and results, tool files, a few images) through
// the database handle: cold (a fresh handle, nothing cached), after one new entry (the kept projection
// extended) and warm (the cached projection), beside reading the same entries raw from SQLite.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantro/context/projection.hpp"
#include "vantro/context/projection_state.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"

namespace {

using namespace vantro;

constexpr int kEntries = 10'000;

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantro-context-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

template <class T, class E>
T need(std::expected<T, E> r) {
  if (!r) std::abort();
  return std::move(*r);
}

std::string png_bytes() {
  std::vector<unsigned char> pixels(256 * 256 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  std::string out;
  stbi_write_png_to_func(
      [](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<const char*>(d), n); }, &out, 256,
      256, 3, pixels.data(), 256 * 3);
  return out;
}

// One session: rounds of a user message, reasoning, text and a tool call with its result; every tenth
// result carries a text file, five of them an image.
struct Session {
  TempDir dir;
  std::optional<objects::FsObjectStore> objects;
  common::SessionId session;

  Session() {
    objects.emplace(need(objects::FsObjectStore::create(dir.path / "objects")));
    state::StateDb db = open();
    const auto ws = need(db.workspace_open_path(dir.path, std::nullopt, std::nullopt)).workspace;
    session = need(db.with([&](auto& conn, auto& clock) {
                return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace_id});
              })).session_id;
    const std::string text_file = need(objects->put(std::string(4000, 'f'))).to_string();
    const std::string png = png_bytes();
    const std::string image = need(objects->put(png)).to_string();
    const std::string stamp = R"({"provider_id":"p","model_id":"m"})";
    const std::string words(200, 'w');
    int written = 0, results = 0;
    for (std::int64_t turn = 1; written < kEntries; ++turn) {
      const auto turn_id = common::TurnId::generate();
      auto add = [&](transcript::EntryKind kind, std::string data, std::optional<common::RoundId> round = {}) {
        store::NewEntry e{.session_id = session,
                          .turn_seq = turn,
                          .turn_id = turn_id,
                          .round_id = round,
                          .kind = kind,
                          .data = std::move(data)};
        if (round && kind != transcript::EntryKind::ToolResult) e.source = stamp;
        need(db.entry_append(e, *objects));
        ++written;
      };
      add(transcript::EntryKind::User, R"({"type":"text","text":")" + words + R"("})");
      for (int r = 0; r < 2 && written < kEntries; ++r) {
        const auto round = common::RoundId::generate();
        const std::string id = fmt::format("call-{}", written);
        add(transcript::EntryKind::Thinking, R"({"type":"reasoning","text":")" + words + R"("})", round);
        add(transcript::EntryKind::AssistantText, R"({"type":"text","text":")" + words + R"("})", round);
        add(transcript::EntryKind::ToolCall,
            R"({"type":"tool_call","calls":[{"id":")" + id + R"(","name":"read","args":"{\"path\":\"a\"}"}]})", round);
        std::string files;
        if (++results % 10 == 0) {
          const bool picture = results % 400 == 0;
          files = fmt::format(R"(,"files":[{{"name":"f","mime_type":"{}","object_id":"{}","bytes":{}}}])",
                              picture ? "image/png" : "text/plain", picture ? image : text_file,
                              picture ? png.size() : 4000);
        }
        add(transcript::EntryKind::ToolResult,
            R"({"type":"tool_result","call_id":")" + id + R"(","name":"read","content":")" + words + "\"" + files + "}",
            round);
      }
    }
  }

  state::StateDb open() const { return state::StateDb(need(store::open_state_db(dir.path / "state.db"))); }
  state::ProjectionInputs inputs() const { return state::ProjectionInputs{{"p", "m"}, *objects}; }
};

Session& shared() {
  static Session s;
  return s;
}

// Nothing cached at all: a fresh handle (its SQLite page cache empty too) for every projection.
void BM_ProjectColdHandle(benchmark::State& state) {
  Session& s = shared();
  std::size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<state::StateDb> db(s.open());
    state.ResumeTiming();
    messages = need(db->project_turn(s.session, s.inputs()))->size();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["messages"] = static_cast<double>(messages);
}

// A new entry (a user message) before each projection, as during a turn: the kept projection is
// extended by it; the handle and its image cache stay.
void BM_ProjectNewEntry(benchmark::State& state) {
  Session& s = shared();
  state::StateDb db = s.open();
  need(db.project_turn(s.session, s.inputs()));
  store::NewEntry entry{.session_id = s.session,
                        .turn_seq = 1'000'000,
                        .turn_id = common::TurnId::generate(),
                        .kind = transcript::EntryKind::User,
                        .data = R"({"type":"text","text":"more"})"};
  for (auto _ : state) {
    state.PauseTiming();
    need(db.entry_append(entry, *s.objects));
    state.ResumeTiming();
    benchmark::DoNotOptimize(need(db.project_turn(s.session, s.inputs())));
  }
}

void BM_ProjectWarm(benchmark::State& state) {
  Session& s = shared();
  state::StateDb db = s.open();
  need(db.project_turn(s.session, s.inputs()));
  for (auto _ : state) benchmark::DoNotOptimize(need(db.project_turn(s.session, s.inputs())));
}

// The parts of a cold projection: reading the rows through the store, and projecting rows already read.
void BM_StoreRead(benchmark::State& state) {
  Session& s = shared();
  state::StateDb db = s.open();
  for (auto _ : state) {
    auto rows =
        db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).list_conversation(s.session); });
    benchmark::DoNotOptimize(need(std::move(rows)));
  }
}

// The rows handed over one at a time as a cold projection reads them, through a fresh handle, projecting none.
void BM_WalkRowsColdHandle(benchmark::State& state) {
  Session& s = shared();
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<state::StateDb> db(s.open());
    state.ResumeTiming();
    rows = 0;
    const auto walked = db->with([&](auto& conn, auto& clock) {
      return store::EntryStore(conn, clock).each_conversation_entry(s.session, [&](const store::StoredEntry&) {
        ++rows;
        return true;
      });
    });
    if (!walked) std::abort();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ProjectRows(benchmark::State& state) {
  Session& s = shared();
  state::StateDb db = s.open();
  auto rows = need(
      db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).list_conversation(s.session); }));
  for (auto _ : state) {
    const auto io = context::store_sources(*s.objects);
    benchmark::DoNotOptimize(need(context::project_context(rows, {"p", "m"}, io)));
  }
}

// The same, keeping what extending the projection later needs.
void BM_ProjectRowsKept(benchmark::State& state) {
  Session& s = shared();
  state::StateDb db = s.open();
  auto rows = need(
      db.with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).list_conversation(s.session); }));
  for (auto _ : state) {
    const auto io = context::store_sources(*s.objects);
    benchmark::DoNotOptimize(need(context::ProjectionState::project(rows, {"p", "m"}, io)));
  }
}

constexpr const char* kRawSelect =
    "SELECT entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native,"
    " source, display, created_at FROM session_entry WHERE session_id = ?1 ORDER BY seq";

// The session's rows stepped through `stmt`, every column copied out; the row count.
std::size_t read_raw_rows(sqlite3_stmt* stmt, const std::string& session) {
  sqlite3_bind_text(stmt, 1, session.c_str(), -1, SQLITE_STATIC);
  std::vector<std::string> texts;
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < 13; ++c) {
      const auto* t = sqlite3_column_text(stmt, c);
      if (t) texts.emplace_back(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, c));
    }
    ++rows;
  }
  sqlite3_reset(stmt);
  benchmark::DoNotOptimize(texts);
  return rows;
}

// The floor: the same rows read with plain sqlite3 calls, every column copied out.
void BM_ReadRawSqlite(benchmark::State& state) {
  Session& s = shared();
  sqlite3* raw = nullptr;
  if (sqlite3_open((s.dir.path / "state.db").c_str(), &raw) != SQLITE_OK) std::abort();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, kRawSelect, -1, &stmt, nullptr);
  const std::string session = s.session.to_string();
  std::size_t rows = 0;
  for (auto _ : state) rows = read_raw_rows(stmt, session);
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
  state.counters["rows"] = static_cast<double>(rows);
}

// The floor of a cold projection: the same, through a connection opened for each read (its page cache
// empty, as a fresh handle's is).
void BM_ReadRawSqliteColdHandle(benchmark::State& state) {
  Session& s = shared();
  const std::string session = s.session.to_string();
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* raw = nullptr;
    if (sqlite3_open((s.dir.path / "state.db").c_str(), &raw) != SQLITE_OK) std::abort();
    state.ResumeTiming();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, kRawSelect, -1, &stmt, nullptr);
    rows = read_raw_rows(stmt, session);
    sqlite3_finalize(stmt);
    state.PauseTiming();
    sqlite3_close(raw);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The two cold figures side by side: each iteration times one raw read and one projection, each through a
// fresh handle, taking turns at going first, so that both medians come from the same moments of the machine.
void BM_ColdProjectionBesideRawRead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Session& s = shared();
  const std::string session = s.session.to_string();
  std::vector<double> cold, raw;
  const auto time_raw = [&] {
    sqlite3* handle = nullptr;
    if (sqlite3_open((s.dir.path / "state.db").c_str(), &handle) != SQLITE_OK) std::abort();
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(handle, kRawSelect, -1, &stmt, nullptr);
    benchmark::DoNotOptimize(read_raw_rows(stmt, session));
    sqlite3_finalize(stmt);
    raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    sqlite3_close(handle);
  };
  const auto time_cold = [&] {
    std::optional<state::StateDb> db(s.open());
    const auto start = Clock::now();
    benchmark::DoNotOptimize(need(db->project_turn(s.session, s.inputs()))->size());
    cold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  bool raw_first = true;
  for (auto _ : state) {
    if (raw_first) time_raw();
    time_cold();
    if (!raw_first) time_raw();
    raw_first = !raw_first;
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["cold_ms"] = median(cold);
  state.counters["raw_ms"] = median(raw);
  state.counters["cold_over_raw"] = median(raw) > 0 ? median(cold) / median(raw) : 0.0;
}

BENCHMARK(BM_ProjectColdHandle)->Unit(benchmark::kMillisecond);
// A few hundred entries only: the benchmarks after it read the same session.
BENCHMARK(BM_ProjectNewEntry)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ProjectWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkRowsColdHandle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRowsKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRawSqliteColdHandle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdProjectionBesideRawRead)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace

BENCHMARK_MAIN();
