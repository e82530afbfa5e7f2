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

// How long the stream is left to the calls after one ends before the watcher thread reads it again.
constexpr std::chrono::milliseconds kQuietSpell{20};

// Whether SIGPIPE is ignored in this process. It is made so once, when it still has its default action
// (which would end the program on a write to a server that went away); a handler the program installed
// is left alone.
bool sigpipe_ignored() {
  static const bool ignored = [] {
    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0) return false;
    if (now.sa_handler == SIG_IGN) return true;
    if (now.sa_handler != SIG_DFL) return false;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
  return ignored;
}

// One non-blocking write: a reader that went away gives EPIPE instead of ending this process. The bytes
// written, 0 when the pipe is full, -1 on a failure.
ssize_t write_now(int fd, std::string_view bytes) {
  const bool masked = !sigpipe_ignored();
  sigset_t pipe_set;
  sigset_t old_set;
  if (masked) {
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  }
  ssize_t n = 0;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) n = 0;
  if (masked) {
    if (n < 0 && errno == EPIPE) {
      const timespec zero{};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  }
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
        stop_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        stderr_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    in_ = child_.take_stdin();
    const int flags = ::fcntl(in_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in_.get(), F_SETFL, flags | O_NONBLOCK);
    out_ = child_.take_stdout();
    err_ = child_.take_stderr();
    watcher_ = std::thread([this] { watch(); });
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
    // The watcher reads `closing_` under its lock: taken here, the notice cannot fall before its wait.
    { std::lock_guard lock(read_mutex_); }
    reader_changed_.notify_all();
    // The wake frees a write stuck on a server that stopped reading, and the readers.
    (void)!::write(wake_.get(), &one, sizeof one);
    // A call reading in place leaves the stream and the child to the close.
    {
      std::unique_lock lock(read_mutex_);
      reader_changed_.wait(lock, [&] { return reader_ != Reader::Caller; });
    }
    if (writer_.joinable()) writer_.join();
    in_.reset();
    if (watcher_.joinable()) watcher_.join();
    // Killing the group ends whatever still holds the stderr pipe.
    (void)child_.terminate(std::chrono::milliseconds(200));
    (void)!::write(stderr_wake_.get(), &one, sizeof one);
    if (stderr_reader_.joinable()) stderr_reader_.join();
    session_->end("the connection was closed");
  }

 private:
  enum class Read { More, Woken, Over };

  // Waits for the server's output (the wire's close, `extra` becoming readable or `until` ends the wait),
  // reads what is there and delivers its whole lines. `Over` once the stream has ended or the wire closes.
  // Only the thread holding the stream calls it.
  Read read_once(int extra, const timespec* until) {
    pollfd fds[3] = {{out_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {extra, POLLIN, 0}};
    const int n = ::ppoll(fds, extra >= 0 ? 3 : 2, until, nullptr);
    if (n < 0 && errno == EINTR) return Read::More;
    if (n > 0 && (fds[1].revents & POLLIN) != 0) return stream_over(std::nullopt);
    if (n < 0) return stream_over(end_reason());
    if (n == 0 || fds[0].revents == 0) return Read::Woken;
    char chunk[8192];
    const ssize_t got = ::read(out_.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Read::More;
    if (got <= 0) return stream_over(end_reason());
    buffer_.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\n', scanned_)) != std::string::npos; scanned_ = start) {
      std::string_view line(buffer_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!line.empty()) session_->deliver(line);
      start = end + 1;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();  // these bytes hold no line end: a long message is searched once
    if (buffer_.size() > kMaxMessageBytes)
      return stream_over(closing_ ? std::nullopt
                                  : std::optional<std::string>("the server sent a message larger than 32 MiB"));
    return Read::More;
  }

  // Why the stream ended, for the session; none when the wire is closing.
  std::optional<std::string> end_reason() {
    if (closing_) return std::nullopt;
    return ended_text();
  }

  // Nothing more is read; the session ends with the reason, when there is one.
  Read stream_over(std::optional<std::string> reason) {
    {
      std::lock_guard lock(read_mutex_);
      over_ = true;
    }
    reader_changed_.notify_all();
    if (reason) session_->end(std::move(*reason));
    return Read::Over;
  }

 public:
  bool read_in_place(const std::function<bool()>& answered,
                     std::optional<std::chrono::steady_clock::time_point> deadline,
                     const std::stop_token& stop) override {
    {
      std::lock_guard lock(read_mutex_);
      if (over_ || closing_ || reader_ == Reader::Caller) return false;
      if (reader_ == Reader::Watcher) {
        // The watcher delivers this answer, then leaves the stream to the calls that follow.
        yield_asked_ = true;
        return false;
      }
      reader_ = Reader::Caller;
    }
    bool stopped = false;
    {
      const std::stop_callback on_stop(stop, [this] {
        const std::uint64_t one = 1;
        (void)!::write(stop_wake_.get(), &one, sizeof one);
      });
      while (!answered()) {
        if (stop.stop_requested()) break;
        timespec left{};
        if (deadline) {
          const auto rest = *deadline - std::chrono::steady_clock::now();
          if (rest <= std::chrono::steady_clock::duration::zero()) break;
          const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
          left = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }
        // A call that cannot be stopped has no wake to watch for.
        const int wake = stop.stop_possible() ? stop_wake_.get() : -1;
        if (read_once(wake, deadline ? &left : nullptr) == Read::Over) break;
      }
      stopped = stop.stop_requested();
    }
    if (stopped) {
      std::uint64_t count = 0;
      (void)!::read(stop_wake_.get(), &count, sizeof count);
    }
    bool wake_watcher = false;
    {
      std::lock_guard lock(read_mutex_);
      reader_ = Reader::None;
      // Another call waits for its answer: the watcher reads on at once. Otherwise the next call most
      // likely comes soon and reads for itself; the watcher takes the stream back after a quiet spell.
      if (over_ || closing_) {
        wake_watcher = true;  // or the close, waiting for this call to leave
      } else if (session_->awaited()) {
        reader_ = Reader::Watcher;
        wake_watcher = true;
      }
    }
    if (wake_watcher) reader_changed_.notify_all();
    return true;
  }

 private:
  // Reads the server's output whenever no call does: its notifications and requests between calls, the end
  // of its stream, and the answers of calls that wait for another's.
  void watch() {
    std::unique_lock lock(read_mutex_);
    for (;;) {
      if (over_ || closing_) return;
      if (reader_ == Reader::Caller) {
        reader_changed_.wait_for(lock, kQuietSpell);
        continue;
      }
      if (reader_ == Reader::None) {
        if (reader_changed_.wait_for(lock, kQuietSpell, [&] { return over_ || closing_ || reader_ != Reader::None; }))
          continue;
        reader_ = Reader::Watcher;
      }
      lock.unlock();
      const Read read = read_once(-1, nullptr);
      const bool hand_over = read == Read::More && !session_->awaited();
      lock.lock();
      if (read == Read::Over) return;
      if (hand_over && yield_asked_) {
        yield_asked_ = false;
        reader_ = Reader::None;
      }
    }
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
  common::UniqueFd stop_wake_;  // a call reading in place is asked to stop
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
  // Who reads the server's output: the watcher thread, a call waiting for its answer, or (for a quiet spell
  // after a call) no one.
  enum class Reader { Watcher, Caller, None };
  std::mutex read_mutex_;  // guards the members up to `yield_asked_`
  std::condition_variable reader_changed_;
  Reader reader_ = Reader::Watcher;
  bool over_ = false;         // the stream ended: nothing more is read
  bool yield_asked_ = false;  // a call found the watcher reading: it leaves the stream once no call waits
  // Read and not yet delivered, by whoever holds the stream; the first `scanned_` bytes hold no line end.
  std::string buffer_;
  std::size_t scanned_ = 0;
  std::thread watcher_;
  std::thread writer_;
  std::thread stderr_reader_;
};

}  // namespace

std::shared_ptr<Wire> make_stdio_wire(common::ChildProcess child, std::shared_ptr<RpcSession> session,
                                      std::shared_ptr<StderrTail> tail, std::string server_id) {
  return std::make_shared<StdioWire>(std::move(child), std::move(session), std::move(tail), std::move(server_id));
}

}  // namespace vantro::mcp::detail
