// Start-up recovery of the process groups a previous run left: a forked helper stands in for the engine,
// runs a command through the state ledger, and is killed with SIGKILL together with the command's
// supervisor; the next start ends what is left and drops the record, but leaves a live owner's alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vantro/common/child_process.hpp"
#include "vantro/common/process_tree.hpp"
#include "vantro/engine/startup_recovery.hpp"
#include "vantro/state/process_ledger.hpp"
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
  options.ledger = state::process_ledger(db);
  auto child = common::ChildProcess::spawn(options);
  if (!child) ::_exit(1);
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

}  // namespace
}  // namespace vantro::engine
