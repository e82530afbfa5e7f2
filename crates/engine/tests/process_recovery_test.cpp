// Start-up recovery of the process groups a previous run left: a forked helper stands in for the engine,
// runs a command through the state ledger, and is killed with SIGKILL together with the command's
// supervisor; the next start ends what is left and drops the record, but leaves a live owner's alone.
// And the ledger's writer: what reaches the database of records erased early, and of many threads at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "vantro/common/child_process.hpp"
#include "vantro/common/process_tree.hpp"
#include "vantro/engine/startup_recovery.hpp"
#include "vantro/state/process_ledger.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

using state::test_support::open_db;
using vantro::testing::pidfd_of;
using vantro::testing::process_ends;

class ProcessRecoveryTest : public state::test_support::DbTest {
 protected:
  std::int64_t rows() const { return count("SELECT COUNT(*) FROM process_group"); }
};

// Runs a contained command recorded in the database of `dir`, writes "<supervisor> <member>\n" to `out`
// and waits to be killed. Runs in a forked process: it opens its own connection.
[[noreturn]] void engine_stand_in(const std::filesystem::path& dir, int out) {
  state::StateDb db = open_db(dir, common::system_clock());
  common::SpawnOptions options{.program = "/bin/sh", .args = {"-c", "sleep 1000 & echo $!; wait"}};
  options.contain = true;
  auto ledger = state::process_ledger(db);
  options.ledger = ledger;
  auto child = common::ChildProcess::spawn(options);
  if (!child) ::_exit(1);
  // The kill comes once the row is in the log, as a kill a moment after the writer's commit would.
  ledger->flush();
  std::string member;
  std::stop_source stop;
  auto pumped = child->pump({.stop = stop.get_token()}, [&](common::Stream, std::string_view bytes) {
    member += bytes;
    if (member.ends_with('\n')) stop.request_stop();
  });
  if (!pumped) ::_exit(1);
  const std::string line = std::to_string(child->pid()) + " " + member;
  if (common::write_all(out, line)) ::_exit(1);
  for (;;) ::pause();
}

TEST_F(ProcessRecoveryTest, LeftoverGroupsEndAndTheirRecordsGo) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t engine = ::fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) engine_stand_in(dir.path(), fds[1]);
  ::close(fds[1]);
  std::string line;
  char buffer[128];
  for (ssize_t got; !line.ends_with('\n') && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  const int supervisor = pidfd_of(line);
  const int member = pidfd_of(line.substr(line.find(' ') + 1));
  ASSERT_GE(supervisor, 0);
  ASSERT_GE(member, 0);
  EXPECT_EQ(rows(), 1);

  // Both killed, the supervisor first, so that it cannot end the command's group itself.
  ::syscall(SYS_pidfd_send_signal, supervisor, SIGKILL, nullptr, 0);
  ASSERT_TRUE(process_ends(supervisor));
  ::kill(engine, SIGKILL);
  ::waitpid(engine, nullptr, 0);
  pollfd still{member, POLLIN, 0};
  EXPECT_EQ(::poll(&still, 1, 0), 0) << "the command's group should have outlived both";

  // A group of a program that still runs: this test's own, with a real member.
  auto mine = common::ChildProcess::spawn(
      common::SpawnOptions{.program = "/bin/sh", .args = {"-c", "read _"}, .stdin_pipe = true});
  VANTRO_ASSERT_OK(mine);
  auto mark = common::mark_own_group(mine->pid());
  ASSERT_TRUE(mark);
  VANTRO_ASSERT_OK(db.process_group_record(*mark));

  auto ended = recover_leftover_processes(db);
  VANTRO_ASSERT_OK(ended);
  EXPECT_EQ(*ended, 1u);
  EXPECT_TRUE(process_ends(member));
  EXPECT_FALSE(mine->exited());
  auto left = db.process_groups();
  VANTRO_ASSERT_OK(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().mark, *mark);
  ::syscall(SYS_pidfd_send_signal, member, SIGKILL, nullptr, 0);
  ::close(member);
  ::close(supervisor);
}

// A group no process can lead: above the kernel's largest pid.
common::ProcessGroupMark fake_mark(int n) {
  return {.group = 5'000'000 + n, .start_ticks = 7, .owner = ::getpid(), .owner_start_ticks = 9};
}

class LedgerWriterTest : public ProcessRecoveryTest {
 protected:
  // Counts every row ever inserted through the handle's connection, the ones removed since included.
  void count_inserts() {
    sql("CREATE TEMP TABLE inserted(id INTEGER);"
        "CREATE TEMP TRIGGER count_inserts AFTER INSERT ON main.process_group"
        " BEGIN INSERT INTO inserted VALUES (new.id); END;");
  }
  std::int64_t inserts() const { return count("SELECT COUNT(*) FROM inserted"); }
};

TEST_F(LedgerWriterTest, WhatReachesTheDatabaseDependsOnWhenTheEraseCame) {
  struct Case {
    const char* name;
    bool written_first;  // the writer ran before the erase
    bool erased;
    std::int64_t inserts;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"erased before its write", false, true, 0, 0},
      {"erased after its write", true, true, 1, 0},
      {"never erased", true, false, 1, 1},
      {"never erased, written late", false, false, 1, 1},
  };
  count_inserts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM inserted; DELETE FROM process_group;");
    auto ledger = state::process_ledger(db);
    ledger->hold(!c.written_first);
    auto key = ledger->record(fake_mark(1));
    ASSERT_TRUE(key);
    if (c.written_first) ledger->flush();
    if (c.erased) ledger->erase(*key);
    ledger->hold(false);
    ledger->flush();
    EXPECT_EQ(inserts(), c.inserts);
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(LedgerWriterTest, AnOrderlyEndWritesTheQueuedErases) {
  auto ledger = state::process_ledger(db);
  auto key = ledger->record(fake_mark(1));
  ledger->flush();
  ASSERT_EQ(rows(), 1);
  ledger->erase(*key);
  ledger.reset();
  EXPECT_EQ(rows(), 0);
}

TEST_F(LedgerWriterTest, ManyThreadsRecordingAndErasingLeaveNoRows) {
  auto ledger = state::process_ledger(db);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&ledger, t] {
      std::vector<std::int64_t> open;
      for (int i = 0; i < 200; ++i) {
        auto key = ledger->record(fake_mark(t * 1000 + i));
        ASSERT_TRUE(key);
        open.push_back(*key);
        // Some erased at once, some after their write, some a few records later.
        if (i % 7 == 0) ledger->flush();
        if (i % 3 != 0 || open.size() > 4) {
          ledger->erase(open.front());
          open.erase(open.begin());
        }
      }
      for (const std::int64_t key : open) ledger->erase(key);
    });
  }
  threads.clear();
  ledger->flush();
  EXPECT_EQ(rows(), 0);
}

TEST_F(LedgerWriterTest, AFailedWriteIsLoggedAndTheCommandRuns) {
  sql("DROP TABLE process_group");
  vantro::testing::LogCapture log;
  auto ledger = state::process_ledger(db);
  auto key = ledger->record(fake_mark(1));
  ASSERT_TRUE(key);
  ledger->flush();
  ledger->erase(*key);
  ledger->flush();
  EXPECT_EQ(log.containing("cannot record a command's process group").size(), 1u);
}

}  // namespace
}  // namespace vantro::engine
