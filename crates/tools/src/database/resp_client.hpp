#pragma once
// A small Redis client: one TCP connection, optionally TLS that verifies the chain against the system's
// roots and the certificate against the host name, RESP replies of both protocol versions. Debian's
// hiredis has no TLS, hence this.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/values.hpp"

namespace vantro::tools::database {

struct RespConnectOptions {
  std::string host;
  std::uint16_t port = 6379;
  bool tls = false;
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds reply_timeout{500};
};

class RespClient {
 public:
  // Connects (and handshakes); the error text never holds a credential.
  [[nodiscard]] static std::expected<std::unique_ptr<RespClient>, std::string> connect(
      const RespConnectOptions& options);
  ~RespClient();
  RespClient(const RespClient&) = delete;
  RespClient& operator=(const RespClient&) = delete;

  // Sends the parts as one array of bulk strings and reads the reply; a server error reply is a value,
  // a transport failure or a late reply the error.
  [[nodiscard]] std::expected<RespValue, std::string> command(const std::vector<std::string>& parts);
  // The socket, for shutting it from another thread.
  int fd() const { return fd_; }

 private:
  struct Tls;
  RespClient() = default;
  [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes);
  [[nodiscard]] std::expected<char, std::string> read_byte();
  [[nodiscard]] std::expected<std::string, std::string> read_line();
  [[nodiscard]] std::expected<std::string, std::string> read_exact(std::size_t n);
  [[nodiscard]] std::expected<RespValue, std::string> read_value(int depth);
  [[nodiscard]] std::expected<void, std::string> fill();

  int fd_ = -1;
  std::unique_ptr<Tls> tls_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::chrono::steady_clock::time_point reply_deadline_{};
  std::chrono::milliseconds reply_timeout_{500};
  std::size_t reply_bytes_ = 0;     // read for the reply under way
  std::int64_t reply_values_ = 0;  // values of it parsed so far
};

// True when the reply is, or holds at any depth, a server error.
bool holds_server_error(const RespValue& value);

}  // namespace vantro::tools::database
