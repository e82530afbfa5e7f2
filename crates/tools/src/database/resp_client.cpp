// The Redis wire client: a non-blocking socket polled against a deadline per reply, TLS through OpenSSL.
#include "database/resp_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vantro::tools::database {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxDepth = 64;
// A reply bigger than this is refused rather than read into memory: one string, all the bytes of a
// reply, and the values of a reply at any depth.
constexpr std::size_t kMaxBulk = 64 * 1024 * 1024;
constexpr std::size_t kMaxReplyBytes = 2 * kMaxBulk;
constexpr std::int64_t kMaxReplyValues = 1'000'000;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Waits until the socket is ready for `events` or the deadline passes.
std::expected<void, std::string> wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("timed out"));
    pollfd pfd{fd, events, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

std::expected<int, std::string> open_socket(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(fmt::format("cannot resolve {}: {}", host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS) {
      auto ready = wait_ready(fd, POLLOUT, deadline);
      int err = 0;
      socklen_t len = sizeof err;
      if (ready && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
      last = ready ? std::strerror(err) : ready.error();
    } else {
      last = std::strerror(errno);
    }
    close(fd);
  }
  return std::unexpected(last);
}

bool is_ip_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::expected<std::int64_t, std::string> parse_int(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::unexpected("bad integer in reply: " + std::string(text));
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

RespClient::~RespClient() {
  tls_.reset();
  if (fd_ >= 0) close(fd_);
}

std::expected<std::unique_ptr<RespClient>, std::string> RespClient::connect(const RespConnectOptions& options) {
  const auto deadline = Clock::now() + options.connect_timeout;
  auto fd = open_socket(options.host, options.port, deadline);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<RespClient> client(new RespClient());
  client->fd_ = *fd;
  client->reply_timeout_ = options.reply_timeout;
  if (!options.tls) return client;
  auto tls = std::make_unique<Tls>();
  tls->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls->ctx || SSL_CTX_set_default_verify_paths(tls->ctx) != 1) return std::unexpected(openssl_error());
  SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, nullptr);
  tls->ssl = SSL_new(tls->ctx);
  if (!tls->ssl) return std::unexpected(openssl_error());
  if (is_ip_literal(options.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), options.host.c_str());
  } else {
    SSL_set_tlsext_host_name(tls->ssl, options.host.c_str());
    SSL_set1_host(tls->ssl, options.host.c_str());
  }
  SSL_set_fd(tls->ssl, *fd);
  while (true) {
    int rc = SSL_connect(tls->ssl);
    if (rc == 1) break;
    int err = SSL_get_error(tls->ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      long verify = SSL_get_verify_result(tls->ssl);
      if (verify != X509_V_OK) return std::unexpected(fmt::format("TLS: {}", X509_verify_cert_error_string(verify)));
      return std::unexpected("TLS: " + openssl_error());
    }
    auto ready = wait_ready(*fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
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
        auto ready = wait_ready(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, reply_deadline_);
        if (!ready) return std::unexpected(ready.error());
        continue;
      }
      n = rc;
    } else {
      n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
        auto ready = wait_ready(fd_, POLLOUT, reply_deadline_);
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
    auto ready = wait_ready(fd_, want, reply_deadline_);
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

std::expected<std::string, std::string> RespClient::read_line() {
  std::size_t scanned = 0;  // from pos_, which fill() may move to the buffer's start
  while (true) {
    std::size_t end = buffer_.find("\r\n", pos_ + scanned);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(pos_, end - pos_);
      pos_ = end + 2;
      return line;
    }
    // A "\r" at the end may be the first half of the terminator.
    scanned = std::max<std::size_t>(buffer_.size() - pos_, 1) - 1;
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
}

std::expected<std::string, std::string> RespClient::read_exact(std::size_t n) {
  while (buffer_.size() - pos_ < n + 2) {
    if (auto ok = fill(); !ok) return std::unexpected(ok.error());
  }
  std::string out = buffer_.substr(pos_, n);
  pos_ += n + 2;
  return out;
}

std::expected<RespValue, std::string> RespClient::read_value(int depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("reply nested too deeply"));
  if (++reply_values_ > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
  auto type = read_byte();
  if (!type) return std::unexpected(type.error());
  auto line = read_line();
  if (!line) return std::unexpected(line.error());
  using K = RespValue::Kind;
  RespValue v;
  auto read_items = [&](std::int64_t count, K kind) -> std::expected<RespValue, std::string> {
    v.kind = kind;
    if (count < 0) {
      v.kind = K::Nil;
      return v;
    }
    if (count > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
    for (std::int64_t i = 0; i < count; ++i) {
      auto item = read_value(depth + 1);
      if (!item) return std::unexpected(item.error());
      v.items.push_back(std::move(*item));
    }
    return std::move(v);  // v is captured, so a plain return would copy the whole reply
  };
  switch (*type) {
    case '+':
      v.kind = K::Simple;
      v.text = *line;
      return v;
    case '-':
    case '!': {
      v.kind = K::Error;
      if (*type == '!') {
        auto n = parse_int(*line);
        if (!n) return std::unexpected(n.error());
        if (*n < 0) return std::unexpected("bad length in reply: " + *line);
        if (static_cast<std::uint64_t>(*n) > kMaxBulk) return std::unexpected(std::string("reply too large"));
        auto body = read_exact(static_cast<std::size_t>(*n));
        if (!body) return std::unexpected(body.error());
        v.text = *body;
      } else {
        v.text = *line;
      }
      return v;
    }
    case ':': {
      auto n = parse_int(*line);
      if (!n) return std::unexpected(n.error());
      v.kind = K::Integer;
      v.integer = *n;
      return v;
    }
    case '_':
      return v;
    case '#':
      v.kind = K::Boolean;
      v.boolean = *line == "t";
      return v;
    case ',': {
      v.kind = K::Double;
      if (*line == "inf")
        v.number = HUGE_VAL;
      else if (*line == "-inf")
        v.number = -HUGE_VAL;
      else if (*line == "nan")
        v.number = NAN;
      else
        v.number = std::strtod(line->c_str(), nullptr);
      return v;
    }
    case '(':
      v.kind = K::BigNumber;
      v.text = *line;
      return v;
    case '$':
    case '=': {
      auto n = parse_int(*line);
      if (!n) return std::unexpected(n.error());
      if (*n < 0) return v;
      if (static_cast<std::uint64_t>(*n) > kMaxBulk) return std::unexpected(std::string("reply too large"));
      auto body = read_exact(static_cast<std::size_t>(*n));
      if (!body) return std::unexpected(body.error());
      if (*type == '=' && body->size() >= 4 && (*body)[3] == ':') {
        v.kind = K::Verbatim;
        v.format = body->substr(0, 3);
        v.text = body->substr(4);
      } else {
        v.kind = K::Bulk;
        v.text = std::move(*body);
      }
      return v;
    }
    case '*':
    case '~':
    case '>': {
      auto n = parse_int(*line);
      if (!n) return std::unexpected(n.error());
      auto out = read_items(*n, *type == '*' ? K::Array : *type == '~' ? K::Set : K::Push);
      if (out && out->kind == K::Push && !out->items.empty()) {
        out->text = out->items.front().text;
        out->items.erase(out->items.begin());
      }
      return out;
    }
    case '%':
    case '|': {
      auto n = parse_int(*line);
      if (!n) return std::unexpected(n.error());
      if (*n > kMaxReplyValues) return std::unexpected(std::string("reply too large"));
      auto out = read_items(*n * 2, *type == '%' ? K::Map : K::Attribute);
      if (out && out->kind == K::Attribute) {
        auto data = read_value(depth + 1);
        if (!data) return std::unexpected(data.error());
        out->data.push_back(std::move(*data));
      }
      return out;
    }
    default:
      return std::unexpected(fmt::format("unexpected reply type {}", static_cast<int>(*type)));
  }
}

std::expected<RespValue, std::string> RespClient::command(const std::vector<std::string>& parts) {
  std::string out = fmt::format("*{}\r\n", parts.size());
  for (const std::string& p : parts) fmt::format_to(std::back_inserter(out), "${}\r\n{}\r\n", p.size(), p);
  reply_deadline_ = Clock::now() + reply_timeout_;
  reply_bytes_ = buffer_.size() - pos_;
  reply_values_ = 0;
  if (auto ok = write_all(out); !ok) return std::unexpected(ok.error());
  return read_value(0);
}

bool holds_server_error(const RespValue& value) {
  if (value.kind == RespValue::Kind::Error) return true;
  for (const RespValue& item : value.items) {
    if (holds_server_error(item)) return true;
  }
  for (const RespValue& item : value.data) {
    if (holds_server_error(item)) return true;
  }
  return false;
}

}  // namespace vantro::tools::database
