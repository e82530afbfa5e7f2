#pragma once
// Stable texts derived from a server definition: its fingerprint (what a trust confirmation is keyed
// on), the vault entry names, the model-facing tool names, and what a trust notice shows. All are pure
// functions of their inputs, identical on every run and machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/plugin_servers.hpp"

namespace vantro::mcp {

using common::ServerDef;

// Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string sha256_hex(std::string_view bytes);

// Appends "{key}:{byte length}:{value};".
void append_record(std::string& record, std::string_view key, std::string_view value);
// The first 16 bytes of the record's SHA-256, as 32 lower-case hexadecimal digits.
std::string record_fingerprint(std::string_view record);

// The fingerprint of the definition as written (no placeholder or credential resolved). Display name,
// tool lists, `enabled`, file and origin do not enter it.
std::string fingerprint(const ServerDef& def);

// ASCII letters, digits, "-" and "_" only; a text that had to change gets "_" and 12 hex digits of its
// SHA-256 appended, so two ids never share a segment by accident. "tool" when nothing is left.
std::string credential_segment(std::string_view name);
std::string api_key_credential_name(std::string_view server_id);
std::string oauth_client_secret_credential_name(std::string_view server_id);
std::string token_credential_name(std::string_view server_id);
// "mcp_<segment>_oauth": the entry of the server's stored OAuth credentials.
std::string oauth_credential_name(std::string_view server_id);

// "mcp__<server>__<tool>", at most 64 characters (longer ones are cut and get a hash suffix).
std::string mcp_tool_name(std::string_view server_id, std::string_view tool_name);

// The credential references ("env:NAME", "keyring:NAME") a definition names, once each, in order found.
std::vector<std::string> referenced_credentials(const ServerDef& def);

// What a trust notice shows of one definition.
struct TrustSummary {
  std::optional<std::string> command;
  std::optional<std::string> host;
  std::vector<std::string> credentials;
  // 0 home folder, 1 project, 2 + scope for a plugin's inline definition.
  std::uint8_t origin_kind = 0;

  static TrustSummary of(const ServerDef& def);
  bool operator==(const TrustSummary&) const = default;
};

}  // namespace vantro::mcp
