// Reading a child's pipes without deadlock, and the one-shot run built on it.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "supervisor.hpp"
#include "vantro/common/child_process.hpp"

namespace vantro::common {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Wakes a poll when the stop token fires; inert for a token that can never stop.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_.valid()) callback_.emplace(stop, Signal{fd_.get()});
  }
  int fd() const { return fd_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
  };
  UniqueFd fd_;
  std::optional<std::stop_callback<Signal>> callback_;
};

int poll_timeout(const std::optional<SteadyClock::time_point>& deadline, bool tick) {
  int ms = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  }
  // Without a pidfd an exit gives no event to wait on.
  if (tick && (ms < 0 || ms > 10)) ms = 10;
  return ms;
}

// Takes what a pipe holds now, up to the most a pipe can hold (a writer still going is not followed),
// then closes it.
void drain_and_close(UniqueFd& pipe, Stream stream, std::string& buffer, const ChunkFn& on_chunk) {
  constexpr std::size_t kMostBuffered = std::size_t{1} << 20;
  for (std::size_t taken = 0; pipe.valid() && taken < kMostBuffered;) {
    const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    on_chunk(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    taken += static_cast<std::size_t>(got);
  }
  pipe.reset();
}

}  // namespace

// The signal is blocked for the write and a SIGPIPE it raised is taken back before unblocking.
ssize_t write_no_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_set;
  sigset_t old_set;
  ::sigemptyset(&pipe_set);
  ::sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    ::sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

std::expected<PumpEnd, ProcessError> ChildProcess::pump(const PumpOptions& options, const ChunkFn& on_chunk) {
  StopWake wake(options.stop);
  std::string buffer(std::max<std::size_t>(options.chunk_bytes, 1), '\0');
  for (;;) {
    if (options.stop.stop_requested()) return PumpEnd::Stopped;
    if (options.deadline && SteadyClock::now() >= *options.deadline) return PumpEnd::Deadline;
    const bool pipes_done = !out_.valid() && !err_.valid();
    if (pipes_done && stdin_pending_.empty()) in_.reset();
    if (pipes_done && (!options.wait_for_exit || exited())) return PumpEnd::Done;
    // A child that exited while something it started still holds the pipes: what it wrote is taken,
    // and the run ends with it rather than with the stray.
    if (!pipes_done && options.wait_for_exit && exited()) {
      drain_and_close(out_, Stream::Stdout, buffer, on_chunk);
      drain_and_close(err_, Stream::Stderr, buffer, on_chunk);
      continue;
    }

    std::array<pollfd, 6> fds{};
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    };
    add(out_.get(), POLLIN);
    add(err_.get(), POLLIN);
    if (!stdin_pending_.empty()) add(in_.get(), POLLOUT);
    add(wake.fd(), POLLIN);
    // A contained command's supervisor tells of its end before its own end would.
    if (options.wait_for_exit) add(report_.get(), POLLIN);
    if (options.wait_for_exit) add(pidfd_.get(), POLLIN);
    const bool tick = options.wait_for_exit && !pidfd_.valid();
    if (::poll(fds.data(), n, poll_timeout(options.deadline, tick)) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ProcessError{"poll", program_.string(), {errno, std::generic_category()}});
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == out_.get() || fd == err_.get()) {
        UniqueFd& pipe = fd == out_.get() ? out_ : err_;
        const Stream stream = fd == out_.get() ? Stream::Stdout : Stream::Stderr;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
          on_chunk(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          pipe.reset();
        }
      } else if (fd == report_.get()) {
        take_report();
      } else if (fd == in_.get()) {
        const ssize_t put = write_no_sigpipe(fd, stdin_pending_);
        if (put > 0) stdin_pending_.erase(0, static_cast<std::size_t>(put));
        // A child that stopped reading has its stdin closed; the rest is dropped.
        if (put < 0 && errno != EAGAIN && errno != EINTR) stdin_pending_.clear();
        if (stdin_pending_.empty()) in_.reset();
      }
    }
  }
}

std::expected<RunResult, ProcessError> run_process(const SpawnOptions& options, const RunOptions& run) {
  std::optional<SteadyClock::time_point> deadline;
  if (run.timeout) deadline = SteadyClock::now() + *run.timeout;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(std::move(child.error()));

  RunResult result;
  auto keep = [&](Stream stream, std::string_view bytes) {
    Capture& capture = stream == Stream::Stdout ? result.out : result.err;
    capture.total += bytes.size();
    if (capture.bytes.size() < run.capture_limit) {
      capture.bytes.append(bytes.substr(0, run.capture_limit - capture.bytes.size()));
    }
  };
  auto end = child->pump(PumpOptions{deadline, run.stop, 8192, true}, keep);
  if (!end) return std::unexpected(std::move(end.error()));
  std::expected<ExitStatus, ProcessError> status;
  switch (*end) {
    case PumpEnd::Done: status = child->wait(); break;
    case PumpEnd::Deadline:
      result.end = RunEnd::TimedOut;
      status = child->terminate(run.grace);
      break;
    case PumpEnd::Stopped:
      result.end = RunEnd::Cancelled;
      status = child->terminate(run.grace);
      break;
  }
  if (!status) return std::unexpected(std::move(status.error()));
  result.status = *status;
  return result;
}

}  // namespace vantro::common
