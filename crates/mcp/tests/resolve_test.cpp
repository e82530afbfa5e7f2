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
