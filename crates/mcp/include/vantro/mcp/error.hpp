#pragma once
// The one failure value of reading definitions, resolving, connecting to and calling an MCP server.
// Each kind displays as one fixed text (message()); the kinds are what callers branch on.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vantro::mcp {

struct McpError {
  // "{context}: {cause}"
  struct General {
    std::string context;
    std::string cause;
  };
  // "`{what}` cannot be resolved: {cause}"
  struct NotResolvable {
    std::string what;
    std::string cause;
  };
  // "MCP server `{server}` is unavailable: {cause}"
  struct Unavailable {
    std::string server;
    std::string cause;
  };
  // "MCP server `{server}` failed: {cause}"
  struct Failed {
    std::string server;
    std::string cause;
  };
  // "`{tool}` on MCP server `{server}` did not answer within {seconds}s"
  struct Timeout {
    std::string tool;
    std::string server;
    std::uint64_t seconds = 0;
  };
  // The system's text of an input or output failure.
  struct Io {
    std::string text;
  };
  // "{path}: {message}" (a definition file that does not parse).
  struct Definition {
    std::string path;
    std::string message;
  };

  std::variant<General, NotResolvable, Unavailable, Failed, Timeout, Io, Definition> value;

  static McpError general(std::string context, std::string cause) {
    return {General{std::move(context), std::move(cause)}};
  }
  static McpError not_resolvable(std::string what, std::string cause) {
    return {NotResolvable{std::move(what), std::move(cause)}};
  }
  static McpError unavailable(std::string server, std::string cause) {
    return {Unavailable{std::move(server), std::move(cause)}};
  }
  static McpError failed(std::string server, std::string cause) {
    return {Failed{std::move(server), std::move(cause)}};
  }
  static McpError timeout(std::string tool, std::string server, std::uint64_t seconds) {
    return {Timeout{std::move(tool), std::move(server), seconds}};
  }
  static McpError io(std::string text) { return {Io{std::move(text)}}; }
  static McpError definition(std::string path, std::string message) {
    return {Definition{std::move(path), std::move(message)}};
  }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  std::string message() const;
};

}  // namespace vantro::mcp
