// Files and variables that hold secrets without the usual key or .env name, and the repository's own history: read,
// copied or packed they ask, as do deleting .git and names from history fed to a program as its words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "default_policy_fixture.hpp"
#include "test_support.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"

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
  static const WorkspaceFile files[] = {
      {'f', ".env", "TOKEN=x\n"},
      {'f', "dist/app.js", ""},
      {'f', "docs/index.md", ""},
      {'f', "infra/main.tf", ""},
      {'f', "infra/terraform.tfstate", "{}\n"},
      {'f', ".git/objects/ab/cdef", ""},
      {'a', "assets.tgz", "a.png"},
      {'f', "web/.npmrc", "registry=https://npm.example/\n//npm.example/:_authToken=npm_x1\n"},
      {'f', ".npmrc", "//registry.npmjs.org/:_authToken=${NPM_TOKEN}\nsave-exact=true\n"}};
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

// A project's .npmrc is its settings, unless it writes a registry's token in itself.
TEST(SecretsAndHistory, RegistryTokensWrittenInAProjectsNpmrc) {
  vantro::policy_core::testing::expect_sides(
      packed_workspace(), std::vector<std::string>{"cat web/.npmrc", "grep -n auth web/.npmrc", "cp web/.npmrc /tmp/n"},
      std::vector<std::string>{"cat .npmrc", "grep -n registry .npmrc"});
}

// A clone whose past held a file named as wc's option: added in the second commit, gone from the third (HEAD), so
// neither the index nor the disk holds it. A branch `topic` adds a plain file beside main's first commit.
class HistoryRepository {
 public:
  HistoryRepository() : w_((root_ / "w").string()), h_((root_ / "home").string()) {
    root_.write("home/.bashrc", "x\n");
    root_.write("w/a.txt", "a\n");
    const std::string git = "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main";
    const std::string script = "cd '" + w_ + "' && " + git + " init -q && " + git + " add a.txt && " + git +
                               " commit -qm one && " + git + " branch topic && echo x > ./--files0-from=x && " + git +
                               " add -- ./--files0-from=x && " + git + " commit -qm two && " + git +
                               " rm -q -- ./--files0-from=x && " + git + " commit -qm three && " + git +
                               " checkout -q topic && echo b > b.txt && " + git + " add b.txt && " + git +
                               " commit -qm four && " + git + " checkout -q main";
    if (std::system(script.c_str()) != 0) std::abort();
    auto p =
        vantro::policy_core::PreparedPolicy::prepare(vantro::policy_core::Policy::builtin_default(w_, h_, "vantro"));
    if (!p) std::abort();
    prepared_.emplace(std::move(*p));
  }
  vantro::policy_core::PolicyEvaluation judge(const std::string& c) const {
    return prepared_->evaluate_command(ShellDialect::posix, c, w_, w_, h_);
  }

 private:
  vantro::testing::TempDir root_;
  std::string w_, h_;
  std::optional<vantro::policy_core::PreparedPolicy> prepared_;
};

// The names a listing of history gives a counter are read from the trees it compares: a range that reaches the
// past file asks, one that does not, or a repository-less folder, runs; revisions and forms that cannot be read ask.
TEST(SecretsAndHistory, NamesFromHistoryFedToACounter) {
  static const HistoryRepository repo;
  vantro::policy_core::testing::expect_sides(
      repo,
      std::vector<std::string>{
          "git diff --name-only HEAD~1 | xargs -r wc -l", "git diff --name-only HEAD~1 HEAD | xargs wc -l",
          "git diff --name-only HEAD~2..HEAD~1 | xargs -r wc -l",
          "git diff --name-only topic...HEAD~1 | xargs -r wc -l",
          "git --no-pager diff --name-only HEAD~1 -- '*.txt' | xargs -r wc -l",
          "git show --name-only --format= HEAD | xargs -r wc -l",
          "git show --name-only --format= HEAD~1 | xargs -r wc -l", "git show --name-only HEAD~2 | xargs -r wc -l",
          "git show --name-only --oneline HEAD~2 | xargs -r wc -l", "git diff --name-only nosuchrev | xargs -r wc -l",
          "git log --name-only --format= | xargs -r wc -l",
          "git diff --name-only --no-index /home/u x | xargs -r wc -l"},
      std::vector<std::string>{
          "git diff --name-only HEAD~2 | xargs -r wc -l", "git diff --name-only HEAD~2 HEAD | xargs wc -l",
          "git diff --name-only main...topic | xargs -r wc -l", "git -P diff --name-only topic | xargs -r wc -l",
          "git diff --cached --name-only | xargs -r wc -l", "git show --name-only --format= HEAD~2 | xargs -r wc -l",
          "git show --name-only --pretty=format: topic | xargs -r wc -l"});
}

// A repository of docs, a chart and overlays, some holding links to a secret of the workspace or of the home.
class LinkedWorkspace {
 public:
  LinkedWorkspace() : w_((root_ / "w").string()), h_((root_ / "home").string()) {
    namespace fs = std::filesystem;
    root_.write("home/.ssh/id_rsa", "k\n");
    for (const char* f : {".env", "mkdocs.yml", "docs/index.md", "charts/web/Chart.yaml", "charts/api/Chart.yaml",
                          "charts/api/files/app.conf", "k8s/clean/kustomization.yaml", "k8s/dev/kustomization.yaml",
                          "site2/mkdocs.yml", "site2/docs/index.md", "other/mkdocs.yml"})
      root_.write(std::string("w/") + f, "x\n");
    root_.write("w/other/mkdocs.yml", "site_name: x\ndocs_dir: 'pages'\n");
    root_.write("w/other/pages/index.md", "x\n");
    fs::create_symlink("../.env", root_ / "w/docs/leak.md");
    fs::create_symlink("../../../.env", root_ / "w/charts/web/files.conf");
    fs::create_symlink(h_ + "/.ssh/id_rsa", root_ / "w/k8s/dev/key.env");
    fs::create_symlink("../../.env", root_ / "w/other/docs-unused.md");
    auto p =
        vantro::policy_core::PreparedPolicy::prepare(vantro::policy_core::Policy::builtin_default(w_, h_, "vantro"));
    if (!p) std::abort();
    prepared_.emplace(std::move(*p));
  }
  vantro::policy_core::PolicyEvaluation judge(const std::string& c) const {
    return prepared_->evaluate_command(ShellDialect::posix, c, w_, w_, h_);
  }

 private:
  vantro::testing::TempDir root_;
  std::string w_, h_;
  std::optional<vantro::policy_core::PreparedPolicy> prepared_;
};

// What a docs build, a chart's render or an overlay's build reads through a link is read where the link leads, as
// for the readers that follow links below a folder: a secret there asks.
TEST(SecretsAndHistory, LinksBelowTheFoldersDocsAndManifestsAreBuiltFrom) {
  static const LinkedWorkspace ws;
  vantro::policy_core::testing::expect_sides(
      ws,
      std::vector<std::string>{"mkdocs build", "mkdocs build --strict", "mkdocs build -f site2/mkdocs.yml",
                               "helm template web charts/web", "helm lint charts/web", "kustomize build k8s/dev",
                               "kubectl kustomize k8s/dev", "cd k8s/dev && kustomize build"},
      std::vector<std::string>{"cd site2 && mkdocs build", "cd other && mkdocs build", "helm template api charts/api",
                               "helm lint charts/api", "kustomize build k8s/clean", "kubectl kustomize k8s/clean",
                               "mkdocs --version"});
}

}  // namespace
}  // namespace secrets_and_history
