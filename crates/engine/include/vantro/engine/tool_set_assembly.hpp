#pragma once
// The tool set every turn starts from, assembled once at start-up: the built-in tools without `widget`
// unless the host shows widgets, `shell` bound to the configured backend (or left out with a warning),
// `web_search` configured from `tools.web_search` and the search services' keys, then the engine's own
// tools. Never fails: problems become warnings for the user, in the order they arose.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantro/permissions/policy_request.hpp"
#include "vantro/shell/shell_backend.hpp"
#include "vantro/tool_api/web_search_settings.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"

namespace vantro::config {
struct ToolsConfig;
struct WebSearchConfig;
}  // namespace vantro::config
namespace vantro::credential {
class CredentialStore;
}

namespace vantro::engine {

struct WebSearchSetup {
  tool_api::net::WebSearchSettings settings;
  // "web_search 指定了 {provider}，但没找到它的 key（…）—— 会按免费额度请求，配额很低" when a chosen
  // service has no key.
  std::optional<std::string> warning;
};

// The search services' keys come from the credential candidates of "exa" and "parallel" (environment
// variables first when `auto_detect_env`, then the vault entry); a blank value counts as none.
WebSearchSetup web_search_setup(const config::WebSearchConfig& config, bool auto_detect_env,
                                const credential::CredentialStore& credentials);

struct ToolSetInputs {
  const config::ToolsConfig& tools;
  bool auto_detect_env = true;
  // The desktop sets it; hosts that cannot show widgets leave it unset.
  bool widgets = false;
  const credential::CredentialStore& credentials;
  const shell::ShellHost& shell_host;
  // Builds the web_search tool from its settings; without one the built-in set's tool (if any) stays.
  std::function<std::shared_ptr<const tool_api::Tool>(const tool_api::net::WebSearchSettings&)> make_web_search{};
};

struct EngineToolSet {
  tool_api::ToolSet tools;
  // The chosen shell's dialect; nothing when no shell tool was added.
  std::optional<shell::ShellKind> shell_dialect;
  std::vector<std::string> warnings;
};

// The syntax the permission policy judges the shell tool's commands in: the chosen shell's, or None when no
// shell tool was added (every shell call then asks).
permissions::ShellBackend policy_shell_backend(const EngineToolSet& set);

// Every built-in tool the tool families make, inserted family by family: file, database, search, shell,
// session, calculator, time, web.
tool_api::ToolSet builtin_tool_set();

// `base` is normally builtin_tool_set(); the engine inserts its own tools (register_engine_tools)
// afterwards.
EngineToolSet assemble_engine_tool_set(tool_api::ToolSet base, const ToolSetInputs& inputs);

}  // namespace vantro::engine
