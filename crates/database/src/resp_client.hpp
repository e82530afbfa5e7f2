#pragma once
// A small Redis client: one TCP connection, optionally TLS that verifies the chain against the system's
// roots and the certificate against the host name, RESP replies of both protocol versions. Debian's
// hiredis has no TLS, hence this.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "redis_reply.hpp"

namespace vantro::database {

struct RespConnectOptions {
  std::string host;
  std::uint16_t port = 6379;
  bool tls = false;
  std::chrono::milliseconds connect_timeout{1000};
  std::chrono::milliseconds reply_timeout{500};
  // Every wait of the connection, its name lookup included, ends by then, and at once when `cancel`
  // is asked to stop: the call fails with "timed out", "no reply within the time allowed" or "cancelled".
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
  std::stop_token cancel{};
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
  // The same, handing the reply to the sink as it is read; after an error the sink holds a part of it.
  [[nodiscard]] std::expected<void, std::string> command(const std::vector<std::string>& parts, RespSink& sink);

 private:
  struct Tls;
  // Wakes the client's waits when the call is cancelled.
  struct Wake {
    int fd;
    void operator()() const noexcept;
  };
  RespClient() = default;
  [[nodiscard]] std::expected<void, std::string> open_socket(const RespConnectOptions& options,
                                                             std::chrono::steady_clock::time_point deadline);
  // Waits until the socket is ready for `events`, the deadline (or `until`) passes or the call is cancelled.
  [[nodiscard]] std::expected<void, std::string> wait_ready(short events,
                                                            std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes);
  [[nodiscard]] std::expected<char, std::string> read_byte();
  // Both point into the buffer, up to the next read.
  [[nodiscard]] std::expected<std::string_view, std::string> read_line();
  [[nodiscard]] std::expected<std::string_view, std::string> read_exact(std::size_t n);
  [[nodiscard]] std::expected<void, std::string> read_value(RespSink& sink, int depth);
  // A string, verbatim string or error whose body follows its length line.
  [[nodiscard]] std::expected<void, std::string> read_blob(RespSink& sink, char type, std::string_view line);
  // An aggregate whose count is on `line`: begin, the members at depth + 1, end.
  [[nodiscard]] std::expected<void, std::string> read_members(RespSink& sink, std::string_view line,
                                                              RespValue::Kind kind, int depth);
  [[nodiscard]] std::expected<void, std::string> fill();

  int fd_ = -1;
  int wake_fd_ = -1;
  std::optional<std::stop_callback<Wake>> on_cancel_;
  std::chrono::steady_clock::time_point until_ = std::chrono::steady_clock::time_point::max();
  std::unique_ptr<Tls> tls_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::chrono::steady_clock::time_point reply_deadline_{};
  std::chrono::milliseconds reply_timeout_{500};
  std::size_t reply_bytes_ = 0;    // read for the reply under way
  std::int64_t reply_values_ = 0;  // values of it parsed so far
};

}  // namespace vantro::database
