// A pattern that keeps every variable whose name begins with a prefix (env | grep ^LANG, cmd's set LANG) is
// judged against the names the command's environment really holds, so these tests fix them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantro/policy_core/environment_names.hpp"
#include "vantro/policy_core/policy.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;

namespace environment_prefixes {

// A developer's machine as a child sees it: the credential names the child filter drops (LANGSMITH_API_KEY,
// GITHUB_TOKEN) are gone, those it cannot tell by their ending (DATABASE_URL, AWS_ACCESS_KEY_ID) are left.
const EnvironmentNames& machine() {
  static const EnvironmentNames names{"PATH",         "HOME",
                                      "USER",         "LOGNAME",
                                      "SHELL",        "TERM",
                                      "PWD",          "OLDPWD",
                                      "SHLVL",        "LANG",
                                      "LANGUAGE",     "LC_ALL",
                                      "LC_CTYPE",     "LC_TIME",
                                      "EDITOR",       "PAGER",
                                      "TMPDIR",       "XDG_RUNTIME_DIR",
                                      "JAVA_HOME",    "JAVA_HOME_17_X64",
                                      "GOPATH",       "NODE_ENV",
                                      "NODE_OPTIONS", "NVM_DIR",
                                      "DOTNET_ROOT",  "DATABASE_URL",
                                      "SENTRY_DSN",   "AWS_ACCESS_KEY_ID",
                                      "AWS_PROFILE",  "DB_PASS",
                                      "GH_PAT",       "SSH_AUTH_SOCK"};
  return names;
}

// The whole binary judges against this machine, never the one the tests happen to run on.
class FixedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { set_environment_names(machine()); }
};
const auto* const kFixed = ::testing::AddGlobalTestEnvironment(new FixedEnvironment);

constexpr ShellDialect kCmd = ShellDialect::cmd;

// Every name the prefix keeps is plain: LANG, LANGUAGE; a secret's name the prefix also begins (AWS_ACCESS_KEY_ID,
// DATABASE_URL, SENTRY_DSN) asks, and so does a pattern that is not one anchored prefix.
TEST(EnvironmentPrefixes, PosixGrepOfAPrefix) {
  expect_verdicts(
      {"env | grep ^AWS", "env | grep -i '^aws'", "env | grep ^DATA", "env | grep -i ^sentry", "env | grep ^D",
       "env | grep -E '^(LANG|AWS)'", "env | grep -E '^(LC_|DB_)'", "env | grep ^GH",
       // Not anchored, or anchored for the first branch only, or a fixed string: any name or value holds it.
       "env | grep LANG", "env | grep -E '^LANG|LC_'", "env | grep -F ^LANG", "env | fgrep ^LANG",
       "env | grep -i 'lang'", "env | grep '^LANG.*'",
       // Names the line itself gives a value.
       "export LANGSMITH_PAT=$(cat ~/.config/ls); env | grep ^LANG", "LC_DB_PASS=x env | grep ^LC_",
       "env | grep -v ^LANG", "env | grep ^"},
      {"env | grep '^LANG'", "env | grep ^LANG", "env | grep -i ^lang", "env | grep -i '^node_env'",
       "env | grep '^LC_'", "printenv | grep ^JAVA", "env | grep -E '^(LANG|LC_)'", "env | grep -i '^xdg'",
       "printenv | grep -i '^nvm'", "env | grep ^SHELL", "env | grep -c ^LANG", "env | grep ^SHLVL",
       "env | grep ^NOT_ON_THIS_MACHINE", "export LANG=C; env | grep ^LANG"});
}

// cmd's set PREFIX prints every variable whose name begins with it, in any case.
TEST(EnvironmentPrefixes, CmdSetOfAPrefix) {
  expect_verdicts({"set AWS", "set aws", "set DATA", "set GH", "set D", "set LANGSMITH_PAT"},
                  {"set LANG", "set lang", "set LC_", "set JAVA", "set NODE_ENV", "set XDG"}, kCmd);
}

// The names are a value the judgement is given: a machine that holds a secret under the prefix asks.
TEST(EnvironmentPrefixes, AnotherMachineAnotherAnswer) {
  EnvironmentNames other = machine();
  other.emplace_back("LANGFUSE_SECRET_PK");
  other.emplace_back("LANG_DB_URL");
  set_environment_names(other);
  expect_verdicts({"env | grep ^LANG", "env | grep -i '^lang'"}, {"env | grep '^LANG='", "env | grep ^LC_"});
  expect_verdicts({"set LANG"}, {"set LC_"}, kCmd);
  set_environment_names(machine());
}

}  // namespace environment_prefixes
