// Grants: which calls can be granted, the literal patterns, the files, the machine filter and two
// processes writing one file at once.
#include "vantro/permissions/grants.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fixture.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::permissions {
namespace {

using transcript::GrantScope;

using testing::shell;

TEST(GrantPreview, OnlySingleStaticShellCommands) {
  struct Case {
    std::string tool, args;
    std::optional<std::string> preview;
  } cases[] = {
      {"shell", shell("  git status  "), "git status"},
      {"shell", shell("ls | wc -l"), std::nullopt},
      {"shell", shell("a && b"), std::nullopt},
      {"shell", shell("a; b"), std::nullopt},
      {"shell", shell("a || b"), std::nullopt},
      {"shell", shell("echo $(id)"), std::nullopt},
      {"shell", shell("   "), std::nullopt},
      {"shell", "not json", std::nullopt},
      {"shell", R"({"command":1})", std::nullopt},
      {"write_file", shell("git status"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(grant_preview(c.tool, c.args), c.preview);
  }
}

TEST(GrantPattern, QuotesEveryWordSoItMatchesOnlyItself) {
  EXPECT_EQ(literal_grant_pattern("git status"), "'git' 'status'");
  EXPECT_EQ(literal_grant_pattern("rm -rf *"), "'rm' '-rf' '*'");
  EXPECT_EQ(literal_grant_pattern("FOO=1 make > out.txt"), "FOO='1' 'make' > 'out.txt'");
  EXPECT_EQ(literal_grant_pattern("echo it's"), std::nullopt);  // does not lex
  EXPECT_EQ(literal_grant_pattern("echo \"it's\""), "'echo' 'it'\\''s'");
  EXPECT_EQ(literal_grant_pattern("cat $F"), std::nullopt);

  auto matches = [](std::string_view pattern, std::string_view command) {
    policy_core::CommandRule rule{"grant:x", std::string(pattern), policy_core::Effect::allow, true, false};
    auto commands = policy_core::parse_simple_commands(command);
    return commands && commands->size() == 1 && rule.matches((*commands)[0]);
  };
  const std::string rm = *literal_grant_pattern("rm -rf *");
  EXPECT_TRUE(matches(rm, "rm -rf *"));
  EXPECT_FALSE(matches(rm, "rm -rf /home/u"));
  const std::string redirect = *literal_grant_pattern("make > out.txt");
  EXPECT_TRUE(matches(redirect, "make > out.txt"));
  EXPECT_FALSE(matches(redirect, "make > ~/.bashrc"));
}

TEST(MachineName, EnvironmentOrderTrimAndCut) {
  auto env = [](std::map<std::string, std::string> vars) -> EnvLookup {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(machine_name(env({{"HOSTNAME", " dev box "}}), "/d"), "dev_box");
  EXPECT_EQ(machine_name(env({{"COMPUTERNAME", "DESK-7"}}), "/d"), "DESK-7");
  EXPECT_EQ(machine_name(env({{"HOSTNAME", std::string(60, 'h')}}), "/d"), std::string(48, 'h'));
  // A blank HOSTNAME does not fall through to COMPUTERNAME.
  EXPECT_EQ(machine_name(env({{"HOSTNAME", "  "}, {"COMPUTERNAME", "DESK"}}), "/data/v"), "_data_v");
  EXPECT_FALSE(machine_name(env({}), "/d").empty());
}

TEST(DeriveGrant, IdCarriesScopeTimeAndMachine) {
  testing::PolicyHome h;
  const auto when =
      std::chrono::sys_days{std::chrono::March / 1 / 2026} + std::chrono::hours(9) + std::chrono::minutes(30);
  auto rule = derive_grant_rule("shell", shell("git status"), GrantScope::Workspace, when, *h.grants);
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->id, "grant:workspace:2026-03-01T09:30:00Z:machine:devbox");
  EXPECT_EQ(rule->pattern, "'git' 'status'");
  EXPECT_EQ(rule->effect, policy_core::Effect::allow);
  EXPECT_FALSE(derive_grant_rule("read_file", R"({"path":"a"})", GrantScope::Session, when, *h.grants));
}

TEST(PersistGrant, OneRulePerCommandAndOnlyLastingScopes) {
  testing::PolicyHome h;
  auto rule = *derive_grant_rule("shell", shell("make test"), GrantScope::Session, {}, *h.grants);
  auto path = h.grants->persist(GrantScope::Session, h.session, h.workspace, rule);
  VANTRO_ASSERT_OK(path);
  EXPECT_EQ(*path, h.grants->session_grants_folder(h.session) / "grants.yaml");
  auto again = h.grants->persist(GrantScope::Session, h.session, h.workspace, rule);
  VANTRO_ASSERT_OK(again);
  auto loaded = h.grants->load(h.workspace, h.session, false);
  ASSERT_EQ(loaded.rules.commands.size(), 1u);
  EXPECT_EQ(loaded.rules.commands[0].pattern, "'make' 'test'");

  auto turn = h.grants->persist(GrantScope::Turn, h.session, h.workspace, rule);
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error(), "Turn 不是需要落盘的授权");
  // Another session never sees it.
  EXPECT_TRUE(h.grants->load(h.workspace, common::SessionId::generate(), false).rules.commands.empty());
}

TEST(PersistGrant, UnreadableFileIsLeftAlone) {
  testing::PolicyHome h;
  const auto file = h.root.write("home/.config/vantro/grants.yaml", "commands: [oops");
  auto rule = *derive_grant_rule("shell", shell("make"), GrantScope::Global, {}, *h.grants);
  auto stored = h.grants->persist(GrantScope::Global, h.session, h.workspace, rule);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("授权文件读不了（" + file.string() + "）：")) << stored.error();
  auto loaded = h.grants->load(h.workspace, h.session, true);
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_TRUE(loaded.warnings[0].starts_with("授权文件读不了（"));
}

TEST(LoadGrants, WorkspaceFileKeepsOnlyThisMachinesGrantsAndRestrictsUntilTrusted) {
  testing::PolicyHome h;
  h.root.write("home/ws/.vantro/grants.yaml", R"(policy:
  version: 1
  default: ask
  commands:
    - id: grant:workspace:2026-03-01T09:30:00Z:machine:other
      pattern: make deploy
      effect: allow
    - id: grant:workspace:2026-03-01T09:30:00Z:machine:devbox
      pattern: make test
      effect: allow
    - id: team-allow-make
      pattern: make
      effect: allow
    - id: team-deny-push
      pattern: git push
      effect: deny
)");
  auto trusted = h.grants->load(h.workspace, h.session, true);
  ASSERT_EQ(trusted.rules.commands.size(), 3u);
  EXPECT_EQ(trusted.rules.commands[0].pattern, "'make' 'test'");
  EXPECT_EQ(trusted.rules.commands[1].id, "team-allow-make");
  ASSERT_EQ(trusted.warnings.size(), 1u);
  EXPECT_EQ(trusted.warnings[0],
            "项目授权 make deploy 是别的机器批准的，已忽略（grant:workspace:2026-03-01T09:30:00Z:machine:other）");

  auto untrusted = h.grants->load(h.workspace, h.session, false);
  ASSERT_EQ(untrusted.rules.commands.size(), 1u);
  EXPECT_EQ(untrusted.rules.commands[0].id, "team-deny-push");
  EXPECT_EQ(untrusted.warnings.size(), 2u);
}

TEST(PersistGrant, TwoProcessesGrantingAtOnceKeepEveryGrant) {
  testing::PolicyHome h;
  constexpr int kPerProcess = 15;
  auto results = vantro::testing::run_in_processes(2, [&](int i) {
    for (int k = 0; k < kPerProcess; ++k) {
      auto rule = derive_grant_rule("shell", shell("echo p" + std::to_string(i) + "-" + std::to_string(k)),
                                    GrantScope::Global, {}, *h.grants);
      if (!rule || !h.grants->persist(GrantScope::Global, h.session, h.workspace, *rule)) return std::string("failed");
    }
    return std::string("ok");
  });
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok"}));
  auto loaded = h.grants->load(h.workspace, h.session, true);
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_EQ(loaded.rules.commands.size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace vantro::permissions
