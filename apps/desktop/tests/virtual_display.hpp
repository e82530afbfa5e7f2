#pragma once
// A private X server for a test that shows windows.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vantro/common/child_process.hpp"
#include "vantro/testing/scoped_env.hpp"

namespace vantro::desktop {

// A private X server for the test, or the display the environment already has.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (std::getenv("DISPLAY") != nullptr) {
      ready_ = true;
      return;
    }
    common::SpawnOptions options;
    options.program = "Xvfb";
    options.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    auto child = common::ChildProcess::spawn(options);
    if (!child) return;
    server_.emplace(std::move(*child));
    std::string number;
    pollfd fd{server_->stdout_fd(), POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
      char buffer[32];
      const auto n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    if (number.empty() || number.back() != '\n') return;
    number.pop_back();
    display_.emplace("DISPLAY", ":" + number);
    ready_ = true;
  }
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  std::optional<common::ChildProcess> server_;
  std::optional<testing::ScopedEnv> display_;
};

}  // namespace vantro::desktop
