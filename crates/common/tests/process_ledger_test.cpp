// Ending what a crashed run left of a recorded process group, with real processes: only when the program
// that recorded it is gone, and never when the group's id now names another process.
#include "vantro/common/process_ledger.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "vantro/common/child_process.hpp"
#include "vantro/common/process_tree.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::common {
namespace {

using vantro::testing::pidfd_of;
using vantro::testing::process_ends;

// True when the process behind the pidfd is still running.
bool runs(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST(ProcessLedger, LeftoverGroupsEndOnlyWhenTheyAreTheRecordedOnes) {
  struct Case {
    std::string_view name;
    // The recorded program is this test, or one that started at another time (gone).
    bool owner_gone;
    // The recorded leader started at another time than the running one: its id was recycled.
    bool leader_recycled;
    // The leader is reaped first; its other member holds the group id.
    bool leader_gone;
    LeftoverGroup result;
  };
  const std::initializer_list<Case> cases{
      {"its program runs", false, false, false, LeftoverGroup::OwnerRunning},
      {"program gone", true, false, false, LeftoverGroup::Ended},
      {"program gone, leader reaped", true, false, true, LeftoverGroup::Ended},
      {"id recycled", true, true, false, LeftoverGroup::Gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A member that left the group and one that stayed.
    auto child = ChildProcess::spawn(
        SpawnOptions{.program = "/bin/sh",
                     .args = {"-c", c.leader_gone ? "sleep 1000 & echo $!"
                                                  : "setsid sleep 1000 & echo $!; sleep 1000 & echo $!; wait"}});
    VANTRO_ASSERT_OK(child);
    std::string printed;
    const std::size_t lines = c.leader_gone ? 1 : 2;
    std::stop_source stop;
    auto pumped = child->pump({.stop = stop.get_token()}, [&](Stream, std::string_view bytes) {
      printed += bytes;
      if (static_cast<std::size_t>(std::ranges::count(printed, '\n')) == lines) stop.request_stop();
    });
    VANTRO_ASSERT_OK(pumped);
    std::vector<int> pidfds{static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0))};
    for (std::size_t start = 0, lf; (lf = printed.find('\n', start)) != std::string::npos; start = lf + 1) {
      pidfds.push_back(pidfd_of(printed.substr(start, lf - start)));
    }
    ASSERT_EQ(pidfds.size(), lines + 1);
    auto mark = mark_own_group(child->pid());
    ASSERT_TRUE(mark);
    if (c.owner_gone) ++mark->owner_start_ticks;
    if (c.leader_recycled) --mark->start_ticks;
    if (c.leader_gone) {
      VANTRO_ASSERT_OK(child->wait());
      pidfds.erase(pidfds.begin());
    }

    EXPECT_EQ(end_leftover_group(*mark), c.result);
    for (int pidfd : pidfds) {
      ASSERT_GE(pidfd, 0);
      if (c.result == LeftoverGroup::Ended) {
        EXPECT_TRUE(process_ends(pidfd));
      } else {
        EXPECT_TRUE(runs(pidfd));
      }
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      ::close(pidfd);
    }
  }
}

}  // namespace
}  // namespace vantro::common
