#pragma once
// Resolving a definition into what a connection starts: placeholders expanded, a bearer credential
// looked up into an `Authorization` header, the working folder made absolute. The resolved
// fingerprint is taken over the display texts (placeholders as written), so it changes with the
// definition but never with a secret.
//
// Placeholders: ${NAME}, ${NAME:-default}, ${env:NAME}, ${keyring:NAME} ("/" in the name reads as "_"),
// and the project folder as ${projectDir}, ${workspaceRoot}, ${workspaceFolder}, ${CLAUDE_PROJECT_DIR},
// ${VANTRO_PROJECT_DIR}. A "${" without a later "}" stays text; inserted values are never rescanned.
//
// Trust: a definition found in a project's own files is resolved only when the context says the project
// is trusted; until then it reads no variable or vault entry and nothing is started or contacted. A
// plugin's definition reads only the secrets granted to it at install and its own server's vault entries.
// After expansion a URL must be http(s), and credentials (bearer, OAuth, headers holding placeholders)
// go over plain HTTP only to loopback.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/common/plugin_servers.hpp"
#include "vantro/mcp/error.hpp"

namespace vantro::mcp {

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

struct ResolveContext {
  std::filesystem::path project_dir;
  // Value of an environment variable; nothing when unset.
  Lookup env;
  // Value of a vault entry; nothing when missing.
  Lookup keyring;
  // Whether the project's own definitions may be resolved (read secrets, start processes).
  bool project_trusted = false;
  // Whether a plugin's definition is held to the secrets granted to it (off only where no real value is read).
  bool check_grants = true;

  // The process environment and the credential vault.
  static ResolveContext standard(std::filesystem::path project_dir, bool project_trusted);
  // Every lookup answers "catalog-placeholder": no real value enters; project definitions resolve.
  static ResolveContext placeholders(std::filesystem::path project_dir);
};

// Looks the entry up in the vault ("keyring:{name}").
std::optional<std::string> keyring_lookup(std::string_view name);

struct ResolvedStdio {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  // Run confined by the kernel (common/confinement.hpp) beneath `cwd`, reading also `readable`.
  bool confined = true;
  std::vector<std::filesystem::path> readable{};
};
struct ResolvedHttp {
  std::string url;
  std::map<std::string, std::string> headers;
  bool oauth = false;
};
using ResolvedTransport = std::variant<ResolvedStdio, ResolvedHttp>;

struct ResolvedServer {
  ResolvedTransport transport;
  // 32 lower-case hexadecimal digits over the display texts.
  std::string fingerprint;
  // Kept only for definitions bound to a session.
  std::optional<common::SessionId> session;
};

struct Expanded {
  std::string resolved;
  std::string display;
};

// Fails with NotResolvable "`${inner}` cannot be resolved: {cause}".
[[nodiscard]] std::expected<Expanded, McpError> expand_placeholders(std::string_view text,
                                                                    const ResolveContext& context);

// The first failure met, in field order.
[[nodiscard]] std::expected<ResolvedServer, McpError> resolve_server(const ResolveContext& context,
                                                                     const common::ServerDef& def,
                                                                     std::optional<common::SessionId> session);

// The fingerprint of the definition resolved with placeholder values for `project_dir`, or nothing.
std::optional<std::string> resolved_fingerprint(const common::ServerDef& def, const std::filesystem::path& project_dir);

// The variable names of the definition's placeholders and its credential references, once each, in
// order of appearance (for "It needs: ..." texts).
std::vector<std::string> required_inputs(const common::ServerDef& def);

}  // namespace vantro::mcp
