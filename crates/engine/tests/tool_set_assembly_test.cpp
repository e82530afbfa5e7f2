// The start-up tool set: widget only with widgets, shell bound to the configured backend or left out with
// its warning, web search settings and the missing-key warning.

#include "vantro/engine/tool_set_assembly.hpp"

#include <gtest/gtest.h>

#include "fake_credentials.hpp"
#include "vantro/config/sections.hpp"
#include "vantro/shell/shell_tool.hpp"

namespace vantro::engine {
namespace {

using tool_api::net::WebSearchProvider;

class NamedTool final : public tool_api::Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  tool_api::ToolIdentity identity() const override {
    return {name_, tool_api::kBuiltinSource, tool_api::ToolEffect::ReadOnly};
  }
  tool_api::ToolDefinition definition() const override { return {name_, "", {}}; }
  tool_api::ToolResult execute(const tool_api::ToolContext&, std::string_view) const override {
    return std::unexpected(tool_api::ToolError::failed("unused"));
  }

 private:
  std::string name_;
};

tool_api::ToolSet base_set() {
  tool_api::ToolSet set;
  for (const char* name : {"read_file", "widget", "shell", "web_search"}) set.insert(std::make_shared<NamedTool>(name));
  return set;
}

// A host where only /bin/bash exists.
shell::ShellHost bash_only() {
  return {.windows = false,
          .env = [](std::string_view name) -> std::optional<std::string> {
            if (name == "PATH") return std::string("/bin");
            return std::nullopt;
          },
          .is_program_file = [](const std::filesystem::path& p) { return p == "/bin/bash"; }};
}

TEST(ToolSetAssemblyTest, WidgetOnlyWithWidgetsAndShellOnTheResolvedBackend) {
  test_support::FakeCredentials none;
  config::ToolsConfig tools_config;
  const auto host = bash_only();
  for (bool widgets : {false, true}) {
    auto set = assemble_engine_tool_set(
        base_set(), {.tools = tools_config, .widgets = widgets, .credentials = none, .shell_host = host});
    EXPECT_EQ(set.tools.find("widget") != nullptr, widgets);
    EXPECT_TRUE(set.warnings.empty());
    ASSERT_EQ(set.shell_dialect, shell::ShellKind::Posix);
    EXPECT_EQ(policy_shell_backend(set), permissions::ShellBackend::Posix);
    auto shell = std::dynamic_pointer_cast<const shell::ShellTool>(set.tools.find("shell"));
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->backend().program, "/bin/bash");
  }
}

TEST(ToolSetAssemblyTest, AShellThatIsNotInstalledLeavesNoShellAndOneWarning) {
  test_support::FakeCredentials none;
  config::ToolsConfig tools_config;
  tools_config.default_shell = config::ShellPreference::Ps7;
  const auto host = bash_only();
  auto set = assemble_engine_tool_set(base_set(), {.tools = tools_config, .credentials = none, .shell_host = host});
  EXPECT_EQ(set.tools.find("shell"), nullptr);
  EXPECT_EQ(set.shell_dialect, std::nullopt);
  EXPECT_EQ(policy_shell_backend(set), permissions::ShellBackend::None);
  set.shell_dialect = shell::ShellKind::Powershell;
  EXPECT_EQ(policy_shell_backend(set), permissions::ShellBackend::Powershell);
  set.shell_dialect = shell::ShellKind::Cmd;
  EXPECT_EQ(policy_shell_backend(set), permissions::ShellBackend::Cmd);
  auto expected = shell::resolve_shell_backend(config::ShellPreference::Ps7, host);
  ASSERT_FALSE(expected);
  EXPECT_EQ(set.warnings, std::vector<std::string>{"shell 工具未启用：" + expected.error() +
                                                   "。请修改 tools.default_shell 或安装对应 shell"});
}

TEST(ToolSetAssemblyTest, WebSearchKeysChoiceEndpointsAndTheMissingKeyWarning) {
  struct Case {
    std::optional<std::string> provider;
    std::map<std::string, std::string> keys;
    bool auto_detect_env;
    std::optional<WebSearchProvider> choice;
    std::optional<std::string> warning;
  } cases[] = {
      {" Parallel ",
       {{"env:EXA_API_KEY", "e-key"}},
       true,
       WebSearchProvider::parallel,
       "web_search 指定了 parallel，但没找到它的 key（VANTRO_PARALLEL_API_KEY / PARALLEL_API_KEY / 钥匙串条目 "
       "parallel）"
       "—— 会按免费额度请求，配额很低"},
      {"exa", {{"keyring:exa", "e-key"}}, true, WebSearchProvider::exa, std::nullopt},
      {std::nullopt, {}, true, std::nullopt, std::nullopt},
      // A blank key is none; with detection off the environment is not looked at.
      {"exa",
       {{"keyring:exa", "  "}, {"env:EXA_API_KEY", "e"}},
       false,
       WebSearchProvider::exa,
       "web_search 指定了 exa，但没找到它的 key（VANTRO_EXA_API_KEY / EXA_API_KEY / 钥匙串条目 exa）"
       "—— 会按免费额度请求，配额很低"},
      {"bing",
       {},
       true,
       std::nullopt,
       "web_search 指定了 bing，但没找到它的 key（VANTRO_BING_API_KEY / BING_API_KEY / 钥匙串条目 bing）"
       "—— 会按免费额度请求，配额很低"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider.value_or("(none)"));
    test_support::FakeCredentials keys(c.keys);
    config::WebSearchConfig config;
    config.provider = c.provider;
    config.timeout_secs = 0;
    auto setup = web_search_setup(config, c.auto_detect_env, keys);
    EXPECT_EQ(setup.settings.provider, c.choice);
    EXPECT_EQ(setup.warning, c.warning);
    EXPECT_EQ(setup.settings.timeout, tool_api::net::WebSearchSettings::defaults().timeout);
    EXPECT_EQ(setup.settings.exa_url, tool_api::net::WebSearchSettings::defaults().exa_url);
  }

  test_support::FakeCredentials keys(std::map<std::string, std::string>{{"env:VANTRO_PARALLEL_API_KEY", "p-key"}});
  config::ToolsConfig tools_config;
  tools_config.web_search.provider = "parallel";
  tools_config.web_search.exa_url = "https://proxy.example/exa";
  tools_config.web_search.timeout_secs = 7;
  tool_api::net::WebSearchSettings seen;
  const auto host = bash_only();
  auto set = assemble_engine_tool_set(
      base_set(), {.tools = tools_config,
                   .credentials = keys,
                   .shell_host = host,
                   .make_web_search = [&](const tool_api::net::WebSearchSettings& s) {
                     seen = s;
                     return std::shared_ptr<const tool_api::Tool>(std::make_shared<NamedTool>("web_search"));
                   }});
  EXPECT_TRUE(set.warnings.empty());
  EXPECT_EQ(seen.parallel_key, "p-key");
  EXPECT_EQ(seen.exa_url, "https://proxy.example/exa");
  EXPECT_EQ(seen.parallel_url, tool_api::net::WebSearchSettings::defaults().parallel_url);
  EXPECT_EQ(seen.timeout, std::chrono::seconds(7));
}

}  // namespace
}  // namespace vantro::engine
