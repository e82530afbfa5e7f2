#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/expected.hpp"

using namespace vantro::policy_core;
using vantro::testing::must;

namespace {

// The error text without the position the reader appends.
std::string error_of(std::string_view yaml) {
  auto r = parse_policy_yaml(yaml);
  if (r) return "ok";
  std::string m = r.error().message();
  auto at = m.find(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace

TEST(PolicyYamlReading, Errors) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  const Case cases[] = {
      {"policy:\n  version: 1\n  default: ask\n", "ok"},
      {"other: [1]\npolicy:\n  version: 1\n  default: deny\n", "ok"},
      {"policy:\n  default: ask\n", "invalid policy YAML: missing field `version`"},
      {"policy:\n  version: 1\n", "invalid policy YAML: missing field `default`"},
      {"nothing: 1\n", "invalid policy YAML: missing field `policy`"},
      {"policy:\n  version: 1\n  default: maybe\n",
       "invalid policy YAML: unknown variant `maybe`, expected one of `allow`, `ask`, `deny`"},
      {"policy:\n  version: 1\n  default: ask\n  rules: []\n", "invalid policy YAML: unknown field `rules`"},
      {"policy:\n  version: 1\n  default: ask\n  5: x\n", "invalid policy YAML: unknown field `5`"},
      {"policy:\n  version: 1\n  default: ask\n  commands:\n    - id: c\n      pattern: ls\n      effect: ask\n      "
       "comment: x\n",
       "invalid policy YAML: unknown field `comment`, expected one of `id`, `pattern`, `effect`, "
       "`require_static_args`, "
       "`allow_substitutions`"},
      {"policy:\n  version: 1\n  default: ask\n  paths:\n",
       "invalid policy YAML: invalid type: unit value, expected a sequence"},
      {"policy:\n  version: 1\n  default: ask\n  paths:\n    - id: p\n      zone: home\n      effect: ask\n",
       "invalid policy YAML: missing field `access`"},
      {"policy:\n  version: 1\n  default: ask\n  paths:\n    - {id: p, zone: home, access: [read, execute], effect: "
       "ask}\n",
       "invalid policy YAML: unknown variant `execute`, expected one of `read`, `write`, `delete`"},
      {"policy:\n  version: 1\n  default: ask\n  scripts:\n    - {id: s, zone: Workspace, effect: ask}\n",
       "invalid policy YAML: unknown variant `Workspace`, expected one of `workspace`, `home`, `system`, `sensitive`, "
       "`network`, `provider`, `other`, `unresolved`"},
      {"policy:\n  version: 1\n  default: ask\n  commands:\n    - {id: c, pattern: ls, effect: ask, "
       "require_static_args: yes}\n",
       "invalid policy YAML: invalid type: string \"yes\", expected a boolean"},
      {"policy:\n  version: 1\n  default: ask\n  commands:\n    - {id: 5, pattern: ls, effect: ask}\n",
       "invalid policy YAML: invalid type: integer `5`, expected a string"},
      {"policy:\n  version: 1\n  default: ask\n  commands: []\n  commands: []\n",
       "invalid policy YAML: duplicate field `commands`"},
      {"policy:\n  version: 1\n  default: ask\n  commands:\n    - [c, ls]\n",
       "invalid policy YAML: invalid length 2, expected struct CommandRule with 5 elements"},
      {"policy:\n  version: 2\n  default: ask\n", "unsupported policy version 2 (expected 1)"},
      {"policy:\n  version: 1\n  default: allow\n", "policy default must be ask or deny"},
      {"policy:\n  version: -1\n  default: ask\n", "invalid policy YAML: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.yaml), c.message) << c.yaml;
  // Errors of the character reader carry their real place, like those of the scanner.
  const std::pair<const char*, const char*> placed[] = {
      {"policy:\n  version: 1\n  default: \"a\x01\"\n", "control characters are not allowed at line 3 column 14"},
      {"policy:\n  version: 1\n  d\xC3\xA9"
       "fault: \xC2\x9F\n",
       "control characters are not allowed at line 3 column 12"},
      {"policy:\n  version: 1\n  default: [\n", "while parsing a flow node at line 4 column 1"},
  };
  for (const auto& [yaml, tail] : placed) {
    auto r = parse_policy_yaml(yaml);
    ASSERT_FALSE(r) << yaml;
    EXPECT_TRUE(r.error().message().ends_with(tail)) << r.error().message();
  }
}

TEST(PolicyYamlReading, ValuesAndDefaults) {
  auto p = parse_policy_yaml(
      "policy:\n  version: 1\n  default: deny\n"
      "  commands:\n    - [c, \"git status\", allow]\n"
      "  exec:\n    - {id: e, head: git, args: , effect: ask}\n    - {id: f, head: ls, args: [], effect: allow}\n"
      "  paths:\n    - {id: p, zone: null, glob: \"/w/**\", access: [read], effect: allow}\n"
      "  scripts:\n    - {id: s, zone: workspace, effect: allow}\n"
      "  protected_write: [\"/w/.vantro/policy.yaml\"]\n");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->commands[0], (CommandRule{"c", "git status", Effect::allow, true, false}));
  EXPECT_FALSE(p->exec[0].args);
  ASSERT_TRUE(p->exec[1].args);
  EXPECT_TRUE(p->exec[1].args->empty());
  EXPECT_FALSE(p->paths[0].zone);
  EXPECT_EQ(p->paths[0].glob, "/w/**");
  EXPECT_EQ(p->protected_write, (std::vector<std::string>{"/w/.vantro/policy.yaml"}));
  EXPECT_EQ(must(parse_policy_yaml("policy:\n  version: 1\n  default: ask\n  commands:\n"
                                   "    - {id: '5', pattern: ls, effect: ask}\n"))
                .commands[0]
                .id,
            "5");
}

TEST(PolicyYamlReading, WriteReadRoundTrip) {
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
  Policy p = Policy::builtin_default("/w", "/home/u", "vantro");
  // Control characters inside a quoted word: written escaped, read back unchanged.
  p.commands.push_back({"tricky", "echo \"a\\b\n\t\x01 \xE2\x80\xA8 end\"", Effect::ask, false, true});
  p.exec.push_back({"none", "ls", std::vector<std::string>{}, std::nullopt, Effect::allow, true});
  p.exec.push_back({"prefix", "git", std::nullopt, std::vector<std::string>{"log", "*"}, Effect::ask, false});
  p.paths.push_back({"g", std::nullopt, "/data/**", {Access::delete_}, Effect::deny});
  p.scripts.push_back({"sg", Zone::home, "~/bin/*", Effect::ask});
  auto back = parse_policy_yaml(p.to_yaml());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(back->to_yaml(), p.to_yaml());
}

// Every text the writer can be given reads back: the reader refuses C1 controls and the noncharacters
// U+FFFE and U+FFFF when they stand raw in the document.
TEST(PolicyYamlReading, WriterNeverWritesWhatTheReaderRefuses) {
  Policy p;
  const std::string tricky =
      "a\xC2\x80"
      "b\xC2\x85"
      "c\xC2\x9F d\xEF\xBF\xBE e\xEF\xBF\xBF f\x7F\x1B \xE2\x80\xA9";
  p.commands.push_back({"c1", "echo '" + tricky + "'", Effect::ask, true, false});
  p.exec.push_back({tricky, "x", std::nullopt, std::nullopt, Effect::ask, true});
  auto back = parse_policy_yaml(p.to_yaml());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);
  // A byte that is not UTF-8 cannot be read back at all: it is written as U+FFFD.
  EXPECT_EQ(quote_yaml_string("a\xFF"
                              "b"),
            "\"a\\uFFFDb\"");
}

TEST(PolicyFiles, Loading) {
  auto missing = load_policy_file("/nonexistent/policy.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read /nonexistent/policy.yaml: No such file or directory");
  std::string path = ::testing::TempDir() + "policy-bad-utf8.yaml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "policy:\n  version: 1\n  default: ask\n  # \xFF\n";
  }
  auto bad = load_policy_file(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to read " + path + ": stream did not contain valid UTF-8");
  {
    std::ofstream out(path, std::ios::binary);
    out << "policy:\n  version: 1\n  default: deny\n";
  }
  EXPECT_EQ(must(load_policy_file(path)).default_effect, Effect::deny);
  // A folder is not an empty document.
  auto folder = load_policy_file(::testing::TempDir());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "failed to read " + ::testing::TempDir() + ": Is a directory");
}
