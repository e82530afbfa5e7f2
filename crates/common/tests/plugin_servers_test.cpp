#include <gtest/gtest.h>

#include "plugin_test_support.hpp"
#include "vantro/common/plugin_servers.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;
using plugin_testing::Scratch;

ParsedDefinitions load(const Scratch& s, const std::string& name, const std::string& json) {
  const fs::path file = s.write(name, json);
  auto parsed = load_definition_file(file, std::nullopt);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::move(*parsed);
}

TEST(LoadDefinitionFile, ServerTable) {
  struct Case {
    const char* label;
    const char* json;
    const char* id;       // expected server id, or nullptr when a problem is expected
    const char* problem;  // expected problem message
  };
  const std::vector<Case> cases = {
      {"stdio by command", R"({"mcpServers": {"a": {"command": "srv"}}})", "a", nullptr},
      {"both command and url is stdio", R"({"servers": {"a": {"command": "c", "url": "https://u"}}})", "a", nullptr},
      {"servers inside mcp", R"({"mcp": {"servers": {"a": {"url": "https://u"}}}})", "a", nullptr},
      {"mcpServers not an object: single definition", R"({"mcpServers": "x", "command": "c"})", "mcp", nullptr},
      {"type in capitals", R"({"mcpServers": {"a": {"type": "Streamable-HTTP", "url": "http://u"}}})", "a", nullptr},
      {"numeric type ignored", R"({"mcpServers": {"a": {"type": 5, "url": "http://u"}}})", "a", nullptr},
      {"placeholder url", R"({"mcpServers": {"a": {"url": "${BASE}/mcp"}}})", "a", nullptr},
      {"transport object first",
       R"({"mcpServers": {"a": {"transport": {"type": "stdio", "command": "c"}, "url": "ftp://x"}}})", "a", nullptr},
      {"blank id", R"({"mcpServers": {" ": {"command": "c"}}})", nullptr, "the server id is empty"},
      {"not an object", R"({"mcpServers": {"a": []}})", nullptr, "expected an object"},
      {"sse", R"({"mcpServers": {"a": {"type": "SSE", "url": "https://u"}}})", nullptr,
       "the legacy SSE transport is not supported — use a streamable HTTP endpoint (`\"type\": \"http\"`) or run "
       "the server over stdio"},
      {"unknown type", R"({"mcpServers": {"a": {"type": "", "command": "c"}}})", nullptr, "unknown transport type ``"},
      {"neither", R"({"mcpServers": {"a": {"name": "n"}}})", nullptr,
       "neither `command` (stdio) nor `url` (http) is set"},
      {"blank command", R"({"mcpServers": {"a": {"command": " \t"}}})", nullptr,
       "`command` is required for a stdio server"},
      {"blank url", R"({"mcpServers": {"a": {"url": "  "}}})", nullptr, "`url` is required for an http server"},
      {"ftp url", R"({"mcpServers": {"a": {"url": "ftp://h/x"}}})", nullptr, "`url` must be http(s): ftp://h/x"},
      {"nothing defined", R"({"name": "x"})", nullptr,
       "no `mcpServers` object and no `command` / `url` — nothing here defines a server"},
  };
  for (const Case& c : cases) {
    Scratch s;
    const ParsedDefinitions parsed = load(s, "mcp.json", c.json);
    if (c.id != nullptr) {
      ASSERT_EQ(parsed.definitions.size(), 1u) << c.label;
      EXPECT_EQ(parsed.definitions[0].id, c.id) << c.label;
      EXPECT_TRUE(parsed.problems.empty()) << c.label;
    } else {
      EXPECT_TRUE(parsed.definitions.empty()) << c.label;
      ASSERT_EQ(parsed.problems.size(), 1u) << c.label;
      EXPECT_EQ(parsed.problems[0].message, c.problem) << c.label;
      EXPECT_EQ(parsed.problems[0].path, s.path() / "mcp.json") << c.label;
    }
  }
}

TEST(LoadDefinitionFile, FieldsAndDefaults) {
  Scratch s;
  const ParsedDefinitions parsed = load(s, ".mcp.json", R"({
    "command": "srv", "args": ["x", 3, 1.5, true, null, {}], "env": {"B": 2, "A": "a", "N": null},
    "tools": ["t"], "exclude": ["e1"], "excludeTools": "not a list", "exclude_tools": ["e2"],
    "name": "Nice", "enabled": false, "binding": "Session"
  })");
  ASSERT_EQ(parsed.definitions.size(), 1u);
  const ServerDef& def = parsed.definitions[0];
  EXPECT_EQ(def.id, ".mcp");
  const auto& stdio = std::get<ServerDef::Stdio>(def.transport);
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"x", "3", "1.5", "true"}));
  EXPECT_EQ(stdio.env, (std::map<std::string, std::string>{{"A", "a"}, {"B", "2"}}));
  EXPECT_FALSE(stdio.cwd.has_value());
  EXPECT_EQ(def.tools, std::vector<std::string>{"t"});
  EXPECT_EQ(def.exclude, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(def.name, "Nice");
  EXPECT_EQ(def.enabled, false);
  EXPECT_EQ(def.binding, ServerDef::Binding::params);
}

TEST(LoadDefinitionFile, ReadAndSyntaxFailures) {
  Scratch s;
  const auto missing = load_definition_file(s.path() / "none.json", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  const fs::path bad = s.write("bad.json", "{\"a\": ]");
  const auto syntax = load_definition_file(bad, std::nullopt);
  ASSERT_FALSE(syntax.has_value());
  EXPECT_TRUE(syntax.error().starts_with(bad.string() + ": ")) << syntax.error();
  EXPECT_NE(syntax.error().find("line 1"), std::string::npos) << syntax.error();
}

TEST(DefinitionError, DisplayPutsServerAndPathAheadOfTheMessage) {
  EXPECT_EQ((DefinitionError{"m", "s", fs::path("/p/f.json")}.display()), "MCP server `s` (/p/f.json): m");
  EXPECT_EQ((DefinitionError{"m", "s", std::nullopt}.display()), "MCP server `s`: m");
  EXPECT_EQ((DefinitionError{"m", std::nullopt, fs::path("/p")}.display()), "/p: m");
  EXPECT_EQ((DefinitionError{"m", std::nullopt, std::nullopt}.display()), "m");
}

}  // namespace
}  // namespace vantro::common
