#pragma once
// Answers the requests a server sends to the client: ping, roots (none), sampling (refused) and
// form-mode elicitation (shown to the user of the session and turn of the tool call it serves). Also what the
// client announces in `initialize`.

#include <expected>
#include <optional>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/mcp/connect_context.hpp"
#include "vantro/mcp/elicitation.hpp"

namespace vantro::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";

// The versions this client speaks, the one it asks for first. A server may answer with any of them.
inline constexpr std::string_view kSupportedProtocolVersions[] = {kProtocolVersion, "2025-06-18", "2025-03-26",
                                                                  "2024-11-05"};

// The supported version a server's `initialize` answer agreed on; nothing for any other answer.
std::optional<std::string_view> agreed_protocol_version(const codec::JsonDocument& initialize_result);

class McpClientHandler {
 public:
  explicit McpClientHandler(ConnectContext context) : context_(std::move(context)) {}

  // protocolVersion, clientInfo {name, version} and capabilities: elicitation (form mode, no schema
  // validation) only when the connecting context has a user interface.
  codec::JsonDocument initialize_params() const;

  // The result or the error for one server request. An elicitation goes to `calling`, the interaction
  // context of the tool call it serves; with none (no call could be named) it is refused with a JSON-RPC
  // error, never put to the user who made the connection. Blocks while the user answers.
  [[nodiscard]] std::expected<codec::JsonDocument, ProtocolError> answer_request(
      std::string_view method, const codec::JsonDocument& params, const InteractionContext* calling) const;

  const ConnectContext& context() const { return context_; }

 private:
  std::expected<codec::JsonDocument, ProtocolError> elicit(const codec::JsonDocument& params,
                                                           const InteractionContext* calling) const;
  ConnectContext context_;
};

}  // namespace vantro::mcp
