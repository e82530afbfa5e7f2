// Shell binding, web search settings and their warnings for the start-up tool set.

#include "vantro/common/ascii.hpp"
#include "vantro/engine/tool_set_assembly.hpp"
#include "vantro/calculator/tool.hpp"
#include "vantro/data_analysis/tool.hpp"
#include "vantro/database/tools.hpp"
#include "vantro/file_tools/tools.hpp"
#include "vantro/session_tools/tools.hpp"
#include "vantro/shell/tools.hpp"
#include "vantro/time_tools/tool.hpp"
#include "vantro/web_tools/tools.hpp"

#include "vantro/common/utf8.hpp"
#include "vantro/config/sections.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/shell/shell_tool.hpp"
#include "log_target.hpp"

namespace vantro::engine {
namespace {

// The first candidate's value that is not blank.
std::optional<std::string> provider_key(std::string_view name, bool auto_detect_env,
                                        const credential::CredentialStore& credentials) {
  for (const auto& candidate : credential::provider_env_candidates(name, auto_detect_env)) {
    auto value = credentials.resolve(candidate.fmt());
    if (value && !common::trim_unicode_white_space(*value).empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

WebSearchSetup web_search_setup(const config::WebSearchConfig& config, bool auto_detect_env,
                                const credential::CredentialStore& credentials) {
  WebSearchSetup out{tool_api::net::WebSearchSettings::defaults(), std::nullopt};
  auto& s = out.settings;
  s.provider = config.provider ? tool_api::net::parse_web_search_provider(*config.provider) : std::nullopt;
  s.exa_key = provider_key("exa", auto_detect_env, credentials);
  s.parallel_key = provider_key("parallel", auto_detect_env, credentials);
  if (config.provider) {
    const std::string name = common::ascii_lower(common::trim_unicode_white_space(*config.provider));
    const auto& key = name == "parallel" ? s.parallel_key : s.exa_key;
    if (!key) {
      const std::string upper = common::ascii_upper(name);
      out.warning = "web_search 指定了 " + name + "，但没找到它的 key（VANTRO_" + upper + "_API_KEY / " + upper +
                    "_API_KEY / 钥匙串条目 " + name + "）—— 会按免费额度请求，配额很低";
    }
  }
  if (config.exa_url) s.exa_url = *config.exa_url;
  if (config.parallel_url) s.parallel_url = *config.parallel_url;
  if (config.timeout_secs != 0) s.timeout = std::chrono::seconds(config.timeout_secs);
  return out;
}

permissions::ShellBackend policy_shell_backend(const EngineToolSet& set) {
  if (!set.shell_dialect) return permissions::ShellBackend::None;
  switch (*set.shell_dialect) {
    case shell::ShellKind::Posix: return permissions::ShellBackend::Posix;
    case shell::ShellKind::Powershell: return permissions::ShellBackend::Powershell;
    case shell::ShellKind::Cmd: return permissions::ShellBackend::Cmd;
  }
  return permissions::ShellBackend::None;
}

tool_api::ToolSet builtin_tool_set() {
  tool_api::ToolSet set;
  for (tool_api::ToolList (*family)() :
       {file_tools::file_tools, database::database_tools, file_tools::search_tools, shell::shell_tools,
        session_tools::session_tools, calculator::calculator_tools, data_analysis::data_analysis_tools,
        time_tools::time_tools, web_tools::web_tools}) {
    for (auto& tool : family()) set.insert(std::move(tool));
  }
  return set;
}

EngineToolSet assemble_engine_tool_set(tool_api::ToolSet base, const ToolSetInputs& inputs) {
  EngineToolSet out{std::move(base), std::nullopt, {}};
  tool_api::EngineTools engine;
  engine.widgets_enabled = inputs.widgets;
  auto backend = shell::resolve_shell_backend(inputs.tools.default_shell, inputs.shell_host);
  if (backend) {
    telemetry::log(telemetry::Level::info, kEngineLogTarget, "已选择默认 shell",
                   {{"backend", std::string(backend->label)}});
    out.shell_dialect = backend->kind;
    engine.shell = std::make_shared<shell::ShellTool>(std::move(*backend));
  } else {
    engine.shell = std::unexpected(backend.error());
  }
  auto search = web_search_setup(inputs.tools.web_search, inputs.auto_detect_env, inputs.credentials);
  if (inputs.make_web_search) engine.web_search = inputs.make_web_search(search.settings);
  auto assembled = tool_api::assemble_builtin_tools(std::move(out.tools), std::move(engine));
  out.tools = std::move(assembled.tools);
  out.warnings = std::move(assembled.warnings);
  if (search.warning) out.warnings.push_back(std::move(*search.warning));
  return out;
}

}  // namespace vantro::engine
