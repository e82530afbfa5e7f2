// Loading hooks.yaml: defaults, merge order, trust, strict records and matchers.
#include "vantro/permissions/hook_config.hpp"

#include <gtest/gtest.h>

#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::permissions {
namespace {

class HookConfig : public ::testing::Test {
 protected:
  vantro::testing::TempDir dir;
  std::filesystem::path global = dir / "config" / "hooks.yaml";
  std::filesystem::path project = dir / "proj";

  void SetUp() override { std::filesystem::create_directories(project); }
  void write_global(const std::string& text) { dir.write("config/hooks.yaml", text); }
  void write_project(const std::string& text) { dir.write("proj/.vantro/hooks.yaml", text); }
  std::vector<std::string> commands(const HookSet& set, HookEvent e) {
    std::vector<std::string> out;
    for (const auto& r : set.rules(e)) out.push_back(r.command);
    return out;
  }
  void expect_empty() {
    auto loaded = load_hooks(global, project);
    VANTRO_ASSERT_OK(loaded);
    EXPECT_TRUE((*loaded)->is_empty());
  }
  std::string error(const std::string& global_text) {
    write_global(global_text);
    auto loaded = load_hooks(global, project);
    return loaded ? "loaded" : loaded.error().message();
  }
};

TEST_F(HookConfig, MissingFilesGiveAnEmptySet) {
  expect_empty();
  write_global("hooks:\n  tool.execute.before:\n");
  expect_empty();
  write_global("~\n");
  expect_empty();
}

TEST_F(HookConfig, TrustedProjectRulesFollowTheGlobalOnes) {
  write_global("trusted_projects: [\"" + (dir.path().string() + "//proj/./") +
               "\"]\nhooks:\n  tool.execute.before:\n    - run: {command: g1, timeout_secs: 5}\n"
               "    - run: {command: g2}\n");
  write_project("hooks:\n  tool.execute.before:\n    - run: {command: p1}\n  cwd.changed:\n    - run: {command: p2}\n");
  auto loaded = load_hooks(global, project);
  VANTRO_ASSERT_OK(loaded);
  const auto& set = *loaded;
  EXPECT_EQ(commands(*set, HookEvent::ToolExecuteBefore), (std::vector<std::string>{"g1", "g2", "p1"}));
  EXPECT_EQ(commands(*set, HookEvent::CwdChanged), std::vector<std::string>{"p2"});
  EXPECT_EQ(set->rules(HookEvent::ToolExecuteBefore)[0].timeout_secs, 5u);
  EXPECT_EQ(set->rules(HookEvent::ToolExecuteBefore)[1].timeout_secs, 30u);

  // Through a link to the project: the same directory, so trusted.
  std::filesystem::create_directory_symlink(project, dir / "link");
  EXPECT_TRUE(project_listed_as_trusted(global, dir / "link"));
}

TEST_F(HookConfig, UntrustedProjectFileIsNeverRead) {
  write_global("trusted_projects: [\"" + (dir / "gone").string() + "\"]\n");
  write_project("this is: [not yaml");
  expect_empty();
  EXPECT_FALSE(project_listed_as_trusted(global, project));
}

// Trust is asked on every call; each answer follows the file as it is then, a rewrite of the same size
// at once after the last read included.
TEST_F(HookConfig, TrustFollowsEveryChangeOfTheGlobalFile) {
  std::filesystem::create_directories(dir / "prok");
  const auto listing = [&](std::string_view name) { return "trusted_projects: [\"" + (dir / name).string() + "\"]\n"; };
  EXPECT_FALSE(project_listed_as_trusted(global, project));
  write_global(listing("proj"));
  EXPECT_TRUE(project_listed_as_trusted(global, project));
  EXPECT_TRUE(project_listed_as_trusted(global, project));
  write_global(listing("prok"));
  EXPECT_FALSE(project_listed_as_trusted(global, project));
  EXPECT_TRUE(project_listed_as_trusted(global, dir / "prok"));
  const auto other = dir / "other" / "hooks.yaml";
  dir.write("other/hooks.yaml", listing("proj"));
  EXPECT_TRUE(project_listed_as_trusted(other, project));
  EXPECT_FALSE(project_listed_as_trusted(global, project));
  std::filesystem::remove(global);
  EXPECT_FALSE(project_listed_as_trusted(global, dir / "prok"));
  write_global("trusted_projects: [\"" + project.string());
  EXPECT_FALSE(project_listed_as_trusted(global, project));
}

TEST_F(HookConfig, StrictRecordsAndMatchers) {
  const std::string p = global.string();
  EXPECT_EQ(error("hooks:\n  tool.execute:\n    - run: {command: x}\n").substr(0, 20 + p.size() + 2),
            "invalid hook config " + p + ": ");
  EXPECT_NE(error("hooks:\n  Tool.Execute.Before: []\n").find("unknown variant `Tool.Execute.Before`"),
            std::string::npos);
  for (const char* bad : {"hooks:\n  cwd.changed:\n    - run: {command: x, timeout: 1}\n",
                          "hooks:\n  cwd.changed:\n    - matches: {}\n      run: {command: x}\n",
                          "hooks:\n  cwd.changed:\n    - run: {timeout_secs: 1}\n",
                          "hooks:\n  cwd.changed:\n    - run: {command: x, timeout_secs: -1}\n",
                          "hooks:\n  cwd.changed:\n    - run: {command: x, timeout_secs: 1.5}\n",
                          "hooks:\n  cwd.changed:\n    - run: {command: [x]}\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(error(bad).starts_with("invalid hook config ")) << error(bad);
  }
  EXPECT_TRUE(error("hooks:\n  cwd.changed:\n    - match: {tool: \"(\"}\n      run: {command: x}\n")
                  .starts_with("invalid matcher `(` for cwd.changed: "));
  std::filesystem::create_directories(dir / "config" / "as_dir");
  auto dir_error = load_hooks(dir / "config" / "as_dir", project);
  ASSERT_FALSE(dir_error);
  EXPECT_TRUE(dir_error.error().message().starts_with("cannot read " + (dir / "config" / "as_dir").string()));
}

TEST_F(HookConfig, MatchersSearchTheirFields) {
  write_global("hooks:\n  tool.execute.before:\n    - match: {tool: \"^shell$\"}\n      run: {command: x}\n");
  auto loaded = load_hooks(global, project);
  VANTRO_ASSERT_OK(loaded);
  const auto& set = *loaded;
  const auto& rule = set->rules(HookEvent::ToolExecuteBefore)[0];
  EXPECT_TRUE(rule.applies({{"tool", "shell"}}));
  EXPECT_FALSE(rule.applies({{"tool", "shell2"}}));
  EXPECT_FALSE(rule.applies({}));
  HookRule any;
  EXPECT_TRUE(any.applies({}));
}

}  // namespace
}  // namespace vantro::permissions
