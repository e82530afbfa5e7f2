// Definition files with authentication: the rules the MCP client adds to the shared reader.

#include "vantro/mcp/definitions.hpp"

#include <gtest/gtest.h>

#include "vantro/codec/parse.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::mcp {
namespace {

common::ParsedDefinitions parse(std::string_view json) {
  auto doc = codec::parse_json(json);
  if (!doc) throw std::runtime_error(doc.error().message());
  return parse_definitions(*doc, "mcp", std::nullopt, "mcp.json");
}

TEST(McpDefinitions, AuthRules) {
  struct Case {
    const char* label;
    const char* server;   // the server object
    const char* problem;  // nullptr when the server is accepted
  };
  const std::vector<Case> cases = {
      {"bearer", R"({"url": "https://h/mcp", "auth": {"type": "bearer", "credential": "env:TOK"}})", nullptr},
      {"bearer over plain http is read (refused at connect)",
       R"({"url": "http://h/mcp", "auth": {"type": "bearer", "credential": "keyring:t"}})", nullptr},
      {"oauth on localhost", R"({"url": "http://localhost:8080/mcp", "auth": {"type": "oauth"}})", nullptr},
      {"oauth on 127.0.0.1", R"({"url": "http://127.0.0.1/mcp", "auth": {"type": "oauth"}})", nullptr},
      {"oauth on ::1", R"({"url": "http://[::1]:9/mcp", "auth": {"type": "oauth"}})", nullptr},
      {"oauth with placeholder url", R"({"url": "${BASE}/mcp", "auth": {"type": "oauth"}})", nullptr},
      {"oauth over plain http elsewhere", R"({"url": "http://example.com/mcp", "auth": {"type": "oauth"}})",
       "an OAuth MCP endpoint must use HTTPS (HTTP is allowed only for localhost/loopback development)"},
      {"oauth host that only starts like loopback",
       R"({"url": "http://127.0.0.1.evil.com/", "auth": {"type": "oauth"}})",
       "an OAuth MCP endpoint must use HTTPS (HTTP is allowed only for localhost/loopback development)"},
      {"auth not an object", R"({"url": "https://h", "auth": "bearer"})", "`auth` must be an object"},
      {"auth without type", R"({"url": "https://h", "auth": {}})", "`auth.type` is required"},
      {"header conflict before the type", R"({"url": "https://h", "headers": {"authorization": "x"},
          "auth": {"type": "magic"}})",
       "`auth` and an `Authorization` header cannot both be configured"},
      {"secret without id", R"({"url": "https://h", "auth": {"type": "oauth", "client_secret": "env:S"}})",
       "`auth.client_secret` requires `auth.client_id` for OAuth"},
      {"bearer without credential", R"({"url": "https://h", "auth": {"type": "bearer"}})",
       "`auth.credential` is required for bearer auth"},
      {"bad reference", R"({"url": "https://h", "auth": {"type": "bearer", "credential": "file:x"}})",
       "unknown credential scheme \"file\"; use env:VAR or keyring:NAME"},
      {"type is case-sensitive", R"({"url": "https://h", "auth": {"type": "OAuth"}})",
       "unsupported MCP auth type `OAuth`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parse(std::string(R"({"mcpServers": {"s": )") + c.server + "}}");
    if (c.problem == nullptr) {
      ASSERT_EQ(parsed.definitions.size(), 1u);
      EXPECT_TRUE(parsed.problems.empty());
    } else {
      ASSERT_EQ(parsed.problems.size(), 1u);
      EXPECT_EQ(parsed.problems[0].message, c.problem);
      EXPECT_EQ(parsed.problems[0].server, "s");
    }
  }
}

TEST(McpDefinitions, OAuthFieldsAreKept) {
  const auto parsed = parse(R"({"mcpServers": {"s": {"url": "https://h", "auth": {"type": "oauth",
      "client_id": "  app ", "client_secret": "keyring:sec", "scopes": ["a", 3]}}}})");
  ASSERT_EQ(parsed.definitions.size(), 1u);
  const auto& http = std::get<common::ServerDef::Http>(parsed.definitions[0].transport);
  ASSERT_TRUE(http.auth.has_value());
  const auto& oauth = std::get<common::ServerDef::OAuth>(*http.auth);
  EXPECT_EQ(oauth.client_id, "app");
  EXPECT_EQ(oauth.client_secret, "keyring:sec");
  EXPECT_EQ(oauth.scopes, (std::vector<std::string>{"a", "3"}));
}

TEST(McpDefinitions, FileFailures) {
  vantro::testing::TempDir dir;
  const auto missing = load_definition_file(dir / "none.json", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<McpError::Io>());

  const auto broken = load_definition_file(dir.write(".mcp.json", "{\n  \"a\": }"), std::nullopt);
  ASSERT_FALSE(broken.has_value());
  ASSERT_TRUE(broken.error().is<McpError::Definition>());
  EXPECT_TRUE(broken.error().message().starts_with((dir / ".mcp.json").string() + ": ")) << broken.error().message();
  EXPECT_NE(broken.error().message().find("line 2"), std::string::npos) << broken.error().message();

  const auto single = load_definition_file(dir.write(".mcp.json", R"({"command": "x"})"), std::nullopt);
  VANTRO_ASSERT_OK(single);
  ASSERT_EQ(single->definitions.size(), 1u);
  EXPECT_EQ(single->definitions[0].id, ".mcp");
}

}  // namespace
}  // namespace vantro::mcp
