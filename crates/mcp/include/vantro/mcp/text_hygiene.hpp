#pragma once
// Text that comes from an MCP server (tool names, descriptions, schemas, results, error output) is
// outside input: it is cleaned of terminal escape sequences, control and invisible characters before
// the model or the user sees it. Also the helpers that name an HTTP endpoint without its credentials.

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/mcp/error.hpp"

namespace vantro::codec {
class JsonDocument;
}

namespace vantro::mcp {

// Drops ANSI/OSC sequences whole, control characters (tab and line feed stay; CR and CR LF become LF)
// and invisible or direction-changing characters. Ill-formed UTF-8 becomes U+FFFD. Never fails.
std::string sanitize_server_text(std::string_view text);
// True when sanitize_server_text would change the text.
bool needs_sanitizing(std::string_view text);
// Cleans every string inside the value (array items, member values, at any depth); keys stay.
void sanitize_json_strings(codec::JsonDocument& value);

// The latest lines a child server wrote to its standard error (at most 12, each at most 400
// characters, already cleaned). Shared between the reader thread and the connection's failure texts.
class StderrTail {
 public:
  // Cleans and cuts the line, then keeps it as the newest.
  void push(std::string_view line);
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// "\nserver stderr:\n" and the joined lines, or "" when they are blank (or there is no tail).
std::string stderr_tail(const std::shared_ptr<const StderrTail>& tail);

// Checked header names and values, in ascending name order; a later name equal ignoring case replaces.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;
// Fails with Unavailable for the server: "`{name}` is not a valid HTTP header name" or "the value of
// header `{name}` is not valid in an HTTP header" (the first bad entry decides).
[[nodiscard]] std::expected<HeaderMap, McpError> build_header_map(std::string_view server_id,
                                                                  const std::map<std::string, std::string>& headers);

// "scheme://host:port" of a URL, without user information, path or query; "configured HTTP endpoint"
// when it has none.
std::string endpoint_label(std::string_view url);
// The URL with user information and query (and fragment) removed, for texts and logs.
std::string redact_url(std::string_view url);

}  // namespace vantro::mcp
