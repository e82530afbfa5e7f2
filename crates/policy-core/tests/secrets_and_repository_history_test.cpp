// Files and variables that hold secrets without the usual key or .env name, and the repository's own history: read,
// copied or packed they ask, as do deleting .git and names from history fed to a program as its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "default_policy_fixture.hpp"
#include "test_support.hpp"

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

// The repository's folder holds its history: however it is named, cased or reached, deleting it or a part of it
// asks (the workspace's own is refused); its neighbours, and a build's output, stay plain deletions.
TEST(SecretsAndHistory, DeletingTheRepositorysOwnFolder) {
  expect_verdicts({"rm -rf .git", "rm -rf ./.git/", "rm -r .git/objects", "rm -rf .git/refs/heads/main",
                   "find .git -delete", "find .git -name '*.pack' -delete", "cd .git && rm -rf objects",
                   "rm -rf build .git", "mv .git /tmp/old", "rm -rf .GIT", "rm -rf vendor/lib/.git", "find . -delete"},
                  {"rm -rf build", "rm -rf .github/old", "rm -f .gitignore .gitattributes", "rm -rf .gitlab",
                   "find . -name '*.o' -delete", "rm -rf node_modules dist"});
  expect_verdicts({"Remove-Item .git -Recurse -Force", "Remove-Item -Recurse -Force .git\\objects",
                   "Remove-Item -Recurse -Force .\\.GIT\\", "Move-Item .git C:\\ws\\old"},
                  {"Remove-Item -Recurse -Force build", "Remove-Item .gitignore"}, ShellDialect::powershell);
  expect_verdicts({"rd /s /q .git", "rmdir /s /q .Git\\objects", "del /s /q .git\\index"},
                  {"rd /s /q build", "del /q .gitignore"}, ShellDialect::cmd);
}

const vantro::policy_core::testing::CorpusWorkspace& packed_workspace() {
  using vantro::policy_core::testing::WorkspaceFile;
  static const WorkspaceFile files[] = {{'f', ".env", "TOKEN=x\n"},
                                        {'f', "dist/app.js", ""},
                                        {'f', "docs/index.md", ""},
                                        {'f', "infra/main.tf", ""},
                                        {'f', "infra/terraform.tfstate", "{}\n"},
                                        {'f', ".git/objects/ab/cdef", ""},
                                        {'a', "assets.tgz", "a.png"}};
  static const vantro::policy_core::testing::CorpusWorkspace ws({}, {}, files);
  return ws;
}

// Packed, a secret's file loses its name to the archive's: a folder holding one asks whoever packs it, a folder
// without one, listing and unpacking stay plain.
TEST(SecretsAndHistory, FoldersPackedWithASecretsFileInThem) {
  using vantro::policy_core::testing::kPs;
  using Lines = std::vector<vantro::policy_core::testing::Case>;
  vantro::policy_core::testing::expect_sides(
      packed_workspace(),
      Lines{{"tar -cf x.tar . && cat x.tar"},
            {"tar cf - . | tar xOf - ./.env"},
            {"tar --create -zf infra.tgz infra"},
            {"tar -czvf all.tgz ./"},
            {"bsdtar -cf x.tar ."},
            {"zip -qr all.zip . && unzip -p all.zip .env"},
            {"zip -r infra.zip infra"},
            {"7z a all.7z ."},
            {"tar -rf dist.tar infra"},
            {"Compress-Archive -Path .env* -DestinationPath o.zip", kPs},
            {"Compress-Archive -Path infra\\*.tfstate -DestinationPath s.zip", kPs}},
      Lines{{"tar -czf dist.tgz dist"},
            {"tar -czf site.tgz dist docs"},
            {"zip -qr dist.zip dist"},
            {"7z a d.7z dist"},
            {"tar -tzf assets.tgz"},
            {"tar -xzf assets.tgz -C dist"},
            {"tar -cf src.tar infra/main.tf"},
            {"Compress-Archive -Path dist\\* -DestinationPath o.zip", kPs},
            {"Compress-Archive -Path dist\\*.js -DestinationPath o.zip", kPs}});
}

}  // namespace
}  // namespace secrets_and_history
