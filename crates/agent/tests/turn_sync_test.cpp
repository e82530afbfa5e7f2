// What a power cut may take: commits whose log writes were not synced yet. A file layer under the state
// database counts the log's writes of frames since its last sync, looked at as each request goes out and as the
// turn's end is told.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "chat_loop_fixture.hpp"
#include "vantro/agent/manual_compaction.hpp"
#include "vantro/agent/turn.hpp"
#include "vantro/testing/sqlite_file_layer.hpp"

namespace vantro::agent {
namespace {

using testing::must;
namespace sse = testing::sse;

// The log's writes of frames so far, and how many of the first of them a sync begun after them made durable.
std::atomic<int> log_writes{0};
std::atomic<int> synced_log_writes{0};
int unsynced_log_writes() { return log_writes.load() - synced_log_writes.load(); }
// How many syncs of the log still fail; every one when negative.
std::atomic<int> failing_log_syncs{0};

// Zeros carry no commit: the handle grows the log with them ahead of its frames, behind the turn, and a cut
// that takes them loses nothing. A frame is never only zeros: its header holds its page number and the salts.
bool only_zeros(const void* in, int n) {
  const auto* bytes = static_cast<const unsigned char*>(in);
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// Counted once made, so that a sync begun meanwhile is not taken to cover it.
int watched_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  const int rc = vantro::testing::layer_write(f, in, n, at);
  if (vantro::testing::layer_file(f).is_log() && !only_zeros(in, n)) log_writes.fetch_add(1);
  return rc;
}
int watched_sync(sqlite3_file* f, int flags) {
  if (const int left = failing_log_syncs.load(); left != 0 && vantro::testing::layer_file(f).is_log()) {
    if (left > 0) failing_log_syncs.fetch_sub(1);
    return SQLITE_IOERR_FSYNC;
  }
  // Writes made while the sync runs may miss it: only those before it began are durable after it.
  const int before = log_writes.load();
  const int rc = vantro::testing::layer_sync(f, flags);
  if (rc != SQLITE_OK || !vantro::testing::layer_file(f).is_log()) return rc;
  for (int synced = synced_log_writes.load(); synced < before;)
    if (synced_log_writes.compare_exchange_weak(synced, before)) break;
  return rc;
}
constexpr sqlite3_io_methods watched_methods =
    vantro::testing::layer_methods({.write = watched_write, .sync = watched_sync});

// The log's unsynced writes as each request is sent.
class WatchingProvider final : public llm::ModelProvider {
 public:
  explicit WatchingProvider(llm::ModelProviderPtr real) : real_(std::move(real)) {}
  // Looked at as the request goes out: once the transport has passed the round's gate before sending.
  std::expected<llm::ProviderStreamPtr, llm::LlmError> stream(llm::ChatRequest request, std::stop_token stop) override {
    request.send_gate = std::make_shared<llm::SendGate>([this, inner = request.send_gate] {
      const bool open = llm::pass_gate(inner);
      if (open) at_requests.push_back(unsynced_log_writes());
      if (open && at_requests.size() == fail_syncs_after) failing_log_syncs.store(syncs_to_fail);
      return open;
    });
    return real_->stream(std::move(request), std::move(stop));
  }
  std::vector<int> at_requests;
  // Once this many requests have gone out, `syncs_to_fail` syncs of the log fail (every one when negative).
  std::size_t fail_syncs_after = 0;
  int syncs_to_fail = -1;

 private:
  llm::ModelProviderPtr real_;
};

// The log's unsynced writes as the turn's end is told.
class EndWatchingSink final : public testing::RecordingSink {
 public:
  void emit(StreamEvent event) override {
    if (std::holds_alternative<payload::TurnEnd>(event.payload)) at_end.push_back(unsynced_log_writes());
    RecordingSink::emit(std::move(event));
  }
  std::vector<int> at_end;
};

// The layer is a base so that it is in place before the fixture opens the database.
class TurnSyncTest : private vantro::testing::SqliteFileLayer, public testing::ChatLoopTest {
 protected:
  // What a test's failed syncs left unsynced is not the next one's.
  ~TurnSyncTest() override {
    failing_log_syncs.store(0);
    synced_log_writes.store(log_writes.load());
  }
  TurnSyncTest() : SqliteFileLayer("log_sync_watch", watched_methods) {
    tools.insert(testing::echo_tool("read"));
    svc = services();
    svc->tools = tools;
  }

  auto try_turn(const std::string& text, std::uint64_t context_window = 100000) {
    auto run = std::make_shared<AgentRun>(AgentRun::make(svc, session, dir.path() / "ws", watching_sink));
    run->hooks = hooks;
    run->checkpoint_hook = checkpoints;
    TurnOptions o;
    o.model.model_ref = {"p", "m"};
    o.model.display_name = "M";
    o.model.context_window = context_window;
    o.model.wire_model = "m";
    o.provider = watching;
    return run_turn(run, o, {transcript::ContentPart{transcript::TextPart{text}}}, common::TurnId::generate(),
                    stop.get_token());
  }
  TurnOutcome turn_of(const std::string& text) { return must(try_turn(text)); }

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

// The request is made ready while the log's sync runs; a sync that fails keeps it from being sent at all.
TEST_F(TurnSyncTest, ARequestWhoseSyncFailsIsNeverSent) {
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::answer("never asked for"));
  watching->fail_syncs_after = 1;
  auto outcome = try_turn("q");
  EXPECT_FALSE(outcome && outcome->status == TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(server.bodies().size(), 1u);
  EXPECT_EQ(watching->at_requests, (std::vector<int>{0}));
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

// The summary's request shows the model what was stored: it leaves only once that is on the disk.
TEST_F(TurnSyncTest, ACompactionsRequestFollowsASyncOfAllThatWasStoredBefore) {
  two_turns();
  server.push(sse::answer("the summary"));
  EXPECT_EQ(compact().stats.compactions, 1u);
  EXPECT_EQ(watching->at_requests, (std::vector<int>{0}));
}

// A sync that failed beside the round is told to one wait only: when the threshold compaction's request is that
// wait, neither it nor the round's own request is sent, and the round fails.
TEST_F(TurnSyncTest, ALostSyncToldToTheCompactionsRequestFailsTheRound) {
  two_turns();
  svc->tail_turns = 1;
  server.push(sse::call("c1", "read", R"({"path":"a"})"));
  server.push(sse::answer("the summary"));
  server.push(sse::answer("never asked for"));
  watching->fail_syncs_after = 1;
  watching->syncs_to_fail = 1;
  auto outcome = try_turn("q", 100);
  EXPECT_FALSE(outcome && outcome->status == TurnStatus{turn_status::Completed{}});
  EXPECT_EQ(server.bodies().size(), 1u);
}

}  // namespace
}  // namespace vantro::agent
