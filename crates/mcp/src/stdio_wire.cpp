#include "stdio_wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "vantro/common/unique_fd.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::mcp::detail {

namespace {

// One message is one line; a server that never ends its line must not take all memory.
constexpr std::size_t kMessageLimit = 32 * 1024 * 1024;

// Writes everything; a reader that went away gives EPIPE instead of killing this process, and a
// reader that stopped reading cannot hold the writer past the wire's close (`wake` becomes readable).
bool write_all(int fd, std::string_view bytes, int wake) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        ok = false;
        break;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        ok = false;
        break;
      }
      continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    const timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

class StdioWire final : public Wire {
 public:
  StdioWire(common::ChildProcess child, std::shared_ptr<RpcSession> session, std::shared_ptr<StderrTail> tail,
            std::string server_id)
      : child_(std::move(child)),
        session_(std::move(session)),
        tail_(std::move(tail)),
        server_id_(std::move(server_id)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        stderr_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    in_ = child_.take_stdin();
    const int flags = ::fcntl(in_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in_.get(), F_SETFL, flags | O_NONBLOCK);
    out_ = child_.take_stdout();
    err_ = child_.take_stderr();
    reader_ = std::thread([this] { read_messages(); });
    stderr_reader_ = std::thread([this] { read_stderr(); });
  }
  ~StdioWire() override { close(); }

  std::expected<void, std::string> send(std::string message, std::optional<std::int64_t>) override {
    message.push_back('\n');
    std::lock_guard lock(write_mutex_);
    if (in_.get() < 0) return std::unexpected(std::string("the server's input is closed"));
    if (!write_all(in_.get(), message, wake_.get())) return std::unexpected(std::string("the server closed its input"));
    return {};
  }

  void close() override {
    // The wake comes first: a send stuck on a server that stopped reading holds the write lock.
    const std::uint64_t one = 1;
    closing_ = true;
    (void)!::write(wake_.get(), &one, sizeof one);
    {
      std::lock_guard lock(write_mutex_);
      if (closed_) return;
      closed_ = true;
      in_.reset();
    }
    if (reader_.joinable()) reader_.join();
    // Killing the group ends whatever still holds the stderr pipe.
    (void)child_.terminate(std::chrono::milliseconds(200));
    (void)!::write(stderr_wake_.get(), &one, sizeof one);
    if (stderr_reader_.joinable()) stderr_reader_.join();
    session_->end("the connection was closed");
  }

 private:
  // Waits until the fd is readable; false once the wire is closing.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) != 0) return false;
      return true;
    }
  }

  // Reads into `buffer`; false at the end of the stream, on an error or when closing.
  bool read_some(int fd, std::string& buffer) {
    for (;;) {
      if (!wait_readable(fd)) return false;
      char chunk[8192];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  void read_messages() {
    std::string buffer;
    std::size_t scanned = 0;  // the bytes before this hold no line end: a long message is searched once
    while (read_some(out_.get(), buffer)) {
      std::size_t start = 0;
      for (std::size_t end; (end = buffer.find('\n', scanned)) != std::string::npos; scanned = start) {
        std::string_view line(buffer.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) session_->deliver(line);
        start = end + 1;
      }
      buffer.erase(0, start);
      scanned = buffer.size();
      if (buffer.size() > kMessageLimit) {
        if (!closing_) session_->end("the server sent a message larger than 32 MiB");
        return;
      }
    }
    if (!closing_) session_->end(ended_text());
  }

  std::string ended_text() {
    // The output ends a moment before the process does; give it that moment to report how it ended.
    for (int i = 0; i < 40 && !child_.exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!child_.exited()) return "the server closed its output";
    auto status = child_.wait();
    return "the server process ended (" + (status ? status->describe() : status.error().message()) + ")";
  }

  // Undecodable bytes become U+FFFD in the tail; the pipe is always drained to its end, so a chatty
  // server never blocks on a full stderr pipe.
  void read_stderr() {
    std::string buffer;
    const auto take_line = [&](std::string_view line) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      tail_->push(line);
      telemetry::log(telemetry::Level::debug, "vantro::mcp", std::string(line), {{"server", server_id_}});
    };
    // A grandchild that left the process group may hold the pipe open for ever: once the wire is
    // closed, take what is buffered and stop.
    for (int after_close = 0; after_close < 16;) {
      pollfd fds[2] = {{err_.get(), POLLIN, 0}, {stderr_wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if ((fds[1].revents & POLLIN) != 0) {
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) break;
        ++after_close;
      }
      char chunk[8192];
      const ssize_t n = ::read(err_.get(), chunk, sizeof chunk);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        take_line(std::string_view(buffer.data(), end));
        buffer.erase(0, end + 1);
      }
      // A line without end is kept bounded; its start is what the tail shows anyway.
      if (buffer.size() > 64 * 1024) buffer.resize(64 * 1024);
    }
    if (!buffer.empty()) take_line(buffer);
  }

  common::ChildProcess child_;
  std::shared_ptr<RpcSession> session_;
  std::shared_ptr<StderrTail> tail_;
  std::string server_id_;
  common::UniqueFd wake_;
  common::UniqueFd stderr_wake_;
  common::UniqueFd in_;
  common::UniqueFd out_;
  common::UniqueFd err_;
  std::mutex write_mutex_;
  bool closed_ = false;
  std::atomic<bool> closing_ = false;
  std::thread reader_;
  std::thread stderr_reader_;
};

}  // namespace

std::shared_ptr<Wire> make_stdio_wire(common::ChildProcess child, std::shared_ptr<RpcSession> session,
                                      std::shared_ptr<StderrTail> tail, std::string server_id) {
  return std::make_shared<StdioWire>(std::move(child), std::move(session), std::move(tail), std::move(server_id));
}

}  // namespace vantro::mcp::detail
