// The Redis wire client: a non-blocking socket polled against a deadline per reply, TLS through OpenSSL.
#include "resp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "guards.hpp"
#include "limits.hpp"

namespace vantro::database {
namespace {

using Clock = std::chrono::steady_clock;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// A name lookup can hang on a silent resolver: it runs on a thread of its own, left to finish alone
// when the deadline passes or the call is cancelled first. An address needs no lookup.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found) freeaddrinfo(found);
  }
};

std::expected<AddressList, std::string> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                                std::stop_token cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  auto failed = [&](int rc) { return fmt::format("cannot resolve {}: {}", host, gai_strerror(rc)); };
  if (is_address_literal(host)) {
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
      return std::unexpected(failed(rc));
    return AddressList(found, freeaddrinfo);
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, service, hints] {
      addrinfo* found = nullptr;
      int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      std::lock_guard lock(lookup->mutex);
      lookup->rc = rc;
      lookup->found = found;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot resolve {}: {}", host, e.what()));
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, cancel, deadline, [&] { return lookup->done; })) {
    return std::unexpected(std::string(cancel.stop_requested() ? "cancelled" : "timed out"));
  }
  if (lookup->rc != 0) return std::unexpected(failed(lookup->rc));
  return AddressList(std::exchange(lookup->found, nullptr), freeaddrinfo);
}

std::expected<std::int64_t, std::string> parse_int(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    constexpr std::size_t kShown = 32;  // the line may be as long as a whole reply
    return std::unexpected("bad integer in reply: " + std::string(text.substr(0, kShown)) +
                           (text.size() > kShown ? "\u2026" : ""));
  }
  return v;
}

double parse_double(std::string_view text) {
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  if (text == "nan") return NAN;
  return std::strtod(std::string(text).c_str(), nullptr);
}

// The values whose whole text is the line after the type byte.
std::expected<RespScalar, std::string> line_scalar(char type, std::string_view line) {
  using K = RespValue::Kind;
  RespScalar v;
  switch (type) {
    case '+':
      v.kind = K::Simple;
      v.text = line;
      break;
    case '-':
      v.kind = K::Error;
      v.text = line;
      break;
    case ':': {
      auto n = parse_int(line);
      if (!n) return std::unexpected(n.error());
      v.kind = K::Integer;
      v.integer = *n;
      break;
    }
    case '_': break;
    case '#':
      v.kind = K::Boolean;
      v.boolean = line == "t";
      break;
    case ',':
      v.kind = K::Double;
      v.number = parse_double(line);
      break;
    case '(':
      v.kind = K::BigNumber;
      v.text = line;
      break;
    default: return std::unexpected(fmt::format("unexpected reply type {}", static_cast<int>(type)));
  }
  return v;
}

}  // namespace

struct RespClient::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

void RespClient::Wake::operator()() const noexcept {
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

RespClient::~RespClient() {
  tls_.reset();
  on_cancel_.reset();  // waits for a wake under way, which writes to wake_fd_
  if (wake_fd_ >= 0) close(wake_fd_);
  if (fd_ >= 0) close(fd_);
}

std::expected<void, std::string> RespClient::wait_ready(short events, Clock::time_point deadline) {
  deadline = std::min(deadline, until_);
  while (true) {
    // Rounded up, so that a wait never reports a deadline that has not passed yet.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("timed out"));
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    int rc = poll(fds, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(left));
    if (rc > 0 && wake_fd_ >= 0 && fds[1].revents != 0) return std::unexpected(std::string("cancelled"));
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

std::expected<void, std::string> RespClient::open_socket(const RespConnectOptions& options,
                                                         Clock::time_point deadline) {
  auto list = resolve(options.host, options.port, std::min(deadline, until_), options.cancel);
  if (!list) return std::unexpected(list.error());
  std::string last = "no address";
  for (addrinfo* a = list->get(); a; a = a->ai_next) {
    fd_ = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) continue;
    if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0) return {};
    if (errno == EINPROGRESS) {
      auto ready = wait_ready(POLLOUT, deadline);
      int err = 0;
      socklen_t len = sizeof err;
      if (ready && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return {};
      last = ready ? std::strerror(err) : ready.error();
    } else {
      last = std::strerror(errno);
    }
    close(fd_);
    fd_ = -1;
    if (last == "cancelled" || last == "timed out") break;  // another address would wait the same
  }
  return std::unexpected(last);
}

std::expected<std::unique_ptr<RespClient>, std::string> RespClient::connect(const RespConnectOptions& options) {
  const auto deadline = Clock::now() + options.connect_timeout;
  std::unique_ptr<RespClient> client(new RespClient());
  client->reply_timeout_ = options.reply_timeout;
  client->until_ = options.until;
  if (options.cancel.stop_possible()) {
    client->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (client->wake_fd_ < 0) return std::unexpected(std::string(std::strerror(errno)));
    client->on_cancel_.emplace(options.cancel, Wake{client->wake_fd_});
  }
  if (auto opened = client->open_socket(options, deadline); !opened) return std::unexpected(opened.error());
  const int fd = client->fd_;
  if (!options.tls) return client;
  auto tls = std::make_unique<Tls>();
  tls->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls->ctx || SSL_CTX_set_default_verify_paths(tls->ctx) != 1) return std::unexpected(openssl_error());
  SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, nullptr);
  tls->ssl = SSL_new(tls->ctx);
  if (!tls->ssl) return std::unexpected(openssl_error());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // SSL_set_tlsext_host_name casts the name in C style
  // Without the expected name or address the chain alone would be checked: no connection then.
  const bool expected = is_address_literal(options.host)
                            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), options.host.c_str()) == 1
                            : SSL_set_tlsext_host_name(tls->ssl, options.host.c_str()) == 1 &&
                                  SSL_set1_host(tls->ssl, options.host.c_str()) == 1;
#pragma GCC diagnostic pop
  if (!expected) return std::unexpected("TLS: " + openssl_error());
  SSL_set_fd(tls->ssl, fd);
  while (true) {
    int rc = SSL_connect(tls->ssl);
    if (rc == 1) break;
    int err = SSL_get_error(tls->ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      long verify = SSL_get_verify_result(tls->ssl);
      if (verify != X509_V_OK) return std::unexpected(fmt::format("TLS: {}", X509_verify_cert_error_string(verify)));
      return std::unexpected("TLS: " + openssl_error());
    }
    auto ready = client->wait_ready(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
    if (!ready) return std::unexpected("TLS: " + ready.error());
  }
  client->tls_ = std::move(tls);
  return client;
}

std::expected<void, std::string> RespClient::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = 0;
    if (tls_) {
      int rc = SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (rc <= 0) {
        int err = SSL_get_error(tls_->ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
          return std::unexpected("TLS: " + openssl_error());
        auto ready = wait_ready(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, reply_deadline_);
        if (!ready) return std::unexpected(ready.error());
        continue;
      }
      n = rc;
    } else {
      n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
        auto ready = wait_ready(POLLOUT, reply_deadline_);
        if (!ready) return std::unexpected(ready.error());
        continue;
      }
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> RespClient::fill() {
  // A peer that never stops sending is as late as one that never starts.
  if (Clock::now() >= reply_deadline_) return std::unexpected(std::string("no reply within the time allowed"));
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[16384];
  while (true) {
    ssize_t n = 0;
    short want = POLLIN;
    if (tls_) {
      int rc = SSL_read(tls_->ssl, chunk, sizeof chunk);
      if (rc > 0) {
        n = rc;
      } else {
        int err = SSL_get_error(tls_->ssl, rc);
        if (err == SSL_ERROR_ZERO_RETURN) return std::unexpected(std::string("connection closed by the server"));
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
          return std::unexpected("TLS: " + openssl_error());
        want = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      }
    } else {
      n = recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return std::unexpected(std::string("connection closed by the server"));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
      if (n < 0) n = 0;
    }
    if (n > 0) {
      reply_bytes_ += static_cast<std::size_t>(n);
      if (reply_bytes_ > kMaxReplyBytes) return std::unexpected(std::string("reply too large"));
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return {};
    }
    auto ready = wait_ready(want, reply_deadline_);
    if (!ready)
      return std::unexpected(ready.error() == "timed out" ? std::string("no reply within the time allowed")
                                                          : ready.error());
  }
}

std::expected<char, std::string> RespClient::read_byte() {
  if (pos_ >= buffer_.size()) {
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
  return buffer_[pos_++];
}

std::expected<std::string_view, std::string> RespClient::read_line() {
  std::size_t scanned = 0;  // from pos_, which fill() may move to the buffer's start
  while (true) {
    std::size_t end = buffer_.find("\r\n", pos_ + scanned);
    if (end != std::string::npos) {
      std::string_view line(buffer_.data() + pos_, end - pos_);
      pos_ = end + 2;
      return line;
    }
    // A "\r" at the end may be the first half of the terminator.
    scanned = std::max<std::size_t>(buffer_.size() - pos_, 1) - 1;
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
}

std::expected<std::string_view, std::string> RespClient::read_exact(std::size_t n) {
  while (buffer_.size() - pos_ < n + 2) {
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
  // A body longer than its length would leave its tail to be read as the next value, or the next reply.
  if (buffer_.compare(pos_ + n, 2, "\r\n") != 0) return std::unexpected(fmt::format("bad length in reply: {}", n));
  std::string_view out(buffer_.data() + pos_, n);
  pos_ += n + 2;
  return out;
}

std::expected<void, std::string> RespClient::read_value(RespSink& sink, int depth) {
  if (depth > kMaxReplyDepth) return std::unexpected(std::string("reply nested too deeply"));
  if (++reply_values_ > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
  auto type = read_byte();
  if (!type) return std::unexpected(type.error());
  auto line = read_line();
  if (!line) return std::unexpected(line.error());
  using K = RespValue::Kind;
  // One flat switch on the type byte: the hot path of a long reply.
  switch (*type) {
    case '$':
    case '=':
    case '!': return read_blob(sink, *type, *line);
    case '*': return read_members(sink, *line, K::Array, depth);
    case '~': return read_members(sink, *line, K::Set, depth);
    case '>': return read_members(sink, *line, K::Push, depth);
    case '%': return read_members(sink, *line, K::Map, depth);
    case '|': return read_members(sink, *line, K::Attribute, depth);
    default: {
      auto v = line_scalar(*type, *line);
      if (!v) return std::unexpected(v.error());
      sink.scalar(*v);
      return {};
    }
  }
}

std::expected<void, std::string> RespClient::read_blob(RespSink& sink, char type, std::string_view line) {
  using K = RespValue::Kind;
  auto n = parse_int(line);
  if (!n) return std::unexpected(n.error());
  if (*n >= 0 && static_cast<std::uint64_t>(*n) > kMaxBulkBytes) return std::unexpected(std::string("reply too large"));
  RespScalar v;
  // A null string is a value; a null error is not.
  if (*n < 0) {
    if (type == '!') return std::unexpected("bad length in reply: " + std::string(line));
    sink.scalar(v);
    return {};
  }
  auto body = read_exact(static_cast<std::size_t>(*n));
  if (!body) return std::unexpected(body.error());
  if (type == '!') {
    v.kind = K::Error;
    v.text = *body;
  } else if (type == '=' && body->size() >= 4 && (*body)[3] == ':') {
    v.kind = K::Verbatim;
    v.format = body->substr(0, 3);
    v.text = body->substr(4);
  } else {
    v.kind = K::Bulk;
    v.text = *body;
  }
  sink.scalar(v);
  return {};
}

std::expected<void, std::string> RespClient::read_members(RespSink& sink, std::string_view line, RespValue::Kind kind,
                                                          int depth) {
  using K = RespValue::Kind;
  auto n = parse_int(line);
  if (!n) return std::unexpected(n.error());
  std::int64_t count = *n;
  // A map or an attribute counts pairs: checked before doubling so that the product cannot overflow.
  if (kind == K::Map || kind == K::Attribute) {
    if (count > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
    if (count > 0) count *= 2;
  }
  if (count < 0) {
    sink.scalar({});
    return {};
  }
  if (count > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
  sink.begin(kind, count);
  // An attribute is followed by the value it annotates.
  const std::int64_t members = kind == K::Attribute ? count + 1 : count;
  for (std::int64_t i = 0; i < members; ++i) {
    if (auto item = read_value(sink, depth + 1); !item) return item;
  }
  sink.end();
  return {};
}

std::expected<void, std::string> RespClient::command(const std::vector<std::string>& parts, RespSink& sink) {
  std::string out = fmt::format("*{}\r\n", parts.size());
  for (const std::string& p : parts) fmt::format_to(std::back_inserter(out), "${}\r\n{}\r\n", p.size(), p);
  reply_deadline_ = std::min(Clock::now() + reply_timeout_, until_);
  reply_bytes_ = buffer_.size() - pos_;
  reply_values_ = 0;
  if (auto ok = write_all(out); !ok) return std::unexpected(ok.error());
  return read_value(sink, 0);
}

std::expected<RespValue, std::string> RespClient::command(const std::vector<std::string>& parts) {
  RespTreeSink tree;
  if (auto ok = command(parts, tree); !ok) return std::unexpected(ok.error());
  return tree.take();
}

}  // namespace vantro::database
