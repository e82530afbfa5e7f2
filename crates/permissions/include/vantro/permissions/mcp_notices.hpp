#pragma once
// MCP servers as the user sees them: the connection status a failure text means, and the notice about
// project servers that wait for the user's confirmation.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantro::permissions {

namespace mcp_status {
struct AuthenticationRequired {
  std::string message;
};
struct Unavailable {
  std::string message;
};
}  // namespace mcp_status
using McpFailureStatus = std::variant<mcp_status::AuthenticationRequired, mcp_status::Unavailable>;

// Authentication required when the text names a missing login, token or 401/403; unavailable else.
McpFailureStatus classify_mcp_error(std::string error);

enum class McpTrustState : std::uint8_t { NotNeeded = 0, Trusted = 1, Unconfirmed = 2, Changed = 3 };

// Trusted map: server id to the fingerprint the user confirmed.
using TrustedServers = std::map<std::string, std::string>;

McpTrustState mcp_trust_state(bool from_project, const std::string& id, const std::string& fingerprint,
                              const TrustedServers* trusted);

struct ServerRiskFacts {
  std::vector<std::string> credentials;  // "env:…" / "keyring:…" references, in order
  std::optional<std::string> command;
  std::optional<std::string> host;
  bool from_project = false;
};

struct UntrustedServer {
  std::string id;
  McpTrustState state = McpTrustState::Unconfirmed;  // unconfirmed or changed
  ServerRiskFacts facts;
};

std::string mcp_risk_summary(const ServerRiskFacts& facts);
// The lines for the user, joined by line feeds without a final one.
std::string mcp_trust_notice(const std::vector<UntrustedServer>& servers);
// One line per server for the model.
std::vector<std::string> untrusted_mcp_reasons(const std::vector<UntrustedServer>& servers);

}  // namespace vantro::permissions
