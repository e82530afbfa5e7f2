// Engines in separate processes on one home folder, against a loopback chat-completions server: the session
// lock lets only one of them run a turn of a session, and an engine killed with SIGKILL in the middle of a
// turn (streaming, running a tool, waiting for the user's answer, a tool's output stored but not yet its entry,
// the entry naming it written) leaves a session that the next start recovers, whose entries name only stored
// objects, and that takes a new turn. The engines are forked children; this process starts the last one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vantro/testing/chat_server.hpp>
#include "vantro/codec/codec.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/open.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace mp = transcript::message_part;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;
using Reply_ = vantro::testing::ScriptedChatServer::Reply;

void tell_parent(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(fd, text.data(), text.size());
}

// The next line a child wrote, or none when it ended or stayed silent for 60 s.
std::optional<std::string> line_from_child(int fd) {
  std::string line;
  for (char c = 0;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1 || ::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

struct EngineChild {
  pid_t pid = -1;
  int out = -1;  // what it says, line by line
  int job = -1;  // what it is to do, then the byte that lets it submit
};

// The next line on `fd`, without a time limit: for a child waiting for its job.
std::optional<std::string> read_line(int fd) {
  std::string line;
  for (char c = 0; ::read(fd, &c, 1) == 1;) {
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

constexpr int kStandbys = 2;  // the most engines one test runs in other processes

class EngineProcessTest : public ::testing::Test {
 protected:
  EngineProcessTest() : standbys(fork_standbys()) {
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    fs::create_directories(root);
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: {tier: main}\n";
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
    std::ofstream(home / "config" / "policy.yaml")
        << "policy:\n  version: 1\n  exec:\n    - id: ask-echo\n      head: \"echo\"\n      effect: ask\n";
    // Made before any engine runs, on a connection of its own that is closed again.
    state::StateDb db(must(store::open_state_db(home / "data" / "state.db")));
    auto ws = must(db.workspace_open_path(root, std::nullopt, std::nullopt));
    session_id =
        must(db.with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
        })).session_id;
  }
  ~EngineProcessTest() override {
    for (const EngineChild& child : children) {
      kill_child(child);
      ::close(child.out);
      ::close(child.job);
    }
    for (const EngineChild& idle : standbys) {
      ::close(idle.job);  // its end of file: it goes
      ::close(idle.out);
      ::waitpid(idle.pid, nullptr, 0);
    }
    if (assembly) assembly->shutdown();
  }

  BootstrapOptions options(bool full_authorization = false) const {
    BootstrapOptions o;
    o.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    o.object_gc = false;
    o.widgets = false;
    o.full_authorization = full_authorization;
    return o;
  }
  api::Submission message(const std::string& request, const std::string& text) const {
    return api::Submission{"c", session_id.to_string(), request, {mp::Text{text}}, api::Delivery::queue};
  }

  // A child engine that submits `text` and says "started" and then "asking" and "ended" as its turn goes;
  // "running" and the same when its start-up delivery took the session's waiting rows, so that the turn
  // runs in this engine although the submit found the session busy; or "queued" and the codes that
  // rewind, fork and delete got while another engine's turn holds the session. With `wait_for_go` it
  // starts first, says "ready" and submits once `go` gives it a byte: its start then finds no row to deliver.
  // With `shut_down` it waits, once its turn ended, for the next turn it starts, says "next", and on the
  // next byte of `go` shuts its engine down as a host does, says "down" and ends. With `leave` it ends through
  // exit_after, with code 3, once its turn ended.
  EngineChild fork_engine(const std::string& text, bool full_authorization = false, bool wait_for_go = false,
                          bool shut_down = false, bool leave = false) {
    if (standbys.empty()) return {};
    EngineChild child = standbys.front();
    standbys.erase(standbys.begin());
    const std::string job = std::string(full_authorization ? "1" : "0") + (wait_for_go ? "1" : "0") +
                            (shut_down ? "1"
                             : leave   ? "2"
                                       : "0") +
                            session_id.to_string() + " " + text + "\n";
    (void)::write(child.job, job.data(), job.size());
    children.push_back(child);
    return child;
  }
  static void go(const EngineChild& child) { (void)::write(child.job, "g", 1); }

  // The children are forked before this process starts a thread (the chat server's, an engine's): a child
  // forked later could inherit a lock one of those threads held (the allocator's, a static's guard) and
  // hang. Each waits on a pipe for what it is to do.
  std::vector<EngineChild> fork_standbys() {
    std::vector<EngineChild> made;
    for (int i = 0; i < kStandbys; ++i) {
      int job[2], out[2];
      if (::pipe(job) != 0) break;
      if (::pipe(out) != 0) {
        ::close(job[0]);
        ::close(job[1]);
        break;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (const EngineChild& earlier : made) {
          ::close(earlier.job);
          ::close(earlier.out);
        }
        ::close(job[1]);
        ::close(out[0]);
        standby(job[0], out[1]);
      }
      ::close(job[0]);
      ::close(out[1]);
      made.push_back({pid, out[0], job[1]});
    }
    return made;
  }

  // Its job is "<full authorization><wait for go><shut down (1) or leave (2)><session id> <text>"; without one it
  // ends.
  [[noreturn]] void standby(int job, int out) {
    const auto line = read_line(job);
    const std::size_t space = line ? line->find(' ', 3) : std::string::npos;
    if (space == std::string::npos) ::_exit(0);
    auto id = common::SessionId::from_str(std::string_view(*line).substr(3, space - 3));
    if (!id) ::_exit(1);
    session_id = *id;
    const bool shut_down = (*line)[2] == '1';
    engine_child(out, line->substr(space + 1), (*line)[0] == '1', (*line)[1] == '1' || shut_down ? job : -1, shut_down,
                 (*line)[2] == '2');
  }

  [[noreturn]] void engine_child(int out, const std::string& text, bool full_authorization, int go,
                                 bool shut_down = false, bool leave = false) {
    auto started = engine_bootstrap(options(full_authorization));
    if (!started) {
      tell_parent(out, "error " + started.error().message());
      ::_exit(1);
    }
    if (go >= 0) {
      tell_parent(out, "ready");
      char byte = 0;
      if (::read(go, &byte, 1) != 1) ::_exit(1);
    }
    Engine& engine = *started->engine;
    auto ack = engine.submit(message("r-" + text, text));
    if (!ack) {
      tell_parent(out, "refused " + ack.error().code);
      ::_exit(1);
    }
    const auto* accepted = std::get_if<api::submit_ack::Accepted>(&*ack);
    if (accepted && accepted->started_turn_id) {
      tell_parent(out, "started");
      const auto turn = must(common::TurnId::from_str(*accepted->started_turn_id));
      if (shut_down) shut_down_at_next_turn(out, std::move(*started), turn, go);
      if (leave) {
        wait_for_end(out, engine, turn);
        exit_after(std::move(*started), 3);
      }
      follow_turn(out, engine, turn);
    }
    if (auto running = started->dispatcher->registry().running_turn_of(session_id)) {
      tell_parent(out, "running");
      follow_turn(out, engine, running->turn_id);
    }
    auto code = [](const Reply<void>& reply) { return reply ? std::string("ok") : reply.error().code; };
    tell_parent(out, "queued " + code(engine.control(api::command::Rewind{session_id.to_string(), 0})) + " " +
                         code(engine.control(api::command::Fork{session_id.to_string(), 1})) + " " +
                         code(engine.session_delete(session_id)));
    ::_exit(0);
  }

  [[noreturn]] void shut_down_at_next_turn(int out, EngineAssembly engine, const common::TurnId& first, int go) {
    for (;;) {
      auto running = engine.dispatcher->registry().running_turn_of(session_id);
      if (running && running->turn_id != first) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tell_parent(out, "next");
    char byte = 0;
    if (::read(go, &byte, 1) != 1) ::_exit(1);
    engine.shutdown();
    engine = EngineAssembly{};
    tell_parent(out, "down");
    ::_exit(0);
  }

  [[noreturn]] static void follow_turn(int out, Engine& engine, const common::TurnId& turn) {
    wait_for_end(out, engine, turn);
    ::_exit(0);
  }
  static void wait_for_end(int out, Engine& engine, const common::TurnId& turn) {
    bool asked = false;
    for (;;) {
      auto state = engine.turn_state(turn);
      if (state && state->phase == api::TurnPhase::awaiting_input && !asked) {
        asked = true;
        tell_parent(out, "asking");
      }
      if (state && state->phase == api::TurnPhase::ended) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    tell_parent(out, "ended");
  }

  // Each child once: its id may belong to another process after it was reaped.
  void kill_child(const EngineChild& child) {
    for (EngineChild& known : children) {
      if (known.pid != child.pid || known.pid <= 0) continue;
      ::kill(known.pid, SIGKILL);
      ::waitpid(known.pid, nullptr, 0);
      known.pid = -1;
    }
  }

  // A child's own end: its exit code, or -1 when it was not its own exit (a signal, or already reaped).
  int reaped(const EngineChild& child) {
    int status = 0;
    for (EngineChild& known : children) {
      if (known.pid != child.pid || known.pid <= 0) continue;
      const bool waited = ::waitpid(known.pid, &status, 0) == known.pid;
      known.pid = -1;
      if (waited && WIFEXITED(status)) return WEXITSTATUS(status);
    }
    return -1;
  }

  // The next engine, in this process; its start delivers what waits in the mailbox.
  void start_here() {
    auto started = engine_bootstrap(options());
    ASSERT_TRUE(started) << started.error().message();
    assembly.emplace(std::move(*started));
    assembly->dispatcher->wait_idle();
  }
  // This engine started beside child `a`, whose turn is then begun and its reply held open by the chat server.
  void start_here_while_its_turn_streams(const EngineChild& a) {
    ASSERT_EQ(line_from_child(a.out), "ready");
    start_here();
    ASSERT_TRUE(assembly);
    go(a);
    ASSERT_EQ(line_from_child(a.out), "started");
    ASSERT_TRUE(wait_until([&] { return chat.holding(); }));
  }
  // Its command touches "running" in the workspace first.
  void start_here_while_its_command_runs(const EngineChild& a) {
    ASSERT_EQ(line_from_child(a.out), "ready");
    start_here();
    ASSERT_TRUE(assembly);
    go(a);
    ASSERT_EQ(line_from_child(a.out), "started");
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "running"); }));
  }
  std::int64_t count(const std::string& sql) {
    return must(assembly->db->with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto stepped = stmt->step(); !stepped) return std::unexpected(stepped.error());
      return stmt->int64(0);
    }));
  }
  // A failure must stop the test: going on would hand a later turn the reply that is still held open.
  [[nodiscard]] bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 12000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  vantro::testing::TempDir home;
  fs::path root = home / "ws";
  vantro::testing::ScopedEnv key{"VANTRO_LOOP_API_KEY", "loop-key"};
  common::SessionId session_id{};
  std::vector<EngineChild> standbys;  // before the chat server: forked while no thread runs
  vantro::testing::ScriptedChatServer chat;
  std::vector<EngineChild> children;
  std::optional<EngineAssembly> assembly;
};

TEST_F(EngineProcessTest, TwoEnginesOnOneHomeNeverRunTwoTurnsOfOneSession) {
  chat.push(Reply_{200, sse::text("thinking"), true});
  const EngineChild a = fork_engine("from a", false, true);
  const EngineChild b = fork_engine("from b", false, true);
  ASSERT_EQ(line_from_child(a.out), "ready");
  ASSERT_EQ(line_from_child(b.out), "ready");
  go(a);  // both submit at once
  go(b);

  const auto said_a = line_from_child(a.out);
  const auto said_b = line_from_child(b.out);
  ASSERT_TRUE(said_a && said_b);
  const bool a_runs = *said_a == "started";
  const std::string& loser = a_runs ? *said_b : *said_a;
  EXPECT_NE(*said_a == "started", *said_b == "started") << *said_a << " / " << *said_b;
  // Rewind, fork and delete from the other process find the session busy too.
  EXPECT_EQ(loser, "queued session_busy session_busy session_busy");
  ASSERT_TRUE(wait_until([&] { return chat.holding(); }));
  EXPECT_EQ(chat.bodies().size(), 1u);

  // The running engine dies mid-stream. The other message either went into its turn (it was waiting when
  // that turn took the mailbox) or still waits, and then the next start runs it.
  kill_child(a_runs ? a : b);
  kill_child(a_runs ? b : a);
  chat.push(sse::answer("answered the waiting one"));
  start_here();
  ASSERT_TRUE(assembly);
  const auto bodies = chat.bodies();
  ASSERT_LE(bodies.size(), 2u);
  if (bodies.size() == 2) {
    EXPECT_NE(bodies[1].find(a_runs ? "from b" : "from a"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered the waiting one%'"), 1);
  }
  for (const char* text : {"from a", "from b"})
    EXPECT_EQ(
        count(std::string("SELECT COUNT(*) FROM session_entry WHERE kind = 'user' AND data LIKE '%") + text + "%'"), 1)
        << text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// The other engine's submit has stored its row and not yet taken the lock when this engine starts: the
// start-up delivery runs that row here, and the submit that follows finds its own engine's turn running.
TEST_F(EngineProcessTest, AnEngineStartingBetweenAnotherEnginesStoreAndDeliveryRunsTheStoredMessage) {
  chat.push(Reply_{200, sse::text("thinking"), true});
  {
    state::StateDb db(must(store::open_state_db(home / "data" / "state.db")));
    const std::vector<transcript::MessagePart> parts{mp::Text{"from a"}};
    VANTRO_ASSERT_OK(db.with([&](auto& conn, auto& clock) {
      return store::MailboxStore(conn, clock)
          .enqueue(session_id, "r-from a", codec::write_json(parts), std::nullopt, store::Delivery::queue);
    }));
  }
  const EngineChild b = fork_engine("from b");
  EXPECT_EQ(line_from_child(b.out), "running");
  ASSERT_TRUE(wait_until([&] { return chat.holding(); }));
  ASSERT_EQ(chat.bodies().size(), 1u);
  EXPECT_NE(chat.bodies()[0].find("from a"), std::string::npos);

  // The first engine's delivery, late: the session is busy, so nothing starts there.
  start_here();
  ASSERT_TRUE(assembly);
  EXPECT_EQ(must(assembly->dispatcher->deliver_pending_mailbox(session_id)), std::nullopt);
  EXPECT_EQ(chat.bodies().size(), 1u);

  // The running engine dies; what still waits is taken over by the one that is left.
  kill_child(b);
  chat.push(sse::answer("answered the waiting one"));
  (void)must(assembly->dispatcher->deliver_pending_mailbox(session_id));
  assembly->dispatcher->wait_idle();
  for (const char* text : {"from a", "from b"})
    EXPECT_EQ(
        count(std::string("SELECT COUNT(*) FROM session_entry WHERE kind = 'user' AND data LIKE '%") + text + "%'"), 1)
        << text;
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// A message queued here behind the other engine's turn runs here as soon as that engine is killed, without
// a new submission or start.
TEST_F(EngineProcessTest, AMessageQueuedBehindAKilledEngineIsDeliveredByTheEngineLeft) {
  chat.push(Reply_{200, sse::text("thinking"), true});
  const EngineChild a = fork_engine("from a", false, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_turn_streams(a));
  auto ack = assembly->engine->submit(message("r-from b", "from b"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  ASSERT_FALSE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);

  chat.push(sse::answer("answered b"));
  kill_child(a);
  ASSERT_TRUE(wait_until([&] {
    return count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered b%'") == 1;
  })) << "the waiting message never ran";
  assembly->dispatcher->wait_idle();
  ASSERT_EQ(chat.bodies().size(), 2u);
  EXPECT_NE(chat.bodies()[1].find("from b"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// An engine killed in the middle of its turn leaves that turn without an end: the engine that takes the session
// over, long after its own start, ends it as interrupted, once, before its own turn.
TEST_F(EngineProcessTest, ATurnTakenOverFromAKilledEngineEndsAsInterruptedOnce) {
  chat.push(Reply_{200, sse::text("thinking"), true});
  const EngineChild a = fork_engine("from a", false, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_turn_streams(a));
  kill_child(a);

  chat.push(sse::answer("answered b"));
  auto ack = assembly->engine->submit(message("r-from b", "from b"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  const auto& accepted = std::get<api::submit_ack::Accepted>(*ack);
  ASSERT_TRUE(accepted.started_turn_id);
  assembly->dispatcher->wait_idle();
  auto state = must(assembly->engine->turn_state(must(common::TurnId::from_str(*accepted.started_turn_id))));
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});

  const std::string turn_of_a = "(SELECT turn_id FROM session_entry WHERE kind = 'user' AND data LIKE '%from a%')";
  const std::string ends =
      "SELECT COUNT(*) FROM session_entry WHERE kind = 'event' AND round_id IS NULL"
      " AND json_extract(data, '$.type') = 'turn_end'";
  EXPECT_EQ(count(ends + " AND json_extract(data, '$.status') = 'interrupted' AND turn_id = " + turn_of_a), 1);
  EXPECT_EQ(count(ends + " AND turn_id = " + turn_of_a), 1);
  EXPECT_EQ(count("SELECT (SELECT turn_seq FROM session_entry WHERE kind = 'user' AND data LIKE '%from b%') -"
                  " (SELECT turn_seq FROM session_entry WHERE kind = 'user' AND data LIKE '%from a%')"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered b%'"), 1);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// A taker killed between taking the lock over and storing the end it owed leaves a lock naming its own turn,
// which stored nothing: the next taker still ends the turn that was cut off, and does not send its prompt again.
TEST_F(EngineProcessTest, ATakerKilledBeforeItStoredTheEndLeavesItToTheNext) {
  chat.push(Reply_{200, sse::text("thinking"), true});
  const EngineChild a = fork_engine("from a", false, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_turn_streams(a));
  kill_child(a);
  // The row as a taker leaves it that died right after its takeover, an hour ago.
  ASSERT_EQ(count("UPDATE session_locks SET holder_id = '" + common::HolderId::generate().to_string() +
                  "', turn_id = '" + common::TurnId::generate().to_string() +
                  "', holder_host = NULL, holder_start_ticks = NULL,"
                  " heartbeat_at = datetime(heartbeat_at, '-1 hour') || substr(heartbeat_at, 20) RETURNING 1"),
            1);

  chat.push(sse::answer("answered b"));
  auto ack = assembly->engine->submit(message("r-from b", "from b"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  ASSERT_TRUE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);
  assembly->dispatcher->wait_idle();

  const std::string turn_of_a = "(SELECT turn_id FROM session_entry WHERE kind = 'user' AND data LIKE '%from a%')";
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'event' AND round_id IS NULL"
                  " AND json_extract(data, '$.type') = 'turn_end' AND json_extract(data, '$.status') = 'interrupted'"
                  " AND turn_id = " +
                  turn_of_a),
            1);
  ASSERT_EQ(chat.bodies().size(), 2u);
  // Quoted: the tools' own descriptions say "from a" too.
  ASSERT_NE(chat.bodies()[0].find("\"from a\""), std::string::npos);
  EXPECT_EQ(chat.bodies()[1].find("\"from a\""), std::string::npos);
}

// An engine stopped (SIGSTOP) past the lock's age is taken over like a dead one; once it runs again, the first
// write of its turn (or its next beat) finds the lock gone and stops the turn, which stores nothing more: the
// taker's "interrupted" stays the one end of that turn, and nothing the stopped engine had at hand is stored.
class StoppedHolderTest : public EngineProcessTest {
 protected:
  // Stops `a`, ages its lock past the lock's age, runs a turn here, and lets `a` go on.
  void take_over_while_stopped(const EngineChild& a) {
    ASSERT_TRUE(stop_outside_a_write(a));
    chat.push(sse::answer("answered b"));
    auto ack = assembly->engine->submit(message("r-from b", "from b"));
    ASSERT_TRUE(ack) << ack.error().message.fallback;
    ASSERT_TRUE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);
    assembly->dispatcher->wait_idle();
    last_checkpoint_before_wake = count("SELECT COALESCE(MAX(id), 0) FROM checkpoints");
    ASSERT_EQ(::kill(a.pid, SIGCONT), 0);
  }
  // Stopped in a write, `a` would hold the database's write lock and keep every other engine out: it goes on
  // until it is stopped outside one. Its lock is then aged as if it had stopped for more than the lock's age.
  bool stop_outside_a_write(const EngineChild& a) {
    auto conn = must(store::sqlite::Connection::open(home / "data" / "state.db", store::sqlite::OpenMode::read_write));
    if (!conn.set_busy_timeout(200)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::kill(a.pid, SIGSTOP) != 0) return false;
      auto aged = conn.prepare(
          "UPDATE session_locks SET heartbeat_at = datetime(heartbeat_at, '-1 hour') || substr(heartbeat_at, 20)"
          " RETURNING 1");
      if (aged) {
        auto stepped = aged->step();
        if (stepped) return *stepped;
        if (!stepped.error().is_busy()) return false;
      } else if (!aged.error().is_busy()) {
        return false;
      }
      ::kill(a.pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void expect_only_the_takers_end(const EngineChild& a, const std::string& late_text) {
    EXPECT_EQ(line_from_child(a.out), "ended");
    EXPECT_EQ(reaped(a), 0);
    const std::string turn_of_a = "(SELECT turn_id FROM session_entry WHERE kind = 'user' AND data LIKE '%from a%')";
    const std::string ends =
        "SELECT COUNT(*) FROM session_entry WHERE kind = 'event' AND round_id IS NULL"
        " AND json_extract(data, '$.type') = 'turn_end' AND turn_id = " +
        turn_of_a;
    EXPECT_EQ(count(ends), 1);
    EXPECT_EQ(count(ends + " AND json_extract(data, '$.status') = 'interrupted'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%" + late_text + "%'"), 0);
    // The taker's turn is whole and last.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered b%'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE turn_id = " + turn_of_a +
                    " AND seq > (SELECT MIN(seq) FROM session_entry WHERE data LIKE '%from b%')"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
    EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
  }

  std::int64_t last_checkpoint_before_wake = 0;
};

TEST_F(StoppedHolderTest, AnEngineWokenWhileItsModelStreamsStoresNothingOfItsTurn) {
  chat.push(Reply_{200, sse::text("late answer of a"), true, sse::finish("stop") + sse::usage(10, 2) + sse::done()});
  const EngineChild a = fork_engine("from a", false, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_turn_streams(a));
  ASSERT_NO_FATAL_FAILURE(take_over_while_stopped(a));
  expect_only_the_takers_end(a, "late answer of a");
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_event WHERE turn_id = (SELECT turn_id FROM session_entry"
                  " WHERE kind = 'user' AND data LIKE '%from a%')"),
            0);
}

// Stopped while its command runs: the command ends meanwhile, and its output is not stored once the engine wakes.
TEST_F(StoppedHolderTest, AnEngineWokenWhileItsCommandRunsStoresNotItsResult) {
  chat.push(
      sse::call("call-1", "shell", R"j({"command":"touch running && sleep 1 && echo late result of $((1+1))"})j"));
  const EngineChild a = fork_engine("from a", true, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_command_runs(a));
  ASSERT_NO_FATAL_FAILURE(take_over_while_stopped(a));
  expect_only_the_takers_end(a, "late result of 2");
  EXPECT_EQ(chat.bodies().size(), 2u) << "the stopped engine asked its model again";
}

// Its snapshots after the command and at its turn's end would name a turn the taker already ended, and come after
// the taker's own in the folder's history.
TEST_F(StoppedHolderTest, AnEngineWokenWhileItsCommandRunsStoresNoSnapshotOfItsTurn) {
  chat.push(sse::call("call-1", "shell", R"j({"command":"touch running && sleep 1 && echo late > late.txt"})j"));
  const EngineChild a = fork_engine("from a", true, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_command_runs(a));
  ASSERT_NO_FATAL_FAILURE(take_over_while_stopped(a));
  EXPECT_EQ(line_from_child(a.out), "ended");
  EXPECT_EQ(reaped(a), 0);
  ASSERT_TRUE(fs::exists(root / "late.txt"));
  EXPECT_GT(last_checkpoint_before_wake, 0) << "no snapshot was taken at all";
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints WHERE id > " + std::to_string(last_checkpoint_before_wake)), 0);
}

// Stopped while its foreground sub-agent's command runs: the child's session gets nothing more either, as the
// child writes through its parent's lock.
TEST_F(StoppedHolderTest, AnEngineWokenWhileItsSubAgentsCommandRunsStoresNothingOfTheChild) {
  chat.push(sse::call("a1", "create_agent", R"({"agent":"general","task":"run the command"})"));
  chat.push(
      sse::call("c1", "shell", R"j({"command":"touch running && sleep 1 && echo late child result of $((2+3))"})j"));
  const EngineChild a = fork_engine("from a", true, true);
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_command_runs(a));
  ASSERT_NO_FATAL_FAILURE(take_over_while_stopped(a));
  expect_only_the_takers_end(a, "late child result of 5");
  EXPECT_EQ(chat.bodies().size(), 3u) << "the stopped engine asked its model again";
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE id > (SELECT MIN(id) FROM session_entry"
                  " WHERE data LIKE '%from b%') AND session_id != '" +
                  session_id.to_string() + "'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM checkpoints WHERE id > " + std::to_string(last_checkpoint_before_wake)), 0);
}

// The taker is killed in its own turn while the engine it took over from is still stopped; that one wakes to a
// lock naming the dead taker, and a third engine then takes the session over: each cut-off turn has one end,
// "interrupted", and the woken engine stores nothing.
TEST_F(StoppedHolderTest, AnEngineWokenAfterItsTakerWasKilledStoresNothingBesideTheThird) {
  chat.push(Reply_{200, sse::text("late answer of a"), true, sse::finish("stop") + sse::done()});
  const EngineChild a = fork_engine("from a", false, true);
  const EngineChild b = fork_engine("from b", false, true);
  ASSERT_EQ(line_from_child(b.out), "ready");
  ASSERT_NO_FATAL_FAILURE(start_here_while_its_turn_streams(a));
  ASSERT_TRUE(stop_outside_a_write(a));
  chat.push(Reply_{200, sse::text("late answer of b"), true});
  go(b);
  ASSERT_EQ(line_from_child(b.out), "started");
  ASSERT_TRUE(wait_until([&] { return chat.bodies().size() == 2; }));
  kill_child(b);
  ASSERT_EQ(::kill(a.pid, SIGCONT), 0);

  chat.push(sse::answer("answered c"));
  auto ack = assembly->engine->submit(message("r-from c", "from c"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  ASSERT_TRUE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);
  assembly->dispatcher->wait_idle();
  chat.release();
  EXPECT_EQ(line_from_child(a.out), "ended");
  EXPECT_EQ(reaped(a), 0);

  for (const std::string text : {"from a", "from b"}) {
    const std::string turn = "(SELECT turn_id FROM session_entry WHERE kind = 'user' AND data LIKE '%" + text + "%')";
    const std::string ends =
        "SELECT COUNT(*) FROM session_entry WHERE kind = 'event' AND round_id IS NULL"
        " AND json_extract(data, '$.type') = 'turn_end' AND turn_id = " +
        turn;
    EXPECT_EQ(count(ends), 1) << text;
    EXPECT_EQ(count(ends + " AND json_extract(data, '$.status') = 'interrupted'"), 1) << text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE turn_id = " + turn +
                    " AND seq > (SELECT MIN(seq) FROM session_entry WHERE data LIKE '%from c%')"),
              0)
        << text;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%late answer of%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered c%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// The other engine takes the message queued here into a turn when its own ends, and then shuts down: the
// cancelled turn gives the message back and this engine runs it, once.
TEST_F(EngineProcessTest, AMessageTakenByAnEngineThatShutsDownRunsInTheEngineLeft) {
  chat.push(Reply_{200, sse::text("a's answer"), true, sse::finish("stop") + sse::usage(10, 2) + sse::done()});
  chat.push(Reply_{200, sse::event(R"({"choices":[{"index":0,"delta":{"role":"assistant"}}]})"), true});
  chat.push(sse::answer("answered b"));
  const EngineChild a = fork_engine("from a", false, true, true);
  ASSERT_EQ(line_from_child(a.out), "ready");
  start_here();
  ASSERT_TRUE(assembly);
  go(a);
  ASSERT_EQ(line_from_child(a.out), "started");
  ASSERT_TRUE(wait_until([&] { return chat.holds() == 1; }));
  auto ack = assembly->engine->submit(message("r-from b", "from b"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  ASSERT_FALSE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);

  chat.release();  // a's turn ends and takes the message
  ASSERT_EQ(line_from_child(a.out), "next");
  ASSERT_TRUE(wait_until([&] { return chat.holds() == 2; }));
  go(a);
  EXPECT_EQ(line_from_child(a.out), "down");
  ASSERT_TRUE(wait_until([&] {
    return count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered b%'") == 1;
  })) << "the message taken by the engine that shut down never ran";
  assembly->dispatcher->wait_idle();
  ASSERT_EQ(chat.bodies().size(), 3u);
  EXPECT_NE(chat.bodies()[2].find("from b"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'user' AND data LIKE '%from b%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
}

// An engine that leaves through exit_after once its turn ended keeps every row of the turn, as one that closes
// everything would, and gives its session back: the next engine runs a new turn of it.
TEST_F(EngineProcessTest, AnEngineLeavingThroughExitAfterKeepsItsTurnAndReleasesTheSession) {
  chat.push(sse::answer("answered a"));
  EngineChild a = fork_engine("from a", false, false, false, true);
  ASSERT_EQ(line_from_child(a.out), "started");
  ASSERT_EQ(line_from_child(a.out), "ended");
  EXPECT_EQ(reaped(a), 3);

  start_here();
  ASSERT_TRUE(assembly);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered a%'"), 1);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
  chat.push(sse::answer("answered b"));
  auto ack = assembly->engine->submit(message("r-from b", "from b"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  EXPECT_TRUE(std::get<api::submit_ack::Accepted>(*ack).started_turn_id);
  assembly->dispatcher->wait_idle();
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%answered b%'"), 1);
}

// Leaving through exit_after straight after a command ends takes no record of the command's group along: the
// next start would otherwise find a group that is gone, whose id an unrelated one may have taken since.
TEST_F(EngineProcessTest, AnEngineLeavingThroughExitAfterLeavesNoRecordOfItsEndedCommands) {
  chat.push(sse::call("call-1", "shell", R"({"command":"echo ran"})"));
  chat.push(sse::answer("answered a"));
  EngineChild a = fork_engine("from a", true, false, false, true);
  ASSERT_EQ(line_from_child(a.out), "started");
  ASSERT_EQ(line_from_child(a.out), "ended");
  ASSERT_GE(reaped(a), 0);

  auto conn = must(store::sqlite::Connection::open(home / "data" / "state.db", store::sqlite::OpenMode::read_only));
  auto ran = must(conn.prepare("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%ran%'"));
  ASSERT_TRUE(must(ran.step()));
  EXPECT_GE(must(ran.int64(0)), 1) << "the command should have run";
  auto left = must(conn.prepare("SELECT COUNT(*) FROM process_group"));
  ASSERT_TRUE(must(left.step()));
  EXPECT_EQ(must(left.int64(0)), 0);
}

// The processes the engine started that are held inside a vfork (state D): a supervisor whose command waits
// for its go. An idle spare waits in a read instead.
std::vector<pid_t> held_supervisors(pid_t engine) {
  std::vector<pid_t> held;
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(engine) + "/task", gone)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const std::size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'D') held.push_back(pid);
    }
  }
  return held;
}

// Whether the process has ended (a zombie not yet reaped, or gone).
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// A shell call's command is readied while its start is stored, and another process holds the store's write
// lock meanwhile: whether the engine is killed while it waits or the lock outlasts the wait, the command never
// runs, and nothing of it is left running.
TEST_F(EngineProcessTest, ACommandWhoseStartWaitsOnALockedStoreRunsOnlyOnceItIsStored) {
  // The kill last: its turn is then left to the start here.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed);
    const fs::path marker = root / "ran";
    const std::string args = R"({"command":"touch )" + marker.string() + R"("})";
    chat.push(Reply_{200, sse::tool_call(0, "call-1", "shell", args), true,
                     sse::finish("tool_calls") + sse::usage(100, 10) + sse::done()});
    const int holds = chat.holds();
    EngineChild child = fork_engine(killed ? "kill me" : "lock me", true);
    ASSERT_EQ(line_from_child(child.out), "started");
    ASSERT_TRUE(wait_until([&] { return chat.holds() > holds; }));
    auto locker =
        must(store::sqlite::Connection::open(home / "data" / "state.db", store::sqlite::OpenMode::read_write));
    VANTRO_ASSERT_OK(locker.set_busy_timeout(5000));
    VANTRO_ASSERT_OK(locker.execute_batch("BEGIN IMMEDIATE"));
    chat.release();
    std::vector<pid_t> held;
    // On a loaded machine the store's wait can run out before the command is readied: then nothing is held, the
    // engine ends the turn, and nothing may have run either.
    ASSERT_TRUE(wait_until([&] { return !(held = held_supervisors(child.pid)).empty() || has_ended(child.pid); }));
    const int supervisor = held.empty() ? -1 : vantro::testing::pidfd_of(std::to_string(held.front()));
    if (killed) {
      kill_child(child);
    } else if (supervisor >= 0) {
      // Its start could not be stored within the wait: it lets the readied command go unrun.
      EXPECT_TRUE(vantro::testing::process_ends(supervisor));
    }
    VANTRO_ASSERT_OK(locker.execute_batch("ROLLBACK"));
    if (supervisor >= 0) {
      EXPECT_TRUE(vantro::testing::process_ends(supervisor));
      ::close(supervisor);
    }
    if (!killed) {
      EXPECT_EQ(line_from_child(child.out), "ended");
      EXPECT_EQ(reaped(child), 0);
    }
    EXPECT_FALSE(fs::exists(marker));
  }
  start_here();
  ASSERT_TRUE(assembly);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM process_group"), 0);
  EXPECT_FALSE(fs::exists(root / "ran"));
}

enum class TurnKillPoint { mid_stream, mid_tool, mid_question, output_stored, output_recorded };

// Every object an entry names is in the store, whole.
void expect_named_objects_stored(const EngineAssembly& assembly) {
  std::vector<std::string> ids;
  VANTRO_ASSERT_OK(assembly.db->with([&](auto& conn, auto&) -> store::sqlite::Result<void> {
    auto stmt = conn.prepare("SELECT object_id FROM entry_object");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto stepped = stmt->step();
      if (!stepped) return std::unexpected(stepped.error());
      if (!*stepped) return {};
      ids.emplace_back(must(stmt->text(0)));
    }
  }));
  for (const std::string& text : ids) {
    const auto id = must(objects::ObjectId::from_str(text));
    auto bytes = assembly.objects->read(id);
    EXPECT_TRUE(bytes) << text << " is named but not stored";
  }
}

class KilledMidTurnTest : public EngineProcessTest, public ::testing::WithParamInterface<TurnKillPoint> {};

TEST_P(KilledMidTurnTest, TheNextStartRecoversTheSessionAndItTakesANewTurn) {
  const fs::path pid_file = home / "tool.pid";
  EngineChild child;
  switch (GetParam()) {
    case TurnKillPoint::mid_stream:
      chat.push(Reply_{200, sse::text("half an answer"), true});
      child = fork_engine("keep me");
      ASSERT_EQ(line_from_child(child.out), "started");
      ASSERT_TRUE(wait_until([&] { return chat.holding(); }));
      break;
    case TurnKillPoint::mid_tool: {
      // The command says where it is, then runs until something ends it.
      const std::string command = "printf %s $$ > " + pid_file.string() + ".tmp && mv " + pid_file.string() + ".tmp " +
                                  pid_file.string() + " && exec sleep 600";
      chat.push(sse::call("call-1", "shell", R"({"command":")" + sse::escape(command) + R"("})"));
      child = fork_engine("keep me", true);
      ASSERT_EQ(line_from_child(child.out), "started");
      ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
      break;
    }
    case TurnKillPoint::mid_question:
      chat.push(sse::call("call-1", "shell", R"({"command":"echo asked"})"));
      child = fork_engine("keep me");
      ASSERT_EQ(line_from_child(child.out), "started");
      ASSERT_EQ(line_from_child(child.out), "asking");
      break;
    case TurnKillPoint::output_stored:
    case TurnKillPoint::output_recorded: {
      // Output new to the store; killed while a hook runs after the call (its output stored, its entry
      // not yet written), or while the next request streams (the entry naming the output written).
      if (GetParam() == TurnKillPoint::output_stored) {
        std::ofstream(home / "config" / "hooks.yaml")
            << "hooks:\n  tool.execute.after:\n    - run: {command: 'printf %s $$ > " << pid_file.string()
            << ".tmp && mv " << pid_file.string() << ".tmp " << pid_file.string() << " && exec sleep 30'}\n";
      }
      chat.push(sse::call("call-1", "shell", R"({"command":"printf 'output of %s' $$"})"));
      if (GetParam() == TurnKillPoint::output_recorded) chat.push(Reply_{200, sse::text("after the call"), true});
      child = fork_engine("keep me", true);
      ASSERT_EQ(line_from_child(child.out), "started");
      if (GetParam() == TurnKillPoint::output_stored) {
        ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
      } else {
        ASSERT_TRUE(wait_until([&] { return chat.holding() && chat.bodies().size() == 2; }));
      }
      break;
    }
  }
  int tool = -1;
  if (GetParam() == TurnKillPoint::mid_tool) {
    std::string pid;
    std::ifstream(pid_file) >> pid;
    tool = vantro::testing::pidfd_of(pid);
    ASSERT_GE(tool, 0);
  }
  kill_child(child);
  if (GetParam() == TurnKillPoint::output_stored) {
    // A hook's command outlives the engine; it is ended here.
    std::string pid;
    std::ifstream(pid_file) >> pid;
    if (const int hook = vantro::testing::pidfd_of(pid); hook >= 0) {
      ::syscall(SYS_pidfd_send_signal, hook, SIGKILL, nullptr, 0);
      ::close(hook);
    }
  }

  start_here();
  ASSERT_TRUE(assembly);
  EXPECT_FALSE(must(assembly->db->session_lock_get(session_id)));
  if (tool >= 0) {
    EXPECT_TRUE(vantro::testing::process_ends(tool)) << "the killed engine's command is still running";
    ::close(tool);
  }
  if (GetParam() == TurnKillPoint::mid_question) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE kind = 'interaction_response'"), 1);
  }
  expect_named_objects_stored(*assembly);
  if (GetParam() == TurnKillPoint::output_stored) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM entry_object"), 0);
  }
  if (GetParam() == TurnKillPoint::output_recorded) {
    EXPECT_GE(count("SELECT COUNT(*) FROM entry_object"), 1);
  }
  fs::remove(home / "config" / "hooks.yaml");

  chat.push(sse::answer("back again"));
  auto ack = assembly->engine->submit(message("r-next", "are you there"));
  ASSERT_TRUE(ack) << ack.error().message.fallback;
  const auto& accepted = std::get<api::submit_ack::Accepted>(*ack);
  ASSERT_TRUE(accepted.started_turn_id);
  assembly->dispatcher->wait_idle();
  auto state = must(assembly->engine->turn_state(must(common::TurnId::from_str(*accepted.started_turn_id))));
  EXPECT_EQ(state.status, agent::TurnStatus{agent::turn_status::Completed{}});
  // The message of the killed turn is part of what the model sees next once the turn stored an answer of
  // the model; killed before any, it went unanswered and is not folded into the next message.
  const auto bodies = chat.bodies();
  EXPECT_EQ(bodies.back().find("keep me") != std::string::npos, GetParam() != TurnKillPoint::mid_stream)
      << bodies.back();
  EXPECT_NE(bodies.back().find("are you there"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_entry WHERE data LIKE '%back again%'"), 1);
  EXPECT_EQ(count(R"(SELECT COUNT(*) FROM session_entry WHERE data = '{"type":"turn_end","status":"interrupted"}')"),
            1);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledMidTurnTest,
                         ::testing::Values(TurnKillPoint::mid_stream, TurnKillPoint::mid_tool,
                                           TurnKillPoint::mid_question, TurnKillPoint::output_stored,
                                           TurnKillPoint::output_recorded),
                         [](const ::testing::TestParamInfo<TurnKillPoint>& point) {
                           switch (point.param) {
                             case TurnKillPoint::mid_stream: return std::string("MidStream");
                             case TurnKillPoint::mid_tool: return std::string("MidTool");
                             case TurnKillPoint::mid_question: return std::string("MidQuestion");
                             case TurnKillPoint::output_stored: return std::string("OutputStored");
                             case TurnKillPoint::output_recorded: return std::string("OutputRecorded");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace vantro::engine
