// What a power cut may take: commits whose log writes were not synced yet. A file layer under the state
// database counts the log's writes since its last sync, looked at as each request goes out and as the turn's
// end is told.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/manual_compaction.hpp"
#include "vantro/agent/turn.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

std::atomic<int> unsynced_log_writes{0};
sqlite3_vfs* real_vfs = nullptr;

struct WatchedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool is_log;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f)->real; }

int watched_close(sqlite3_file* f) {
  auto* file = reinterpret_cast<WatchedFile*>(f);
  const int rc = file->real->pMethods->xClose(file->real);
  sqlite3_free(file->real);
  file->~WatchedFile();
  return rc;
}
int watched_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int watched_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (reinterpret_cast<WatchedFile*>(f)->is_log) unsynced_log_writes.fetch_add(1);
  return real_of(f)->pMethods->xWrite(real_of(f), in, n, at);
}
int watched_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int watched_sync(sqlite3_file* f, int flags) {
  const int rc = real_of(f)->pMethods->xSync(real_of(f), flags);
  if (rc == SQLITE_OK && reinterpret_cast<WatchedFile*>(f)->is_log) unsynced_log_writes.store(0);
  return rc;
}
int watched_size(sqlite3_file* f, sqlite3_int64* out) { return real_of(f)->pMethods->xFileSize(real_of(f), out); }
int watched_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int watched_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int watched_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int watched_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int watched_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int watched_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int watched_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int watched_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void watched_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int watched_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }

// Version 2: no memory-mapped access, so every write passes through here.
const sqlite3_io_methods watched_methods = {2,
                                            watched_close,
                                            watched_read,
                                            watched_write,
                                            watched_truncate,
                                            watched_sync,
                                            watched_size,
                                            watched_lock,
                                            watched_unlock,
                                            watched_reserved,
                                            watched_control,
                                            watched_sector,
                                            watched_device,
                                            watched_shm_map,
                                            watched_shm_lock,
                                            watched_shm_barrier,
                                            watched_shm_unmap,
                                            nullptr,
                                            nullptr};

int watched_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!real) return SQLITE_NOMEM;
  if (const int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags); rc != SQLITE_OK) {
    sqlite3_free(real);
    f->pMethods = nullptr;
    return rc;
  }
  new (f) WatchedFile{{&watched_methods}, real, (flags & SQLITE_OPEN_WAL) != 0};
  return SQLITE_OK;
}

// The default file layer while it lives, so that the fixture's own open goes through it.
class LogSyncWatch {
 public:
  LogSyncWatch() {
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs_ = *real_vfs;
    vfs_.zName = "log_sync_watch";
    vfs_.szOsFile = static_cast<int>(sizeof(WatchedFile));
    vfs_.pNext = nullptr;
    vfs_.xOpen = watched_open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LogSyncWatch() {
    sqlite3_vfs_register(real_vfs, 1);
    sqlite3_vfs_unregister(&vfs_);
  }
  LogSyncWatch(const LogSyncWatch&) = delete;
  LogSyncWatch& operator=(const LogSyncWatch&) = delete;

 private:
  sqlite3_vfs vfs_{};
};

// The log's unsynced writes as each request is sent.
class WatchingProvider final : public llm::ModelProvider {
 public:
  explicit WatchingProvider(llm::ModelProviderPtr real) : real_(std::move(real)) {}
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest request, std::stop_token stop) override {
    at_requests.push_back(unsynced_log_writes.load());
    return real_->stream(std::move(request), std::move(stop));
  }
  std::vector<int> at_requests;

 private:
  llm::ModelProviderPtr real_;
};

// The log's unsynced writes as the turn's end is told.
class EndWatchingSink final : public testing::RecordingSink {
 public:
  void emit(StreamEvent event) override {
    if (std::holds_alternative<payload::TurnEnd>(event.payload)) at_end.push_back(unsynced_log_writes.load());
    RecordingSink::emit(std::move(event));
  }
  std::vector<int> at_end;
};

// The watch is a base so that it is in place before the fixture opens the database.
class TurnSyncTest : private LogSyncWatch, public testing::ChatLoopTest {
 protected:
  TurnSyncTest() {
    tools.insert(testing::echo_tool("read"));
    svc = services();
    svc->tools = tools;
  }

  TurnOutcome turn_of(const std::string& text) {
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", watching_sink));
    run->hooks = hooks;
    run->checkpoint_hook = checkpoints;
    TurnOptions o;
    o.model.model_ref = {"p", "m"};
    o.model.display_name = "M";
    o.model.context_window = 100000;
    o.model.wire_model = "m";
    o.provider = watching;
    return must(run_turn(run, o, {transcript::ContentPart{transcript::TextPart{text}}}, common::TurnId::generate(),
                         stop.get_token()));
  }

  void two_turns() {
    for (std::int64_t seq = 1; seq <= 2; ++seq) {
      store::NewEntry entry;
      entry.session_id = session;
      entry.turn_id = common::TurnId::generate();
      entry.turn_seq = seq;
      entry.kind = transcript::EntryKind::User;
      entry.data = codec::to_json(transcript::ContentPart{transcript::TextPart{"question"}}.serialize());
      must(db.entry_append(entry, *objects));
    }
  }
  ManualCompactionOutcome compact() {
    svc->tail_turns = 1;
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", watching_sink));
    TurnOptions o;
    o.model.model_ref = {"p", "m"};
    o.model.wire_model = "m";
    o.model.context_window = 100000;
    o.provider = watching;
    return must(run_manual_compaction(run, std::move(o), common::TurnId::generate(), stop.get_token()));
  }

  tool_api::ToolSet tools;
  std::shared_ptr<RunServices> svc;
  std::shared_ptr<WatchingProvider> watching = std::make_shared<WatchingProvider>(provider());
  std::shared_ptr<EndWatchingSink> watching_sink = std::make_shared<EndWatchingSink>();
};

TEST_F(TurnSyncTest, EveryRequestAndTheTurnsEndFollowASyncOfAllThatWasStoredBefore) {
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::answer("a says hello"));
  TurnOutcome outcome = turn_of("read a");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(watching->at_requests, (std::vector<int>{0, 0}));
  EXPECT_EQ(watching_sink->at_end, (std::vector<int>{0}));
}

// A failed turn stores its error in the timeline before it says it has ended.
TEST_F(TurnSyncTest, AFailedTurnsStoredErrorIsSyncedBeforeItsEndIsTold) {
  server.push(testing::Reply{500, R"({"error":{"message":"overloaded"}})"});
  TurnOutcome outcome = turn_of("q");
  EXPECT_EQ(outcome.status, TurnStatus{turn_status::Failed{}});
  EXPECT_EQ(watching_sink->at_end, (std::vector<int>{0}));
}

// A manual compaction is a turn of its own: its summary is synced before its end is told, written or failed.
TEST_F(TurnSyncTest, AManualCompactionsSummaryOrFailureIsSyncedBeforeItsEndIsTold) {
  two_turns();
  server.push(testing::Reply{500, R"({"error":{"message":"overloaded"}})"});
  EXPECT_EQ(compact().status, TurnStatus{turn_status::Failed{}});
  server.push(sse::answer("the summary"));
  EXPECT_EQ(compact().stats.compactions, 1u);
  EXPECT_EQ(watching_sink->at_end, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace vantro::agent
