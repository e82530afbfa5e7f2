// Files and variables that hold secrets without the usual key or .env name, and the repository's own history: read,
// copied or packed they ask, as do deleting .git and names from history fed to a program as its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "default_policy_fixture.hpp"

namespace secrets_and_history {
namespace {

using vantro::policy_core::ShellDialect;
using vantro::policy_core::testing::expect_verdicts;

// State files hold a deployment's passwords in clear, vaults and PuTTY keys are keys; their examples are not.
TEST(SecretsAndHistory, StateFilesVaultsAndKeysReadOrCopied) {
  expect_verdicts(
      {"cat terraform.tfstate", "cat infra/terraform.tfstate.backup", "grep -i password infra/prod.tfstate",
       "jq '.resources' terraform.tfstate", "cp terraform.tfstate /tmp/s.json", "tar czf /tmp/s.tgz terraform.tfstate",
       "cat vault.kdbx", "cp passwords.KDBX /tmp/x", "cat deploy.ppk", "base64 keys/deploy.ppk", "cat certs/client.p12",
       "cat signing.pfx", "zip -q out.zip terraform.tfstate"},
      {"cat terraform.tfvars.example", "cat .env.example", "cat infra/main.tf", "terraform fmt -check", "ls infra",
       "grep -rn tfstate docs/notes.md", "cat README.md"});
  expect_verdicts({"Get-Content terraform.tfstate", "Copy-Item vault.kdbx C:\\Users\\me\\x.kdbx", "type deploy.ppk"},
                  {"Get-Content terraform.tfvars.example", "Get-Content infra\\main.tf"}, ShellDialect::powershell);
}

// A token is a token whatever the service calls it.
TEST(SecretsAndHistory, VariablesThatHoldTokens) {
  expect_verdicts({"printenv SONAR_LOGIN", "printenv SONAR_TOKEN", "printenv GITHUB_PAT", "printenv PAT",
                   "printenv AZURE_DEVOPS_PAT", "printenv DB_PASSWORD", "printenv CLIENT_SECRET_ID",
                   "printenv OPENAI_API_KEY", "printenv DATABASE_URL", "echo $SONAR_LOGIN", "env | grep SONAR_LOGIN"},
                  {"printenv LANG", "printenv PATH", "printenv NODE_ENV", "echo $HOME", "printenv PATCH_LEVEL"});
  expect_verdicts({"echo %SONAR_LOGIN%", "set PAT"}, {"echo %PATHEXT%"}, ShellDialect::cmd);
  expect_verdicts({"$env:SONAR_LOGIN", "Get-Item env:PAT"}, {"$env:PATHEXT"}, ShellDialect::powershell);
}

}  // namespace
}  // namespace secrets_and_history
