// Engine commands against a real engine on a temporary home: the Git commands on a real repository, a
// credential stored and forgotten (the key never comes back), and the extension commands' requests read
// and answered with the engine's own envelope.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording_shell.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/command_table.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;

struct EngineAnswer {
  bool ok = false;
  std::string text;
};

void run_git(const fs::path& dir, std::vector<std::string> args) {
  common::SpawnOptions spawn;
  spawn.program = "git";
  spawn.args = {"-C", dir.string()};
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  auto run = common::run_process(spawn, {});
  ASSERT_TRUE(run && run->status.success()) << "git " << args.front();
}

class EngineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started = engine::engine_bootstrap(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    assembly.emplace(std::move(*started));
    state = AppState::local(assembly->engine);
  }
  void TearDown() override {
    if (assembly) assembly->shutdown();
  }

  EngineAnswer call(const std::string& command, const std::string& payload) {
    EngineAnswer answered;
    Invocation invocation{command, codec::parse_json(payload).value(), [&answered](bool ok, std::string text) {
                            answered.ok = ok;
                            answered.text = std::move(text);
                          }};
    invoke(state, shell, std::move(invocation));
    return answered;
  }

  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  testing::ScopedEnv master_key{"VANTRO_MASTER_KEY",
                                "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  testing::ScopedEnv env_key{"OPENAI_API_KEY", std::nullopt};
  testing::ScopedEnv vantro_env_key{"VANTRO_OPENAI_API_KEY", std::nullopt};
  std::optional<engine::EngineAssembly> assembly;
  std::shared_ptr<AppState> state;
  RecordingShell shell;
};

TEST_F(EngineCommandsTest, GitCommandsWorkOnARealRepository) {
  const fs::path repo = home / "repo";
  fs::create_directories(repo);
  run_git(repo, {"init", "-q", "-b", "main"});
  run_git(repo, {"config", "user.name", "Tester"});
  run_git(repo, {"config", "user.email", "t@example.com"});
  std::ofstream(repo / "a.txt") << "one\n";
  const std::string sel = R"({"by":"path","root":")" + repo.string() + R"("})";
  auto opened = call("workspace_resolve", R"({"root":")" + repo.string() + R"(","name":"repo"})");
  ASSERT_TRUE(opened.ok) << opened.text;

  auto created =
      call("workspace_file_create", R"({"req":{"workspace":)" + sel + R"(,"path":"src","kind":"directory"}})");
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.text, "null");
  EXPECT_TRUE(fs::is_directory(repo / "src"));

  auto committed = call("workspace_git_commit", R"({"req":{"workspace":)" + sel + R"(,"message":"first"}})");
  ASSERT_TRUE(committed.ok) << committed.text;
  auto overview = codec::read_json<engine::api::WorkspaceGitOverview>(committed.text);
  ASSERT_TRUE(overview) << overview.error().message() << "\n" << committed.text;
  EXPECT_EQ(overview->info.branch, "main");
  ASSERT_EQ(overview->commits.size(), 1u);
  EXPECT_EQ(overview->commits[0].subject, "first");
  EXPECT_EQ(overview->local_branches, std::vector<std::string>{"main"});

  std::ofstream(repo / "a.txt") << "two\n";
  auto listed = call("workspace_git_overview", R"({"req":{"workspace":)" + sel + R"(,"limit":5}})");
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_NE(listed.text.find(R"("changes":[{"path":"a.txt","change":"modified","staged":false}])"), std::string::npos)
      << listed.text;
  auto diff = call("workspace_git_diff", R"({"req":{"workspace":)" + sel + R"(,"path":"a.txt"}})");
  ASSERT_TRUE(diff.ok) << diff.text;
  EXPECT_NE(diff.text.find(R"(-one\n+two\n","binary":false})"), std::string::npos) << diff.text;
  auto detail = call("workspace_git_commit_detail",
                     R"({"req":{"workspace":)" + sel + R"(,"sha":")" + overview->commits[0].sha + R"("}})");
  ASSERT_TRUE(detail.ok) << detail.text;
  EXPECT_NE(detail.text.find(R"("parents":[],"files":[{"path":"a.txt","change":"added","additions":1,"deletions":0}])"),
            std::string::npos)
      << detail.text;

  auto bad = call("workspace_git_sync", R"({"req":{"workspace":)" + sel + R"(,"action":"merge"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("unknown variant `merge`"), std::string::npos) << bad.text;
}

TEST_F(EngineCommandsTest, ACredentialIsStoredAndForgottenWithoutItsValueComingBack) {
  auto set = call("credential_set", R"({"req":{"provider_id":"openai","value":"sk-secret-1234"}})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text.find("sk-secret"), std::string::npos) << set.text;
  auto stored = codec::read_json<engine::api::CredentialState>(set.text);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_TRUE(stored->present);
  EXPECT_EQ(stored->source, engine::api::CredentialSource::keyring);
  EXPECT_EQ(stored->hint, "…1234");

  auto gone = call("credential_delete", R"({"req":{"provider_id":"openai"}})");
  ASSERT_TRUE(gone.ok) << gone.text;
  EXPECT_EQ(gone.text.rfind(R"({"provider_id":"openai","present":false,"source":"missing")", 0), 0u) << gone.text;

  auto unnamed = call("credential_verify", R"({"req":{"provider_id":"openai"}})");
  EXPECT_FALSE(unnamed.ok);
  EXPECT_NE(unnamed.text.find("missing field `model_id`"), std::string::npos) << unnamed.text;
}

TEST_F(EngineCommandsTest, ExtensionRequestsAreReadAndReachTheEngine) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"extension_catalog", R"({"req":{}})"},
      {"extension_inspect", R"({"req":{"source":{"kind":"local","path":"/nowhere"}}})"},
      {"extension_set_enabled", R"({"req":{"kind":"mcp","id":"s","enabled":false}})"},
      {"extension_mcp_upsert",
       R"({"req":{"id":"s","transport":{"kind":"http","url":"https://h"},"auth":{"kind":"none"}}})"},
      {"extension_mcp_set_key", R"({"req":{"id":"s","key":"k-secret"}})"},
      {"extension_mcp_oauth_status", R"({"req":{"flow_id":"f"}})"},
  };
  for (const auto& [command, payload] : calls) {
    SCOPED_TRACE(command);
    auto answered = call(command, payload);
    // The answer is the engine's (an envelope with a code), never the adapter's refusal of the request.
    EXPECT_EQ(answered.text.find("this build has no JSON"), std::string::npos) << answered.text;
    EXPECT_EQ(answered.text.find("k-secret"), std::string::npos) << answered.text;
    if (!answered.ok) {
      EXPECT_NE(answered.text.find(R"("code":)"), std::string::npos) << answered.text;
    }
  }
  auto refused = call("extension_install", R"({"req":{"source":{"kind":"git","url":"u"},"accept_capabilities":true}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("unknown variant `git`, expected `github` or `local`"), std::string::npos)
      << refused.text;
}

}  // namespace
}  // namespace vantro::desktop
