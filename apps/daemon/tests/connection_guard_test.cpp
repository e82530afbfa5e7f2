// The strangers' share of the workers: a newcomer past it shuts the oldest stranger whose request is still
// coming in, never one whose request has been read whole (its reply may carry a spent secret's token) and
// never a paired device's.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "src/connection_guard.hpp"

namespace vantro::daemon::test {
namespace {

// One served connection: a worker thread that enters it, takes `steps`, and stays until the end.
class Served {
 public:
  Served(ConnectionGuard& guard, const std::function<void(ConnectionGuard&)>& steps) {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_);
    thread_ = std::thread([this, &guard, steps] {
      guard.enter(ends_[0]);
      steps(guard);
      ready_.count_down();
      done_.wait();
      guard.leave();
    });
    ready_.wait();
  }
  ~Served() {
    done_.count_down();
    thread_.join();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // The guard shut it down: its client end reads the end of the stream.
  bool shut() const {
    char byte = 0;
    return ::recv(ends_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int ends_[2] = {-1, -1};
  std::latch ready_{1};
  std::latch done_{1};
  std::thread thread_;
};

TEST(ConnectionGuardTest, ANewcomerShutsOnlyAStrangerWhoseRequestIsStillComingIn) {
  const struct {
    const char* name;
    std::function<void(ConnectionGuard&)> steps;
    bool shut;
  } cases[] = {
      {"head in, body coming", [](ConnectionGuard& g) { g.head_done(false); }, true},
      {"request read whole", [](ConnectionGuard& g) { g.head_done(false), g.request_read(); }, false},
      {"paired device", [](ConnectionGuard& g) { g.head_done(true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionGuard guard(std::chrono::minutes(1), 1);
    Served first(guard, c.steps);
    Served newcomer(guard, [](ConnectionGuard&) {});
    EXPECT_EQ(first.shut(), c.shut);
    EXPECT_FALSE(newcomer.shut());
  }
}

// A stranger's connection closes after its reply, a device's stays for its next request.
TEST(ConnectionGuardTest, OnlyADevicesConnectionOutlivesItsReply) {
  for (const bool proven : {false, true}) {
    SCOPED_TRACE(proven);
    ConnectionGuard guard(std::chrono::minutes(1), 4);
    Served served(guard, [proven](ConnectionGuard& g) {
      g.head_done(proven);
      g.request_read();
      g.reply_done();
    });
    EXPECT_EQ(served.shut(), !proven);
  }
}

}  // namespace
}  // namespace vantro::daemon::test
