// One accepted connection: to the reception, then on a worker the keep-alive loop over the library's
// request handling, close.
#include "connection_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "connection_guard.hpp"
#include "request_head.hpp"
#include "task_pool.hpp"

namespace vantro::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connection waiting for its next request looks whether the server stops.
constexpr int kStopPollMs = 100;

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

void address_of(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

// The connection's socket, or its TLS session over it, as the library's stream. Both ends' addresses are
// read once: the library asks for them on every request. Each request head is read here whole, bounded as
// it grows, before the library parses it from the buffer.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, SSL* ssl, std::string early, int read_ms, int write_ms)
      : fd_(fd), ssl_(ssl), buffer_(std::move(early)), read_ms_(read_ms), write_ms_(write_ms) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      address_of(address, length, remote_ip_, remote_port_);
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      address_of(address, length, local_ip_, local_port_);
  }

  bool is_readable() const override { return pending() || wait_for(fd_, POLLIN, read_ms_); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (taken_ < buffer_.size()) {
      const std::size_t count = std::min(size, buffer_.size() - taken_);
      std::memcpy(ptr, buffer_.data() + taken_, count);
      taken_ += count;
      return static_cast<ssize_t>(count);
    }
    return read_socket(ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    if (ssl_ == nullptr) return retry([&] { return ::send(fd_, ptr, size, MSG_NOSIGNAL); });
    for (;;) {
      const int sent = SSL_write(ssl_, ptr, want);
      if (sent > 0) return sent;
      if (SSL_get_error(ssl_, sent) != SSL_ERROR_WANT_WRITE || !wait_for(fd_, POLLOUT, write_ms_)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return fd_; }

  // Bytes already decrypted, or arrived, within `ms`.
  bool next_request_within(int ms) const { return pending() || wait_for(fd_, POLLIN, ms); }

  // Reads until the buffer holds the next request's whole head; the library never sees a longer one.
  HeadVerdict read_head() {
    if (taken_ > 0) buffer_.erase(0, std::exchange(taken_, 0));
    for (;;) {
      const HeadVerdict verdict = judge_head(buffer_);
      if (verdict != HeadVerdict::incomplete) return verdict;
      char chunk[4096];
      const ssize_t got = read_socket(chunk, sizeof chunk);
      if (got <= 0) return HeadVerdict::gone;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  bool pending() const { return taken_ < buffer_.size() || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }
  template <class F>
  static ssize_t retry(F io) {
    for (;;) {
      const ssize_t done = io();
      if (done >= 0 || errno != EINTR) return done;
    }
  }
  ssize_t read_socket(char* ptr, size_t size) {
    if (!is_readable()) return -1;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    if (ssl_ == nullptr) return retry([&] { return ::recv(fd_, ptr, size, 0); });
    for (;;) {
      const int got = SSL_read(ssl_, ptr, want);
      if (got > 0) return got;
      const int error = SSL_get_error(ssl_, got);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error != SSL_ERROR_WANT_READ || !wait_for(fd_, POLLIN, read_ms_)) return -1;
    }
  }

  int fd_;
  SSL* ssl_;
  std::string buffer_;  // read ahead: what the reception read, then each request head
  std::size_t taken_ = 0;
  int read_ms_;
  int write_ms_;
  std::string remote_ip_;
  std::string local_ip_;
  int remote_port_ = 0;
  int local_port_ = 0;
};

// The answer to a head the library is not given; the connection closes after it.
void refuse_head(ConnectionStream& stream, HeadVerdict verdict) {
  const std::string_view reply =
      verdict == HeadVerdict::too_large
          ? "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
          : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)stream.write(reply.data(), reply.size());
}

int milliseconds(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

}  // namespace

void SslContextFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

// The library's accept loop hands each socket over at once; stopping the loop stops the reception, then
// the workers once they served what they hold.
class ConnectionServer::Admission final : public httplib::TaskQueue {
 public:
  explicit Admission(ConnectionServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    server_.reception_->stop();
    server_.workers_->shutdown();
  }

 private:
  ConnectionServer& server_;
};

ConnectionServer::ConnectionServer(ConnectionGuard& guard, SslContext tls, ServingLimits limits)
    : guard_(guard),
      tls_(std::move(tls)),
      workers_(std::make_unique<BoundedPool>(limits.threads, limits.max_queued)),
      reception_(std::make_unique<Reception>(limits.reception, tls_.get(), [this](Arrival& arrival) {
        // The reception alone fills the queue, so the room seen here is still there at the enqueue.
        if (!workers_->has_room()) return false;
        workers_->enqueue([this, arrival = std::move(arrival)] { serve(arrival); });
        return true;
      })) {
  new_task_queue = [this] { return new Admission(*this); };
}

ConnectionServer::~ConnectionServer() {
  reception_->stop();
  workers_->shutdown();
}

void ConnectionServer::widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

// The library's own keep-alive rules: at most `keep_alive_max_count_` requests, the last one answered with
// "Connection: close", and an idle connection closed after `keep_alive_timeout_sec_`.
bool ConnectionServer::serve_requests(httplib::Stream& stream, SSL* ssl) {
  auto& connection = static_cast<ConnectionStream&>(stream);
  const auto idle_until = [this] { return Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_); };
  bool served = false;
  auto until = idle_until();
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;) {
    if (!connection.next_request_within(kStopPollMs)) {
      if (Clock::now() >= until) break;
      continue;
    }
    if (const HeadVerdict head = connection.read_head(); head != HeadVerdict::complete) {
      if (head != HeadVerdict::gone) refuse_head(connection, head);
      break;
    }
    bool closed = false;
    served = process_request(stream, left == 1, closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
    if (!served || closed) break;
    --left;
    until = idle_until();
  }
  return served;
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  reception_->admit(sock);
  return true;
}

void ConnectionServer::serve(Arrival arrival) {
  const int sock = arrival.fd;
  guard_.enter(sock);
  ConnectionStream stream(sock, arrival.ssl, std::move(arrival.early),
                          milliseconds(read_timeout_sec_, read_timeout_usec_),
                          milliseconds(write_timeout_sec_, write_timeout_usec_));
  const bool served = serve_requests(stream, arrival.ssl);
  if (arrival.ssl != nullptr) {
    if (served) SSL_shutdown(arrival.ssl);
    SSL_free(arrival.ssl);
  }
  guard_.leave();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace vantro::daemon
