// Transcript writes and reads on a real state.db (WAL, synchronous NORMAL), against raw SQLite doing the same
// row work without the store layer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "vantro/common/clock.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/lock.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/write_fence.hpp"

namespace {

using namespace vantro;

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantro-store-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// A typical assistant text entry: about 300 bytes of JSON.
const std::string kData = R"({"type":"text","text":")" + std::string(260, 'w') + R"("})";
constexpr int kEntriesPerTurn = 10;

struct StateDb {
  TempDir dir;
  sqlite3* raw = nullptr;
  std::optional<store::sqlite::Connection> conn;
  common::SystemClock clock;
  std::optional<objects::FsObjectStore> objects;
  common::SessionId session;

  StateDb() {
    conn.emplace(std::move(*store::open_state_db(dir.path / "state.db")));
    objects.emplace(std::move(*objects::FsObjectStore::create(dir.path / "objects")));
    session = store::SessionStore(*conn, clock).create({.workspace_id = common::WorkspaceId::generate()})->session_id;
  }

  void append(int n, const common::TurnId& turn_id = common::TurnId::generate()) {
    store::EntryStore entries(*conn, clock);
    for (int i = 0; i < n; ++i) {
      store::NewEntry e{.session_id = session,
                        .turn_seq = i / kEntriesPerTurn + 1,
                        .turn_id = turn_id,
                        .kind = i % 2 ? store::EntryKind::AssistantText : store::EntryKind::ToolResult,
                        .data = kData};
      if (!entries.append(e, *objects)) std::abort();
    }
  }
};

void BM_Append100k(benchmark::State& state) {
  constexpr int kCount = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    StateDb db;
    state.ResumeTiming();
    db.append(kCount);
  }
  state.counters["us_per_entry"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same appends as a turn under its session's lock makes them: each checks the lock row in its transaction.
void BM_Append100kFenced(benchmark::State& state) {
  constexpr int kCount = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    StateDb db;
    const auto turn = common::TurnId::generate();
    auto got = store::LockStore(*db.conn, db.clock).acquire(db.session, turn, std::nullopt);
    if (!got || !std::holds_alternative<store::Acquired>(*got)) std::abort();
    const store::WriteFence fence(db.session, std::get<store::Acquired>(*got).lock.holder_id, {});
    db.conn->set_write_fence(&fence);
    state.ResumeTiming();
    db.append(kCount, turn);
    db.conn->set_write_fence(nullptr);
  }
  state.counters["us_per_entry"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append100kFenced)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same appends with the caller grouping each turn's ten entries into one transaction of its own.
void BM_Append100kTenPerTransaction(benchmark::State& state) {
  constexpr int kCount = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    StateDb db;
    store::EntryStore entries(*db.conn, db.clock);
    const auto turn = common::TurnId::generate();
    state.ResumeTiming();
    for (int i = 0; i < kCount; ++i) {
      if (i % kEntriesPerTurn == 0 && !db.conn->execute_batch("BEGIN IMMEDIATE")) std::abort();
      store::NewEntry e{.session_id = db.session,
                        .turn_seq = i / kEntriesPerTurn + 1,
                        .turn_id = turn,
                        .kind = i % 2 ? store::EntryKind::AssistantText : store::EntryKind::ToolResult,
                        .data = kData};
      if (!entries.append(e, *db.objects)) std::abort();
      if (i % kEntriesPerTurn == kEntriesPerTurn - 1 && !db.conn->execute_batch("COMMIT")) std::abort();
    }
  }
  state.counters["us_per_entry"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append100kTenPerTransaction)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Peer: the same rows through raw prepared statements, one immediate transaction each, no read-back.
void BM_Append100kRawSqlite(benchmark::State& state) {
  constexpr int kCount = 100'000;
  for (auto _ : state) {
    state.PauseTiming();
    StateDb db;
    sqlite3* h = db.conn->handle();
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(h,
                       "INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, kind, data,"
                       " created_at) VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM session_entry"
                       " WHERE session_id = ?2), ?3, ?4, ?5, ?6, ?7)",
                       -1, &ins, nullptr);
    const auto session = db.session.to_string();
    const auto turn = common::TurnId::generate().to_string();
    state.ResumeTiming();
    for (int i = 0; i < kCount; ++i) {
      sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      const auto id = common::EntryId::generate().to_string();
      sqlite3_bind_text(ins, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, session.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, i / kEntriesPerTurn + 1);
      sqlite3_bind_text(ins, 4, turn.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 5, i % 2 ? "assistant_text" : "tool_result", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 6, kData.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 7, "2025-03-04 05:06:07.250+00:00", -1, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.PauseTiming();
    sqlite3_finalize(ins);
    state.ResumeTiming();
  }
  state.counters["us_per_entry"] =
      benchmark::Counter(static_cast<double>(kCount) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append100kRawSqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

StateDb& session_of_10k() {
  static StateDb db = [] {
    StateDb d;
    d.append(10'000);
    return d;
  }();
  return db;
}

void BM_ReadWhole10kSession(benchmark::State& state) {
  auto& db = session_of_10k();
  store::EntryStore entries(*db.conn, db.clock);
  for (auto _ : state) {
    auto list = entries.list_conversation(db.session);
    if (!list || list->size() != 10'000) std::abort();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ReadWhole10kSession)->Unit(benchmark::kMillisecond);

// The projection's read after a summary: the last 10 turns of 1,000.
void BM_ReadLastPageOf10kSession(benchmark::State& state) {
  auto& db = session_of_10k();
  store::EntryStore entries(*db.conn, db.clock);
  for (auto _ : state) {
    auto list = entries.list_conversation_after(db.session, 990);
    if (!list || list->size() != 100) std::abort();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ReadLastPageOf10kSession)->Unit(benchmark::kMicrosecond);

// Peer: raw SQLite stepping the same 10,000 rows and copying the text columns out.
void BM_ReadWhole10kSessionRawSqlite(benchmark::State& state) {
  auto& db = session_of_10k();
  sqlite3* h = db.conn->handle();
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(h,
                     "SELECT entry_id, session_id, seq, turn_seq, turn_id, round_id, round_seq, kind, data, native,"
                     " source, display, created_at FROM session_entry WHERE session_id = ?1 ORDER BY seq",
                     -1, &sel, nullptr);
  const auto session = db.session.to_string();
  for (auto _ : state) {
    sqlite3_bind_text(sel, 1, session.c_str(), -1, SQLITE_STATIC);
    std::vector<std::string> rows;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      std::string row;
      for (int c : {0, 1, 4, 7, 8, 12}) row += reinterpret_cast<const char*>(sqlite3_column_text(sel, c));
      rows.push_back(std::move(row));
    }
    sqlite3_reset(sel);
    if (rows.size() != 10'000) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(sel);
}
BENCHMARK(BM_ReadWhole10kSessionRawSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
