#pragma once
// The one HTTP transport all providers share, and the byte stream of a streamed body.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vantro/llm/error.hpp"
#include "vantro/llm/http.hpp"

namespace vantro::llm {

// A response body read as it arrives. Each call blocks until the next chunk, an error or the end
// (nullopt). After an error item the stream is over. Destroying it abandons the transfer.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::optional<std::expected<std::string, LlmError>> next() = 0;
  // Whether `next` would answer without waiting for the peer; it may take in what has already arrived.
  virtual bool at_hand() { return false; }
};
using ByteStreamPtr = std::unique_ptr<ByteStream>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and waits for the response head. A success status hands out the body as a
  // stream; any other status, or a failure before the head, is an error. `stop` cancels the
  // handshake and, later, the body reads.
  [[nodiscard]] virtual std::expected<ByteStreamPtr, LlmError> post_stream(HttpRequest request,
                                                                           std::stop_token stop = {}) = 0;
  [[nodiscard]] virtual std::expected<std::string, LlmError> get(std::string_view url, std::stop_token stop = {}) = 0;
};

struct TransportLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // No byte for this long ends the call (the request body sent, the head and every later body read).
  std::chrono::milliseconds idle = std::chrono::seconds(300);
  // Whole-call limit of `get`, which is not a stream.
  std::chrono::milliseconds get_total = std::chrono::seconds(120);
  std::size_t error_body = 64 * 1024;
  std::size_t get_body = 32 * 1024 * 1024;
};

std::shared_ptr<Transport> make_curl_transport(TransportLimits limits = {});

// Checks what the transport checks before sending: an http(s) URL that parses, valid header
// names, no control characters in values, and no credential over plain HTTP off loopback.
std::optional<LlmError> validate_request(const HttpRequest& request);

}  // namespace vantro::llm
