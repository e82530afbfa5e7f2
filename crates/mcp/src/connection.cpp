#include "vantro/mcp/connection.hpp"

#include <array>
#include <set>

#include "http_wire.hpp"
#include "rpc_session.hpp"
#include "stdio_wire.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/replace_all.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/mcp/client_handler.hpp"
#include "limits.hpp"

extern char** environ;

namespace vantro::mcp {

namespace {

using codec::JsonDocument;
using detail::RpcFailure;

constexpr std::array<std::string_view, 24> kAllowedVariables = {"PATH",
                                                                "HOME",
                                                                "USER",
                                                                "LOGNAME",
                                                                "SHELL",
                                                                "LANG",
                                                                "LANGUAGE",
                                                                "TZ",
                                                                "TERM",
                                                                "TMPDIR",
                                                                "TMP",
                                                                "TEMP",
                                                                "HTTP_PROXY",
                                                                "HTTPS_PROXY",
                                                                "NO_PROXY",
                                                                "http_proxy",
                                                                "https_proxy",
                                                                "no_proxy",
                                                                "SSL_CERT_FILE",
                                                                "SSL_CERT_DIR",
                                                                "NODE_EXTRA_CA_CERTS",
                                                                "DISPLAY",
                                                                "WAYLAND_DISPLAY",
                                                                "DBUS_SESSION_BUS_ADDRESS"};

// Every inherited name the allow list keeps out, so the shared child helper drops it.
std::vector<std::string> variables_kept_out() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!is_allowed_child_variable(name)) out.emplace_back(name);
  }
  return out;
}

std::uint64_t whole_seconds(std::chrono::nanoseconds limit) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::expected<detail::StartedWire, McpError> start_stdio(std::string_view server_id, const ResolvedStdio& stdio,
                                                         const std::shared_ptr<detail::RpcSession>& session,
                                                         const std::shared_ptr<StderrTail>& tail,
                                                         const ConnectContext& context) {
  common::SpawnOptions options;
  options.program = stdio.command;
  options.args = stdio.args;
  options.cwd = stdio.cwd;
  options.stdin_pipe = true;
  options.env.secret_names = variables_kept_out();
  for (const auto& [name, value] : stdio.env) options.env.set.emplace_back(name, value);
  if (stdio.confined && common::confinement_support() != common::ConfinementSupport::None)
    options.confine = common::Confinement{
        .readable = stdio.readable, .extras = context.confinement ? *context.confinement : common::ConfinementExtras{}};
  auto child = common::ChildProcess::spawn(options);
  if (!child) {
    return std::unexpected(McpError::unavailable(
        std::string(server_id), "cannot start `" + stdio.command + "`: " + child.error().code.message()));
  }
  detail::StartedWire started;
  started.wire = detail::make_stdio_wire(std::move(*child), session, tail, std::string(server_id));
  started.subject = "`" + stdio.command + "` did not complete the MCP handshake";
  return started;
}

std::string unsupported_version_text(const JsonDocument& answer) {
  const JsonDocument* version = answer.is_object() ? answer.find("protocolVersion") : nullptr;
  if (version == nullptr || !version->is_string()) return "the server's initialize answer names no protocol version";
  std::string supported;
  for (const std::string_view known : kSupportedProtocolVersions)
    supported += (supported.empty() ? "" : ", ") + std::string(known);
  const JsonDocument shown(version->as_string().substr(0, 40));  // a hostile server's text, shown short
  return "the server speaks MCP protocol version " + codec::to_json(shown) + "; this client supports " + supported;
}

}  // namespace

bool is_allowed_child_variable(std::string_view name) {
  if (name.starts_with("LC_") || name.starts_with("XDG_")) return true;
  return std::find(kAllowedVariables.begin(), kAllowedVariables.end(), name) != kAllowedVariables.end();
}

McpConnection::McpConnection(std::string server_id, std::shared_ptr<const McpClientHandler> handler,
                             std::shared_ptr<detail::RpcSession> session, std::shared_ptr<detail::Wire> wire,
                             std::shared_ptr<StderrTail> tail)
    : server_id_(std::move(server_id)),
      handler_(std::move(handler)),
      session_(std::move(session)),
      wire_(std::move(wire)),
      tail_(std::move(tail)),
      connected_at_(std::chrono::steady_clock::now()) {}

McpConnection::~McpConnection() {
  if (wire_) wire_->close();
  session_->end("the connection was closed");
}

const ConnectContext& McpConnection::connect_context() const { return handler_->context(); }

bool McpConnection::is_closed() const { return session_->ended(); }

bool McpConnection::tools_outdated() const { return session_->tools_changed() > listed_at_.load(); }

std::uint64_t McpConnection::wait_tools_changed(std::uint64_t beyond, std::chrono::nanoseconds limit) const {
  return session_->wait_tools_changed(beyond, limit);
}

std::expected<std::vector<JsonDocument>, McpError> McpConnection::list_tools(std::stop_token stop,
                                                                             std::chrono::nanoseconds page_limit) {
  listed_at_ = session_->tools_changed();
  std::vector<JsonDocument> tools;
  std::size_t listed_bytes = 0;
  std::optional<std::string> cursor;
  std::set<std::string> seen;
  const auto fail = [&](std::string text) {
    return std::unexpected(McpError::failed(server_id_, "tools/list failed: " + std::move(text)));
  };
  for (std::size_t page = 0; page < kMaxToolListPages; ++page) {
    JsonDocument params = JsonDocument::object();
    if (cursor) params.insert_or_assign("cursor", JsonDocument(*cursor));
    detail::RequestOptions options;
    options.stop = stop;
    options.deadline = std::chrono::steady_clock::now() + page_limit;
    auto result = session_->request("tools/list", std::move(params), options);
    if (!result) {
      std::string text = result.error().text;
      if (result.error().kind == RpcFailure::Kind::Cancelled) text = "cancelled";
      if (result.error().kind == RpcFailure::Kind::TimedOut) {
        text = "no answer within " + std::to_string(whole_seconds(page_limit)) + "s";
      }
      return fail(text + stderr_tail(tail_));
    }
    if (const JsonDocument* list = result->is_object() ? result->find("tools") : nullptr; list && list->is_array()) {
      for (const auto& tool : list->as_array()) {
        listed_bytes += codec::to_json(tool).size();
        if (tools.size() >= kMaxToolListTools) {
          return fail("the server lists more than " + std::to_string(kMaxToolListTools) + " tools");
        }
        if (listed_bytes > kMaxToolListBytes) {
          return fail("the server's tool list exceeds " + std::to_string(kMaxToolListBytes / (1024 * 1024)) + " MiB");
        }
        tools.push_back(tool);
      }
    }
    const JsonDocument* next = result->is_object() ? result->find("nextCursor") : nullptr;
    if (next == nullptr || !next->is_string()) return tools;
    cursor = std::string(next->as_string());
    // A server that hands out the same cursor again would keep this loop going for ever.
    if (!seen.insert(*cursor).second) return tools;
  }
  return fail("the server's tool list did not end within " + std::to_string(kMaxToolListPages) + " pages");
}

std::expected<JsonDocument, McpError> McpConnection::call_tool(std::string_view name,
                                                               std::optional<JsonDocument> arguments,
                                                               std::chrono::nanoseconds timeout,
                                                               const CallOptions& options) {
  detail::RequestOptions request;
  request.deadline = std::chrono::steady_clock::now() + timeout;
  request.stop = options.stop;
  request.progress = options.progress;
  request.interaction = options.interaction;
  static constexpr codec::WireName kName("name"), kArguments("arguments");
  auto result = session_->request(
      "tools/call",
      [&](codec::JsonWriter& writer) {
        writer.key(kName);
        writer.string(name);
        if (arguments) {
          writer.key(kArguments);
          writer.document(*arguments);
        }
      },
      request);
  if (result) return std::move(*result);
  switch (result.error().kind) {
    case RpcFailure::Kind::TimedOut:
      return std::unexpected(McpError::timeout(std::string(name), server_id_, whole_seconds(timeout)));
    case RpcFailure::Kind::Cancelled: return std::unexpected(McpError::general(std::string(name), "cancelled"));
    default:
      return std::unexpected(
          McpError::failed(server_id_, std::string(name) + ": " + result.error().text + stderr_tail(tail_)));
  }
}

std::expected<std::shared_ptr<McpConnection>, McpError> connect_server(std::string_view server_id,
                                                                       const ResolvedTransport& transport,
                                                                       std::chrono::nanoseconds handshake_limit,
                                                                       const ConnectContext& context,
                                                                       std::stop_token stop) {
  auto tail = std::make_shared<StderrTail>();
  auto handler = std::make_shared<const McpClientHandler>(context);
  auto session = std::make_shared<detail::RpcSession>(handler);
  session->name_server(std::string(server_id));
  std::expected<detail::StartedWire, McpError> started = std::unexpected(McpError::io(""));
  if (const auto* stdio = std::get_if<ResolvedStdio>(&transport)) {
    started = start_stdio(server_id, *stdio, session, tail, context);
  } else {
    started = detail::start_http(server_id, std::get<ResolvedHttp>(transport), session, context, handshake_limit, stop);
  }
  if (!started) return std::unexpected(std::move(started.error()));
  session->attach(started->wire);

  detail::RequestOptions options;
  options.deadline = std::chrono::steady_clock::now() + handshake_limit;
  options.stop = stop;
  options.announce_cancel = false;
  auto answer = session->request("initialize", handler->initialize_params(), options);
  if (!answer) {
    std::string cause;
    if (answer.error().kind == RpcFailure::Kind::Cancelled) {
      started->wire->close();
      return std::unexpected(McpError::general(std::string(server_id), "cancelled"));
    }
    if (answer.error().kind == RpcFailure::Kind::TimedOut) {
      cause = started->subject + " within " + std::to_string(whole_seconds(handshake_limit)) + "s";
    } else {
      cause = common::replace_all(answer.error().text, started->url, started->label);
    }
    started->wire->close();
    return std::unexpected(McpError::unavailable(std::string(server_id), cause + stderr_tail(tail)));
  }
  // Only a version from our own list is named in later requests: the server's text never reaches a header.
  const auto version = agreed_protocol_version(*answer);
  if (!version) {
    started->wire->close();
    return std::unexpected(McpError::unavailable(std::string(server_id), unsupported_version_text(*answer)));
  }
  started->wire->negotiated(std::string(*version));
  session->notify("notifications/initialized", JsonDocument());
  started->wire->ready();
  return std::make_shared<McpConnection>(std::string(server_id), std::move(handler), std::move(session),
                                         std::move(started->wire), std::move(tail));
}

}  // namespace vantro::mcp
