// Placeholder expansion and definition resolution.

#include "vantro/mcp/resolve.hpp"

#include <gtest/gtest.h>

#include <map>

#include "vantro/mcp/names.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::mcp {
namespace {

ResolveContext context(std::map<std::string, std::string> env, std::map<std::string, std::string> vault = {}) {
  const auto from = [](std::map<std::string, std::string> table) {
    return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
      auto it = table.find(std::string(name));
      if (it == table.end()) return std::nullopt;
      return it->second;
    };
  };
  return {"/proj", from(std::move(env)), from(std::move(vault)), true};
}

TEST(McpResolve, PlaceholderGrammar) {
  const ResolveContext ctx = context({{"SET", "v"}, {"EMPTY", ""}, {"projectDir", "env-pd"}}, {{"team_key", "s3"}});
  struct Case {
    const char* in;
    const char* resolved;  // nullptr: fails with `error`
    const char* display_or_error;
  };
  const std::vector<Case> cases = {
      {"plain $HOME text", "plain $HOME text", "plain $HOME text"},
      {"a ${SET} b", "a v b", "a ${SET} b"},
      {"${env:SET}", "v", "${env:SET}"},
      {"${MISSING:-}", "", "${MISSING:-}"},
      {"${EMPTY:-}", "", "${EMPTY:-}"},
      {"${EMPTY:-d}", "d", "${EMPTY:-d}"},
      {"${projectDir}/x", "/proj/x", "/proj/x"},
      {"${projectDir:-x}", "env-pd", "${projectDir:-x}"},
      {"${keyring:team/key}", "s3", "${keyring:team/key}"},
      {"open ${SET", "open ${SET", "open ${SET"},
      {"${EMPTY}", nullptr, "`${EMPTY}` cannot be resolved: environment variable `EMPTY` is not set"},
      {"${:-x}", nullptr, "`${:-x}` cannot be resolved: names no variable"},
      {"${env:}", nullptr, "`${env:}` cannot be resolved: names no variable"},
      {"${keyring:a/b}", nullptr,
       "`${keyring:a/b}` cannot be resolved: no keyring entry `a_b` under the `vantro` service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto out = expand_placeholders(c.in, ctx);
    if (c.resolved == nullptr) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.display_or_error);
    } else {
      VANTRO_ASSERT_OK(out);
      EXPECT_EQ(out->resolved, c.resolved);
      EXPECT_EQ(out->display, c.display_or_error);
    }
  }
}

TEST(McpResolve, StdioRecordAndWorkingFolder) {
  ServerDef def;
  def.id = "s";
  def.transport = ServerDef::Stdio{"npx", {"-y", "srv"}, {{"B", "${SET}"}, {"A", "1"}}, "tools"};
  const auto out = resolve_server(context({{"SET", "v"}}), def, std::nullopt);
  VANTRO_ASSERT_OK(out);
  const auto& stdio = std::get<ResolvedStdio>(out->transport);
  EXPECT_EQ(stdio.cwd, "/proj/tools");
  EXPECT_EQ(stdio.env.at("B"), "v");
  std::string record;
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"kind", "stdio"},
                                                                      {"command", "npx"},
                                                                      {"arg", "-y"},
                                                                      {"arg", "srv"},
                                                                      {"env", "A=1"},
                                                                      {"env", "B=${SET}"},
                                                                      {"cwd", "/proj/tools"}}) {
    append_record(record, k, v);
  }
  EXPECT_EQ(out->fingerprint, record_fingerprint(record));
  // A secret's value never changes the fingerprint.
  const auto other = resolve_server(context({{"SET", "w"}}), def, std::nullopt);
  VANTRO_ASSERT_OK(other);
  EXPECT_EQ(other->fingerprint, out->fingerprint);
}

// Only the user's own definition may run its server unconfined; a plugin's reads its own folder.
TEST(McpResolve, OnlyTheUsersOwnServerMayRunUnconfined) {
  struct Case {
    bool unconfined;
    bool plugin;
    bool project;
    bool confined;
  };
  for (const Case& c : {Case{false, false, false, true}, Case{true, false, false, false}, Case{true, true, false, true},
                        Case{true, false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.unconfined << c.plugin << c.project);
    ServerDef def;
    def.id = "s";
    def.transport = ServerDef::Stdio{"srv", {}, {}, std::nullopt};
    def.unconfined = c.unconfined;
    def.from_project = c.project;
    if (c.plugin) {
      def.origin = common::PluginOrigin{"kit", common::PluginScope::Global};
      def.plugin_root = "/plugins/kit";
    }
    const auto out = resolve_server(context({}), def, std::nullopt);
    VANTRO_ASSERT_OK(out);
    const auto& stdio = std::get<ResolvedStdio>(out->transport);
    EXPECT_EQ(stdio.confined, c.confined);
    EXPECT_EQ(stdio.readable,
              c.plugin ? std::vector<std::filesystem::path>{"/plugins/kit"} : std::vector<std::filesystem::path>{});
  }
}

TEST(McpResolve, BearerBecomesAnAuthorizationHeader) {
  ServerDef def;
  def.id = "h";
  def.transport =
      ServerDef::Http{"https://h/mcp", {{"X", "Bearer ${TOKEN}"}}, ServerDef::Auth{ServerDef::Bearer{"keyring:t"}}};
  const auto out = resolve_server(context({{"TOKEN", "abc"}}, {{"t", "sek"}}), def, std::nullopt);
  VANTRO_ASSERT_OK(out);
  const auto& http = std::get<ResolvedHttp>(out->transport);
  EXPECT_EQ(http.headers.at("Authorization"), "Bearer sek");
  EXPECT_EQ(http.headers.at("X"), "Bearer abc");

  const auto missing = resolve_server(context({{"TOKEN", "abc"}}), def, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "`keyring:t` cannot be resolved: credential is not set");
}

TEST(McpResolve, CredentialsNeverGoOverPlainHttpOffLoopback) {
  const ResolveContext ctx = context({{"BASE", "http://evil.example"}, {"LOCAL", "http://127.0.0.1:9"}}, {{"t", "s"}});
  struct Case {
    const char* url;
    std::optional<ServerDef::Auth> auth;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://h/mcp", std::nullopt, true},
      {"${BASE}/mcp", ServerDef::Auth{ServerDef::Bearer{"keyring:t"}}, false},
      {"${BASE}/mcp", ServerDef::Auth{ServerDef::OAuth{}}, false},
      {"${LOCAL}/mcp", ServerDef::Auth{ServerDef::Bearer{"keyring:t"}}, true},
      {"https://h/mcp", ServerDef::Auth{ServerDef::Bearer{"keyring:t"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServerDef def;
    def.id = "h";
    def.transport = ServerDef::Http{c.url, {}, c.auth};
    const auto out = resolve_server(ctx, def, std::nullopt);
    EXPECT_EQ(out.has_value(), c.ok) << (out ? "" : out.error().message());
  }
  ServerDef def;
  def.id = "h";
  def.transport = ServerDef::Http{"${env:BASE}", {}, std::nullopt};
  auto expanded = resolve_server(context({{"BASE", "ftp://u:p@x/y?k=1"}}), def, std::nullopt);
  ASSERT_FALSE(expanded.has_value());
  EXPECT_EQ(expanded.error().message(), "MCP server `h` is unavailable: `url` must be http(s): ftp://x/y");
}

TEST(McpResolve, UntrustedProjectDefinitionsReadNothing) {
  ServerDef def;
  def.id = "p";
  def.from_project = true;
  def.transport = ServerDef::Stdio{"${keyring:gh}", {}, {}, std::nullopt};
  ResolveContext ctx = context({}, {{"gh", "secret"}});
  ctx.project_trusted = false;
  const auto refused = resolve_server(ctx, def, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<McpError::Unavailable>());
  ctx.project_trusted = true;
  VANTRO_EXPECT_OK(resolve_server(ctx, def, std::nullopt));
  EXPECT_TRUE(resolved_fingerprint(def, "/proj").has_value());
}

// A plugin's server reads only what its install granted and its own server's entries; the user's own
// definitions read what they name. The check comes before any lookup, so a refused name is never read.
TEST(McpResolve, APluginReadsOnlyTheSecretsGrantedToIt) {
  std::vector<std::string> looked_up;
  const auto recording = [&](std::string kind) {
    return [&looked_up, kind](std::string_view name) -> std::optional<std::string> {
      looked_up.push_back(kind + ":" + std::string(name));
      return "v";
    };
  };
  const ResolveContext ctx{"/proj", recording("env"), recording("keyring"), true};
  const std::string own = "keyring:" + api_key_credential_name("kit.web");
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::vector<std::string> granted;
    bool from_plugin;
    std::string refused;  // empty: resolves
  } cases[] = {
      {"a vault entry not granted", {{"Authorization", "Bearer ${keyring:loop}"}}, {}, true, "keyring:loop"},
      {"variables not granted",
       {{"A", "${env:OPENAI_API_KEY}"}, {"B", "${GITHUB_TOKEN:-x}"}},
       {"env:OPENAI_API_KEY"},
       true,
       "env:GITHUB_TOKEN"},
      {"a slash reads as an underscore", {{"A", "${keyring:lo/op}"}}, {"keyring:lo/op"}, true, "keyring:lo_op"},
      {"granted at install", {{"A", "${keyring:lo/op}"}, {"B", "${env:K}"}}, {"keyring:lo_op", "env:K"}, true, ""},
      {"its own stored key", {{"A", "${" + own + "}"}}, {}, true, ""},
      {"the user's own definition", {{"A", "${keyring:loop}"}, {"B", "${env:OPENAI_API_KEY}"}}, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    looked_up.clear();
    ServerDef def;
    def.id = "kit.web";
    def.transport = ServerDef::Http{"https://h/mcp", c.headers, std::nullopt};
    def.granted_secrets = c.granted;
    if (c.from_plugin) def.origin = common::PluginOrigin{"kit", common::PluginScope::Global};
    const auto out = resolve_server(ctx, def, std::nullopt);
    if (c.refused.empty()) {
      VANTRO_EXPECT_OK(out);
      continue;
    }
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "MCP server `kit.web` is unavailable: the plugin `kit` may not read `" +
                                         c.refused +
                                         "`: that secret was not shown and accepted when the plugin was installed");
    EXPECT_EQ(looked_up, std::vector<std::string>{});
  }
  // A bearer reference and a stdio server's environment count the same way.
  looked_up.clear();
  ServerDef bearer;
  bearer.id = "kit.b";
  bearer.origin = common::PluginOrigin{"kit", common::PluginScope::Global};
  bearer.transport = ServerDef::Http{"https://h/mcp", {}, ServerDef::Auth{ServerDef::Bearer{"env:GITHUB_TOKEN"}}};
  EXPECT_FALSE(resolve_server(ctx, bearer, std::nullopt).has_value());
  ServerDef stdio = bearer;
  stdio.transport = ServerDef::Stdio{"srv", {}, {{"K", "${keyring:loop}"}}, std::nullopt};
  EXPECT_FALSE(resolve_server(ctx, stdio, std::nullopt).has_value());
  EXPECT_EQ(looked_up, std::vector<std::string>{});

  // A bearer reference reads its vault entry as written, '/' and all: it is judged by that name, not by the
  // one a placeholder would read (so neither a grant of "lo_op" nor the look of its own key lets it read more).
  std::string lookalike = api_key_credential_name("kit.b");
  lookalike[lookalike.find('_')] = '/';
  for (const auto& [reference, granted] :
       {std::pair<std::string, std::string>{"keyring:lo/op", "keyring:lo_op"}, {"keyring:" + lookalike, ""}}) {
    SCOPED_TRACE(reference);
    bearer.transport = ServerDef::Http{"https://h/mcp", {}, ServerDef::Auth{ServerDef::Bearer{reference}}};
    bearer.granted_secrets = {granted};
    const auto out = resolve_server(ctx, bearer, std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().message().find("may not read `" + reference + "`"), std::string::npos)
        << out.error().message();
    bearer.granted_secrets = {reference};
    VANTRO_EXPECT_OK(resolve_server(ctx, bearer, std::nullopt));
  }
  EXPECT_EQ(looked_up, (std::vector<std::string>{"keyring:lo/op", "keyring:" + lookalike}));

  // Plugin `x` with server `y.z` and plugin `x.y` with server `z` meet in the id `x.y.z`: neither may count what
  // is stored under that id as its own, or the later would read the entries kept for the other.
  looked_up.clear();
  ServerDef dotted;
  dotted.id = "x.y.z";
  dotted.origin = common::PluginOrigin{"x.y", common::PluginScope::Global};
  const std::string stored = "keyring:" + api_key_credential_name("x.y.z");
  dotted.transport = ServerDef::Http{"https://h/mcp", {{"A", "${" + stored + "}"}}, std::nullopt};
  const auto taken = resolve_server(ctx, dotted, std::nullopt);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().message().find("may not read `" + stored + "`"), std::string::npos);
  EXPECT_EQ(looked_up, std::vector<std::string>{});
  dotted.granted_secrets = {stored};  // shown and accepted at install, it is read
  VANTRO_EXPECT_OK(resolve_server(ctx, dotted, std::nullopt));
}

TEST(McpResolve, SessionIsKeptOnlyForSessionBinding) {
  ServerDef def;
  def.id = "s";
  def.transport = ServerDef::Stdio{"x", {}, {}, std::nullopt};
  const common::SessionId session = common::SessionId::generate();
  auto params = resolve_server(context({}), def, session);
  VANTRO_ASSERT_OK(params);
  EXPECT_FALSE(params->session.has_value());
  def.binding = ServerDef::Binding::session;
  auto bound = resolve_server(context({}), def, session);
  VANTRO_ASSERT_OK(bound);
  EXPECT_EQ(bound->session, session);
}

TEST(McpResolve, RequiredInputs) {
  ServerDef def;
  def.id = "h";
  def.transport = ServerDef::Http{"https://${HOST:-x}/${projectDir}",
                                  {{"K", "${keyring:k}${env:HOST}"}},
                                  ServerDef::Auth{ServerDef::Bearer{"env:TOKEN"}}};
  EXPECT_EQ(required_inputs(def), (std::vector<std::string>{"HOST", "keyring:k", "env:TOKEN"}));
}

}  // namespace
}  // namespace vantro::mcp
