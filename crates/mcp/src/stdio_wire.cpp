#include "stdio_wire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "vantro/common/unique_fd.hpp"
#include "vantro/telemetry/logging.hpp"
#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

// One non-blocking write with SIGPIPE held back for this thread: a reader that went away gives EPIPE
// instead of killing this process. The bytes written, 0 when the pipe is full, -1 on a failure.
ssize_t write_now(int fd, std::string_view bytes) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = 0;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) n = 0;
  if (n < 0 && errno == EPIPE) {
    const timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return n;
}

// Writes everything; a reader that stopped reading holds only the calling (writer) thread, until the
// wire's close (`wake` becomes readable).
bool write_all(int fd, std::string_view bytes, int wake) {
  while (!bytes.empty()) {
    const ssize_t n = write_now(fd, bytes);
    if (n < 0) return false;
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if ((fds[1].revents & POLLIN) != 0) return false;
  }
  return true;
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
    writer_ = std::thread([this] { write_messages(); });
    stderr_reader_ = std::thread([this] { read_stderr(); });
  }
  ~StdioWire() override { close(); }

  // Writes what the pipe takes at once and leaves the rest to the writer thread: a caller never waits
  // for the server to read, so its own time-out and cancellation still hold when the server stops.
  std::expected<void, std::string> send(std::string message, std::optional<std::int64_t> request_id) override {
    message.push_back('\n');
    std::lock_guard lock(queue_mutex_);
    if (closing_) return std::unexpected(std::string("the server's input is closed"));
    if (input_failed_) return std::unexpected(std::string("the server closed its input"));
    if (queue_.empty() && !writer_busy_) {
      const ssize_t n = write_now(in_.get(), message);
      if (n < 0) {
        input_failed_ = true;
        return std::unexpected(std::string("the server closed its input"));
      }
      if (static_cast<std::size_t>(n) == message.size()) return {};
      message.erase(0, static_cast<std::size_t>(n));
    }
    if (queued_bytes_ + message.size() > kMaxQueuedBytes) {
      return std::unexpected(std::string("the server stopped reading its input"));
    }
    queued_bytes_ += message.size();
    queue_.push_back({std::move(message), request_id});
    queue_changed_.notify_one();
    return {};
  }

  bool unsent(std::int64_t request_id) const override {
    std::lock_guard lock(queue_mutex_);
    if (writing_ == request_id) return true;
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const Outgoing& item) { return item.request_id == request_id; });
  }

  void close() override {
    const std::uint64_t one = 1;
    {
      std::lock_guard lock(queue_mutex_);
      if (closing_) return;
      closing_ = true;
      queue_changed_.notify_all();
    }
    // The wake frees a write stuck on a server that stopped reading, and the readers.
    (void)!::write(wake_.get(), &one, sizeof one);
    if (writer_.joinable()) writer_.join();
    in_.reset();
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
      if (buffer.size() > kMaxMessageBytes) {
        if (!closing_) session_->end("the server sent a message larger than 32 MiB");
        return;
      }
    }
    if (!closing_) session_->end(ended_text());
  }

  void write_messages() {
    for (;;) {
      Outgoing item;
      {
        std::unique_lock lock(queue_mutex_);
        queue_changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
        writer_busy_ = true;
        writing_ = item.request_id;
      }
      const bool ok = write_all(in_.get(), item.bytes, wake_.get());
      std::vector<std::int64_t> lost;
      {
        std::lock_guard lock(queue_mutex_);
        queued_bytes_ -= item.bytes.size();
        writer_busy_ = false;
        writing_.reset();
        if (ok) continue;
        if (closing_) return;
        input_failed_ = true;
        if (item.request_id) lost.push_back(*item.request_id);
        for (const auto& rest : queue_) {
          if (rest.request_id) lost.push_back(*rest.request_id);
        }
        queue_.clear();
        queued_bytes_ = 0;
      }
      for (const auto id : lost) session_->fail(id, "the server closed its input");
      return;
    }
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
      if (buffer.size() > kMaxStderrLineBytes) buffer.resize(kMaxStderrLineBytes);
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
  struct Outgoing {
    std::string bytes;
    std::optional<std::int64_t> request_id;
  };
  mutable std::mutex queue_mutex_;  // guards the members up to `input_failed_`
  std::condition_variable queue_changed_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  bool writer_busy_ = false;             // the writer thread is writing an item
  std::optional<std::int64_t> writing_;  // the request whose bytes it is writing
  bool input_failed_ = false;
  std::atomic<bool> closing_ = false;
  std::thread reader_;
  std::thread writer_;
  std::thread stderr_reader_;
};

}  // namespace

std::shared_ptr<Wire> make_stdio_wire(common::ChildProcess child, std::shared_ptr<RpcSession> session,
                                      std::shared_ptr<StderrTail> tail, std::string server_id) {
  return std::make_shared<StdioWire>(std::move(child), std::move(session), std::move(tail), std::move(server_id));
}

}  // namespace vantro::mcp::detail
