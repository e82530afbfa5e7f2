#pragma once
// One HTTP request over libcurl for the web tools: no proxy, no redirect following, a total time limit,
// a body read only as far as the caller's limit, cancellation until the response head arrives, and an
// optional judge of every socket address before libcurl connects to it.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantro::web_tools {

struct HttpCall {
  std::string url;
  // POSTed when set.
  std::optional<std::string> body;
  // "Name: value" lines.
  std::vector<std::string> headers;
  std::string user_agent;
  std::chrono::milliseconds timeout{15000};
  // Watched until the response head has arrived.
  std::stop_token stop;
  // Bytes of the body to keep for a status, content type and Location header (empty when absent); more
  // than that ends the read (truncated).
  std::function<std::size_t(long status, const std::string& content_type, const std::string& location)> body_limit;
  // Called for every address libcurl is about to connect to; false refuses that connection.
  std::function<bool(const sockaddr* address)> admit;
  // "host:port:address[,address]" entries that pin the addresses libcurl uses for a name.
  std::vector<std::string> pinned;
};

struct HttpReply {
  enum class Failure { none, cancelled, timeout, other };
  // Before the response head arrived.
  Failure failure = Failure::none;
  std::string error;
  long status = 0;
  // Lowercased; empty when absent or not visible ASCII.
  std::string content_type;
  std::string location;
  std::string body;
  bool truncated = false;
  // The body ended with an error (a time-out included).
  bool partial = false;
};

HttpReply perform_http(const HttpCall& call);

}  // namespace vantro::web_tools
