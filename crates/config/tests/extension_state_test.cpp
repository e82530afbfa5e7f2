// The extension switch files: reading their forms, deciding on/off, and rewriting them without losing a
// file that could not be read.

#include "vantro/config/extension_state.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "vantro/testing/expected.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::config {
namespace {

namespace fs = std::filesystem;
using Scope = DefinitionScope;

using vantro::testing::slurp;

struct Home {
  testing::TempDir temp;
  AppDirs dirs{temp / "config", temp / "data", temp / "state", temp / "cache"};
  common::WorkspaceId workspace = common::WorkspaceId::generate();

  fs::path global() const { return global_state_path(dirs); }
  fs::path local() const { return workspace_state_path(dirs, workspace); }
  void write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};

TEST(ExtensionState, PathsFollowTheHomeLayout) {
  Home home;
  EXPECT_EQ(home.global(), home.dirs.data_dir / "extensions" / "state.json");
  EXPECT_EQ(home.local(), home.dirs.data_dir / "workspaces" / home.workspace.to_string() / "extensions.json");
}

TEST(ExtensionState, ReadsBothFormsAndTreatsDamageAsEmpty) {
  struct Case {
    const char* name;
    const char* text;
    GlobalFile expected;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"object", R"({"mcp":{"a":false},"plugins":{"p":true}})", {{{"a", false}}, {{"p", true}}}, false},
      {"array form", R"([{"a":false}])", {{{"a", false}}, {}}, false},
      {"trusted is ignored in the global file",
       R"({"trusted":{"a":"f"},"mcp":{"a":true}})",
       {{{"a", true}}, {}},
       false},
      {"a name twice keeps the last", R"({"mcp":{"a":true,"a":false}})", {{{"a", false}}, {}}, false},
      {"text instead of a boolean", R"({"mcp":{"a":"off"}})", {}, true},
      {"null value", R"({"mcp":{"a":null}})", {}, true},
      {"key twice", R"({"mcp":{"a":false},"mcp":{}})", {}, true},
      {"trailing text", R"({"mcp":{}} x)", {}, true},
      {"not an object", R"("mcp")", {}, true},
      {"not UTF-8", "{\"mcp\":{\"\xff\":false}}", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.write(home.global(), c.text);
    vantro::testing::LogCapture log;
    EXPECT_EQ(read_global_file(home.global()), c.expected);
    const auto warnings = log.containing("扩展状态文件读不了，当空处理：");
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned && !warnings.empty()) {
      EXPECT_NE(warnings[0].find(home.global().string()), std::string::npos);
    }
  }
}

TEST(ExtensionState, DecidesWorkspaceThenGlobalThenDeclared) {
  Home home;
  home.write(home.global(), R"({"mcp":{"g":false,"pg":false,"pp":false,"w":false},"plugins":{"Tool":false}})");
  home.write(home.local(), R"({"mcp":{"w":true},"plugins":{},"trusted":{}})");
  const auto state = ExtensionState::load(home.dirs, home.workspace);
  struct Case {
    const char* name;
    ExtensionKind kind;
    const char* id;
    Scope scope;
    std::optional<bool> declared;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"global switch off", ExtensionKind::Mcp, "g", Scope::global(), true, false},
      {"workspace on beats global off", ExtensionKind::Mcp, "w", Scope::global(), std::nullopt, true},
      {"global switch skips a project server", ExtensionKind::Mcp, "g", Scope::project(), std::nullopt, true},
      {"project server keeps its declaration", ExtensionKind::Mcp, "g", Scope::project(), false, false},
      {"global plugin's server", ExtensionKind::Mcp, "pg", Scope::of_plugin("x", false), std::nullopt, false},
      {"project plugin's server", ExtensionKind::Mcp, "pp", Scope::of_plugin("x", true), std::nullopt, true},
      {"kinds are apart", ExtensionKind::Plugin, "g", Scope::global(), std::nullopt, true},
      {"case matters", ExtensionKind::Plugin, "tool", Scope::global(), std::nullopt, true},
      {"same case", ExtensionKind::Plugin, "Tool", Scope::global(), std::nullopt, false},
      {"declared off", ExtensionKind::Mcp, "none", Scope::global(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state.is_enabled(c.kind, c.id, c.scope, c.declared), c.expected);
  }
}

TEST(ExtensionState, NoFilesMeansEverythingOnAndLoadingCreatesNothing) {
  Home home;
  const auto state = ExtensionState::load(home.dirs, home.workspace);
  EXPECT_TRUE(state.is_enabled(ExtensionKind::Mcp, "a", Scope::global(), std::nullopt));
  EXPECT_FALSE(fs::exists(home.dirs.data_dir));
}

TEST(ExtensionState, OverrideWritesTheIndentedFormAndIsStable) {
  Home home;
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "search", false));
  const std::string expected = "{\n  \"mcp\": {\n    \"search\": false\n  },\n  \"plugins\": {}\n}";
  EXPECT_EQ(slurp(home.global()), expected);
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "search", false));
  EXPECT_EQ(slurp(home.global()), expected);

  // A stray `trusted` key goes with the next write; removing an absent name is no error.
  home.write(home.global(), R"({"trusted":{"a":"f"},"mcp":{"search":false,"b":true}})");
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "search", std::nullopt));
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Plugin, "gone", std::nullopt));
  EXPECT_EQ(slurp(home.global()), "{\n  \"mcp\": {\n    \"b\": true\n  },\n  \"plugins\": {}\n}");
}

TEST(ExtensionState, ForgetDropsSwitchesAndTrustAndCreatesMissingFiles) {
  Home home;
  VANTRO_ASSERT_OK(ExtensionState::forget(home.dirs, home.workspace, ExtensionKind::Mcp, "a"));
  EXPECT_EQ(slurp(home.global()), "{\n  \"mcp\": {},\n  \"plugins\": {}\n}");
  EXPECT_EQ(slurp(home.local()), "{\n  \"mcp\": {},\n  \"plugins\": {},\n  \"trusted\": {}\n}");

  home.write(home.global(), R"({"mcp":{"p":false},"plugins":{"p":false}})");
  home.write(home.local(), R"({"mcp":{"p":true},"plugins":{"p":true,"q":true},"trusted":{"p":"f1","q":"f2"}})");
  VANTRO_ASSERT_OK(ExtensionState::forget(home.dirs, home.workspace, ExtensionKind::Plugin, "p"));
  EXPECT_EQ(read_global_file(home.global()), (GlobalFile{{{"p", false}}, {}}));
  EXPECT_EQ(read_workspace_file(home.local()), (WorkspaceFile{{{"p", true}}, {{"q", true}}, {{"q", "f2"}}}));
}

// A file that cannot be read as its record is never replaced: every other switch and trust entry in it
// would be lost.
TEST(ExtensionState, WritesLeaveADamagedFileAsItIs) {
  Home home;
  const std::string damaged = R"({"mcp":{"a":"off","b":false}})";
  home.write(home.global(), damaged);
  vantro::testing::LogCapture log;
  auto set = ExtensionState::set_global_override(home.dirs, ExtensionKind::Plugin, "p", false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, ExtensionStateError::Kind::Damaged);
  EXPECT_NE(set.error().message().find(home.global().string()), std::string::npos);
  EXPECT_EQ(slurp(home.global()), damaged);

  // Forget stops at the damaged global file and leaves the workspace file alone.
  const std::string local = R"({"mcp":{"a":false},"plugins":{},"trusted":{"a":"f"}})";
  home.write(home.local(), local);
  ASSERT_FALSE(ExtensionState::forget(home.dirs, home.workspace, ExtensionKind::Mcp, "a"));
  EXPECT_EQ(slurp(home.global()), damaged);
  EXPECT_EQ(slurp(home.local()), local);

  // A damaged workspace file: the global change stays, the workspace file does not change.
  home.write(home.global(), "{}");
  home.write(home.local(), "[1]");
  auto forgot = ExtensionState::forget(home.dirs, home.workspace, ExtensionKind::Mcp, "a");
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error().kind, ExtensionStateError::Kind::Damaged);
  EXPECT_EQ(slurp(home.global()), "{\n  \"mcp\": {},\n  \"plugins\": {}\n}");
  EXPECT_EQ(slurp(home.local()), "[1]");
}

TEST(ExtensionState, AFolderThatCannotBeMadeIsAnError) {
  Home home;
  home.write(home.dirs.data_dir / "extensions", "a file where the folder belongs");
  auto set = ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "a", true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, ExtensionStateError::Kind::Io);
}

TEST(ExtensionState, OddFilesAreReadAsEmptyAndNeverReplaced) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"deeply nested and cut short", "{\"x\":" + std::string(100000, '[') + "}"},
      {"NUL byte", std::string("{\"mcp\":{\"a\0\":false}", 19) + "}"},
      {"a key twice in trusted", R"({"mcp":{"a":false},"trusted":{"a":"1"},"trusted":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.write(home.local(), c.text);
    (void)read_workspace_file(home.local());
    ASSERT_FALSE(ExtensionState::forget(home.dirs, home.workspace, ExtensionKind::Mcp, "a"));
    EXPECT_EQ(slurp(home.local()), c.text);
  }

  // A folder where the file belongs: empty without a warning, and a write leaves it in place.
  Home home;
  fs::create_directories(home.global() / "keep");
  vantro::testing::LogCapture log;
  EXPECT_EQ(read_global_file(home.global()), GlobalFile{});
  auto set = ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "a", false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, ExtensionStateError::Kind::Unreadable);
  EXPECT_TRUE(fs::is_directory(home.global() / "keep"));
}

// Writers in other processes (a second window, the command line) each read, change and replace the
// file: without a shared lock the last rename wins and the other switches are lost.
TEST(ExtensionState, ConcurrentWritersKeepEveryChange) {
  Home home;
  constexpr int kWriters = 4;
  constexpr int kNames = 25;
  const auto results = vantro::testing::run_in_processes(kWriters, [&](int writer) {
    for (int i = 0; i < kNames; ++i) {
      const auto name = std::to_string(writer) + "-" + std::to_string(i);
      if (!ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, name, i % 2 == 0)) return "failed";
    }
    return "ok";
  });
  for (const auto& result : results) EXPECT_EQ(result, "ok");
  EXPECT_EQ(read_global_file(home.global()).mcp.size(), std::size_t{kWriters * kNames});
}

// A writer killed at any moment leaves the previous or the next file, never a damaged one.
TEST(ExtensionState, AWriterKilledMidWriteLeavesAValidFile) {
  Home home;
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Plugin, "keep", true));
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0;; ++i) (void)ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "s", i % 2 == 0);
  }
  ASSERT_GT(child, 0);
  while (read_global_file(home.global()).mcp.empty()) ::usleep(1000);
  ::usleep(20000);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  VANTRO_ASSERT_OK(ExtensionState::set_global_override(home.dirs, ExtensionKind::Mcp, "t", true));
  EXPECT_EQ(read_global_file(home.global()).plugins, (SwitchMap{{"keep", true}}));
}

}  // namespace
}  // namespace vantro::config
