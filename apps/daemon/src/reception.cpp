// The reception's loop: non-blocking handshakes and head reads under one poll.
#include "reception.hpp"
#include "request_head.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vantro::daemon {
namespace {

// Heads past this are handed on as they are; the worker refuses them (request_head.hpp).
constexpr std::size_t kMaxEarly = kMaxHead;
// How long the loop sleeps at most, so deadlines are checked while nothing happens.
constexpr int kTickMs = 200;
// How often a connection whose head came tries again for a worker.
constexpr int kRetryMs = 20;

bool head_complete(const std::string& early) {
  return early.find("\n\r\n") != std::string::npos || early.find("\n\n") != std::string::npos;
}

// Makes room for one more connection from `address` in `list` (oldest first): shuts that address's
// oldest when it has its share, and when the list is full the oldest of the address that holds the most,
// so a flood from many addresses never cuts a lone connection however long it has waited.
template <class List, class Shut>
void keep_shares(List& list, const std::string& address, const ReceptionLimits& limits, Shut shut) {
  const auto same_address = [&](const auto& entry) { return entry.address == address; };
  if (static_cast<std::size_t>(std::count_if(list.begin(), list.end(), same_address)) >= limits.per_address)
    shut(std::find_if(list.begin(), list.end(), same_address));
  if (list.empty() || list.size() < limits.max_waiting) return;
  std::unordered_map<std::string_view, std::size_t> held;
  std::string_view most;
  std::size_t most_held = 0;
  for (const auto& entry : list)
    if (const std::size_t count = ++held[entry.address]; count > most_held) most = entry.address, most_held = count;
  shut(std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.address == most; }));
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

// The share key of the peer: the IPv4 address (a mapped one too), or the /64 of an IPv6 one.
std::string address_key(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return std::string(reinterpret_cast<const char*>(&v4.sin_addr), 4);
  }
  if (address.ss_family != AF_INET6) return {};
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  const auto* bytes = reinterpret_cast<const char*>(&v6.sin6_addr);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return std::string(bytes + 12, 4);
  return std::string(bytes, 8);
}

struct Reception::Waiting {
  int fd = -1;  // closed when dropped, unless handed on
  SSL* ssl = nullptr;
  std::string address;
  std::string early;
  Clock::time_point deadline;
  bool handshaken = false;
  bool arrived = false;  // its head came; it waits for a worker
  short events = POLLIN;
};

Reception::Reception(ReceptionLimits limits, SSL_CTX* tls, Serve serve)
    : limits_(limits),
      tls_(tls),
      serve_(std::move(serve)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

Reception::~Reception() { stop(); }

void Reception::admit(int fd) {
  std::string address = address_key(fd);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      keep_shares(admitted_, address, limits_, [this](auto it) {
        ::close(it->fd);
        admitted_.erase(it);
      });
      admitted_.push_back({fd, std::move(address)});
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void Reception::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  for (const auto& admitted : admitted_) ::close(admitted.fd);
  admitted_.clear();
  while (!waiting_.empty()) drop(waiting_.begin());
}

void Reception::drop(std::list<Waiting>::iterator it) {
  if (it->ssl != nullptr) SSL_free(it->ssl);
  if (it->fd >= 0) ::close(it->fd);
  waiting_.erase(it);
}

void Reception::take_admitted() {
  std::vector<Admitted> admitted;
  {
    std::lock_guard lock(mutex_);
    admitted.swap(admitted_);
  }
  for (auto& [fd, address] : admitted) {
    Waiting waiting{fd, nullptr, std::move(address), {}, Clock::now() + limits_.head_limit};
    if (tls_ != nullptr) {
      waiting.ssl = SSL_new(tls_);
      if (waiting.ssl == nullptr || SSL_set_fd(waiting.ssl, fd) != 1) {
        if (waiting.ssl != nullptr) SSL_free(waiting.ssl);
        ::close(fd);
        continue;
      }
    }
    set_blocking(fd, false);
    keep_shares(waiting_, waiting.address, limits_, [this](auto it) { drop(it); });
    waiting_.push_back(std::move(waiting));
  }
}

Reception::Step Reception::read_head(Waiting& waiting) {
  char buffer[4096];
  for (;;) {
    const int got = waiting.ssl != nullptr ? SSL_read(waiting.ssl, buffer, sizeof buffer)
                                           : static_cast<int>(::recv(waiting.fd, buffer, sizeof buffer, 0));
    if (got > 0) {
      waiting.early.append(buffer, static_cast<std::size_t>(got));
      if (head_complete(waiting.early) || waiting.early.size() >= kMaxEarly) return Step::arrived;
      continue;
    }
    if (waiting.ssl == nullptr) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waiting.events = POLLIN, Step::wait;
      return Step::failed;
    }
    const int error = SSL_get_error(waiting.ssl, got);
    if (error == SSL_ERROR_WANT_READ) return waiting.events = POLLIN, Step::wait;
    if (error == SSL_ERROR_WANT_WRITE) return waiting.events = POLLOUT, Step::wait;
    return Step::failed;
  }
}

Reception::Step Reception::advance(Waiting& waiting) {
  if (waiting.ssl != nullptr && !waiting.handshaken) {
    const int done = SSL_accept(waiting.ssl);
    if (done != 1) {
      const int error = SSL_get_error(waiting.ssl, done);
      if (error == SSL_ERROR_WANT_READ) return waiting.events = POLLIN, Step::wait;
      if (error == SSL_ERROR_WANT_WRITE) return waiting.events = POLLOUT, Step::wait;
      return Step::failed;
    }
    waiting.handshaken = true;
  }
  return read_head(waiting);
}

// Waits for the wake-up, a waiting connection's turn or the nearest deadline; answers poll's count.
int Reception::poll_waiting() {
  std::vector<pollfd> entries{{wake_.get(), POLLIN, 0}};
  auto timeout = std::chrono::milliseconds(kTickMs);
  const auto now = Clock::now();
  for (const auto& waiting : waiting_) {
    entries.push_back({waiting.fd, waiting.arrived ? short{0} : waiting.events, 0});
    // A head that came is past the head limit's reach.
    if (waiting.arrived) {
      timeout = std::min(timeout, std::chrono::milliseconds(kRetryMs));
      continue;
    }
    timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                    std::max(waiting.deadline - now, Clock::duration::zero())));
  }
  const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(timeout.count()));
  if (entries[0].revents != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
  }
  std::size_t i = 1;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++i) {
    const auto current = it++;
    const bool turn = ready > 0 && entries[i].revents != 0;
    if (current->arrived) {
      // Reset by its client it would wake every poll at once; gone, it needs no worker.
      if (turn || hand_on(*current)) drop(current);
      continue;
    }
    if (!turn && Clock::now() < current->deadline) continue;
    const Step step = turn ? advance(*current) : Step::failed;
    if (step == Step::wait) continue;
    if (step == Step::arrived) {
      set_blocking(current->fd, true);
      current->arrived = true;
      if (!hand_on(*current)) continue;
    }
    drop(current);
  }
  return ready;
}

// True when a worker took the connection; it is then no longer the reception's to close.
bool Reception::hand_on(Waiting& waiting) {
  Arrival arrival{waiting.fd, waiting.ssl, std::move(waiting.early)};
  if (!serve_(arrival)) {
    waiting.early = std::move(arrival.early);
    return false;
  }
  waiting.fd = -1;
  waiting.ssl = nullptr;
  return true;
}

void Reception::run() {
  // A handshake written to a client that went away must fail with EPIPE, not end the program.
  sigset_t pipe_set;
  ::sigemptyset(&pipe_set);
  ::sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    take_admitted();
    poll_waiting();
  }
}

}  // namespace vantro::daemon
