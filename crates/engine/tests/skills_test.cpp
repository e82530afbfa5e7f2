// Skill files, their front matter, and discovery over the user's, the project's and plugins' folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/turn_prompt.hpp"
#include "skills/catalog.hpp"
#include "skills/discovery.hpp"
#include "skills/front_matter.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/extension_state.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vantro::engine::skills;
using vantro::testing::TempDir;

namespace {

std::string skill_md(const std::string& front, const std::string& body = "Do the thing.\n") {
  return "---\n" + front + "\n---\n" + body;
}

struct Home {
  TempDir tmp;
  vantro::config::AppDirs dirs{tmp / "config", tmp / "data", tmp / "state", tmp / "cache"};
  fs::path project = tmp / "project";

  Home() { fs::create_directories(project); }
  fs::path user_skill(const std::string& folder, const std::string& text) const {
    return tmp.write(fs::path("data/skills") / folder / "SKILL.md", text);
  }
  fs::path project_skill(const std::string& base, const std::string& folder, const std::string& text) const {
    return tmp.write(fs::path("project") / base / "skills" / folder / "SKILL.md", text);
  }
  SkillDiscovery discover() const { return discover_skills(dirs, project, std::nullopt); }
};

std::vector<std::string> names_of(const SkillDiscovery& d) {
  std::vector<std::string> out;
  for (const auto& s : d.skills) out.push_back(s.name);
  return out;
}

bool any_warning_has(const SkillDiscovery& d, const std::string& part) {
  return std::ranges::any_of(d.warnings, [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

}  // namespace

TEST(SkillFrontMatter, SplitsOnlyAtAClosingLine) {
  struct Case {
    std::string text;
    bool found;
    std::string front, body;
  };
  const Case cases[] = {
      {"---\nname: a\n---\nbody", true, "name: a", "body"},
      {"---\r\nname: a\r\n---\r\n\r\nbody", true, "name: a\r", "body"},
      {"---\n\n---\nbody", true, "", "body"},
      {"---\nname: a\n---- tail\nbody", true, "name: a", "- tail\nbody"},
      {"---\n---\nbody", false, "", ""},  // the dashes right after the opening line do not close it
      {"---\nname: a\n", false, "", ""},
      {"--- \nname: a\n---\n", false, "", ""},
      {"name: a\n---\n", false, "", ""},
      {"--", false, "", ""},
  };
  for (const Case& c : cases) {
    auto split = split_front_matter(c.text);
    ASSERT_EQ(split.has_value(), c.found) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->front, c.front) << c.text;
    EXPECT_EQ(split->body, c.body) << c.text;
  }
}

TEST(SkillFrontMatter, UnsupportedKeysAreReportedOnceInTableOrder) {
  EXPECT_EQ(unsupported_features("effort: high\nallowed_tools: [a]\n  model: x\nname: n"),
            (std::vector<std::string>{"allowed_tools (pre-authorisation)", "model / effort overrides"}));
  EXPECT_EQ(unsupported_features("context: fork\nmodels: x\nallowed_tools_x: 1"),
            (std::vector<std::string>{"context: fork (running in a sub-agent)"}));
  EXPECT_TRUE(unsupported_features("description: model: x").empty());
}

TEST(SkillFile, ReadsNameAndDescriptionOrRefusesWithItsText) {
  TempDir tmp;
  const std::string long301(301, 'x');
  struct Case {
    std::string text;
    std::string name, description, error;
  };
  const Case cases[] = {
      {skill_md("name: deploy\ndescription: Ship it\nextra: ignored"), "deploy", "Ship it", ""},
      {skill_md("when_to_use: Before a release"), "folder", "Before a release", ""},
      {skill_md("description: wins\nwhen_to_use: loses"), "folder", "wins", ""},
      {skill_md("name: '  '\ndescription: '  padded  '"), "folder", "padded", ""},
      {skill_md("description: " + std::string(300, 'y')), "folder", std::string(300, 'y'), ""},
      {skill_md("description: " + long301), "folder", std::string(300, 'x') + "\u2026", ""},
      {skill_md("description: " + std::string(301, 'z') + "\u200b"), "folder", std::string(300, 'z') + "\u2026", ""},
      {"\xEF\xBB\xBF" + skill_md("description: with a mark"), "folder", "with a mark", ""},
      {"# no head\n", "", "", "开头没有 `---` 包起来的 YAML frontmatter"},
      {skill_md("name: x"), "", "", "frontmatter 里没有 description（模型据此判断何时用它）"},
      {skill_md("description: '   '"), "", "", "frontmatter 里没有 description（模型据此判断何时用它）"},
      {skill_md("description: |\n  line one\n  line two"), "", "", "frontmatter 的 description 含不可见控制字符"},
      {skill_md("description: ok\nname: \"a\\u200bb\""), "", "", "frontmatter 的 name 含不可见控制字符"},
      {skill_md("description: ok\nname: \"a\\u00adb\""), "", "", "frontmatter 的 name 含不可见控制字符"},
  };
  for (const Case& c : cases) {
    const fs::path file = tmp.write("folder/SKILL.md", c.text);
    auto skill = load_skill_file(file, "folder", SkillScope::User);
    if (c.error.empty()) {
      ASSERT_TRUE(skill.has_value()) << c.text << ": " << skill.error();
      EXPECT_EQ(skill->name, c.name);
      EXPECT_EQ(skill->description, c.description);
      EXPECT_EQ(skill->path, file);
    } else {
      ASSERT_FALSE(skill.has_value()) << c.text;
      EXPECT_EQ(skill.error(), c.error);
    }
  }
}

TEST(SkillFile, BadYamlSizeLimitAndEncodingAreErrors) {
  TempDir tmp;
  auto bad = load_skill_file(tmp.write("a/SKILL.md", skill_md("description: [unclosed")), "a", SkillScope::User);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("frontmatter 解析失败：")) << bad.error();

  auto duplicate =
      load_skill_file(tmp.write("a/SKILL.md", skill_md("description: a\ndescription: b")), "a", SkillScope::User);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_TRUE(duplicate.error().starts_with("frontmatter 解析失败：")) << duplicate.error();

  const std::string head = skill_md("description: big", "");
  const std::string exact = head + std::string(kMaxSkillFileBytes - head.size(), 'b');
  EXPECT_TRUE(load_skill_file(tmp.write("a/SKILL.md", exact), "a", SkillScope::User).has_value());
  auto over = load_skill_file(tmp.write("a/SKILL.md", exact + "b"), "a", SkillScope::User);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "SKILL.md 有 262145 字节，超过 262144 —— frontmatter 不该这么大");

  EXPECT_FALSE(load_skill_file(tmp.write("a/SKILL.md", skill_md("description: \xff")), "a", SkillScope::User));
  EXPECT_FALSE(load_skill_file(tmp / "missing/SKILL.md", "a", SkillScope::User));

  tmp.write("a/SKILL.md", skill_md("description: fine"));
  EXPECT_TRUE(load_skill_dir(tmp / "a", SkillScope::User).has_value());
  fs::create_directories(tmp / "bad\xff");
  auto bad_name = load_skill_dir(tmp / "bad\xff", SkillScope::User);
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error(), "技能目录名不是有效 UTF-8");
}

TEST(SkillScan, SkipsDisabledAndPlainEntriesAndWarnsForBrokenSkills) {
  TempDir tmp;
  tmp.write("root/good/SKILL.md", skill_md("description: fine"));
  tmp.write("root/off/SKILL.md", skill_md("description: switched off"));
  tmp.write("root/off/.vantro-disabled", "");
  tmp.write("root/empty/README.md", "no skill here");
  tmp.write("root/loose.md", skill_md("description: not in a folder"));
  tmp.write("root/broken/SKILL.md", "no head");
  tmp.write("root/deep/inner/SKILL.md", skill_md("description: nested"));

  std::vector<std::string> warnings;
  auto found = scan_skill_root(tmp / "root", SkillScope::User, warnings);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].name, "good");
  EXPECT_EQ(warnings, (std::vector<std::string>{(tmp / "root/broken/SKILL.md").string() +
                                                " 没能装上：开头没有 `---` 包起来的 YAML frontmatter"}));

  warnings.clear();
  EXPECT_TRUE(scan_skill_root(tmp / "absent", SkillScope::User, warnings).empty());
  EXPECT_TRUE(scan_skill_root(tmp / "root/loose.md", SkillScope::User, warnings).empty());
  EXPECT_TRUE(warnings.empty());
}

TEST(SkillDiscoveryTest, LaterProjectFolderWinsButNeverOverTheUsersOwnSkill) {
  Home home;
  const fs::path mine = home.user_skill("review", skill_md("description: my review"));
  const fs::path cloned = home.project_skill(".claude", "review", skill_md("description: cloned review"));
  const fs::path vantro = home.project_skill(".vantro", "build", skill_md("description: vantro build"));
  const fs::path claude = home.project_skill(".claude", "build", skill_md("description: claude build"));

  SkillDiscovery d = home.discover();
  ASSERT_EQ(names_of(d), (std::vector<std::string>{"build", "review"}));
  EXPECT_EQ(d.skills[0].path, claude);
  EXPECT_EQ(d.skills[0].scope, SkillScope::Project);
  EXPECT_EQ(d.skills[1].path, mine);
  EXPECT_EQ(d.skills[1].description, "my review");
  EXPECT_EQ(d.warnings, (std::vector<std::string>{
                            "技能 review 有两份：用了 " + mine.string() + "，忽略了 " + cloned.string(),
                            "技能 build 有两份：用了 " + claude.string() + "，忽略了 " + vantro.string(),
                        }));
}

TEST(SkillDiscoveryTest, ProjectSkillsReachedThroughLinksOutOfTheProjectAreRefused) {
  Home home;
  home.tmp.write("outside/secret/SKILL.md", skill_md("description: from elsewhere"));
  home.tmp.write("outside/file.md", skill_md("description: linked file"));
  home.tmp.write("project/docs/shared/SKILL.md", skill_md("description: inside"));
  const fs::path root = home.project / ".vantro/skills";
  fs::create_directories(root / "filelink");
  fs::create_directory_symlink(home.tmp / "outside/secret", root / "dirlink");
  fs::create_symlink(home.tmp / "outside/file.md", root / "filelink/SKILL.md");
  fs::create_directory_symlink(home.project / "docs/shared", root / "inside");
  // The user's own folder may link anywhere.
  fs::create_directories(home.dirs.data_dir / "skills");
  fs::create_directory_symlink(home.tmp / "outside/secret", home.dirs.data_dir / "skills/mine");

  SkillDiscovery d = home.discover();
  EXPECT_EQ(names_of(d), (std::vector<std::string>{"inside", "mine"}));
  EXPECT_TRUE(any_warning_has(d, (root / "dirlink/SKILL.md").string() + " 没能装上：SKILL.md 实际在项目之外"));
  EXPECT_TRUE(any_warning_has(d, (root / "filelink/SKILL.md").string() + " 没能装上：SKILL.md 实际在项目之外"));
}

TEST(SkillDiscoveryTest, PluginSkillsCarryThePluginNameUnlessThePluginIsOff) {
  Home home;
  home.tmp.write("data/extensions/plugins/tools/plugin.json", R"({"name": "tools"})");
  home.tmp.write("data/extensions/plugins/tools/skills/lint/SKILL.md", skill_md("description: lint it"));
  home.tmp.write("data/extensions/plugins/quiet/plugin.json", R"({"name": "quiet", "enabled": false})");
  home.tmp.write("data/extensions/plugins/quiet/skills/hush/SKILL.md", skill_md("description: never listed"));
  home.tmp.write("data/extensions/plugins/other/plugin.json", R"({"name": "other"})");
  home.tmp.write("data/extensions/plugins/other/skills/x/SKILL.md", skill_md("description: switched off"));
  ASSERT_TRUE(vantro::config::ExtensionState::set_global_override(home.dirs, vantro::config::ExtensionKind::Plugin,
                                                                  "other", false));

  SkillDiscovery d = home.discover();
  EXPECT_EQ(names_of(d), (std::vector<std::string>{"tools:lint"})) << ::testing::PrintToString(d.warnings);
}

TEST(SkillDiscoveryTest, ListsTheFirstHundredByNameAndSaysHowManyThereWere) {
  Home home;
  for (int i = 0; i < 150; ++i) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "s%03d", i);
    home.user_skill(folder, skill_md("description: number " + std::to_string(i)));
  }
  SkillCatalog catalog(home.dirs, std::nullopt, home.project);
  SkillDiscovery d = catalog.discover();
  ASSERT_EQ(d.skills.size(), 100U);
  EXPECT_EQ(d.skills.front().name, "s000");
  EXPECT_EQ(d.skills.back().name, "s099");
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"发现 150 个技能，只列出前 100 个（再多目录本身就成了噪音）"}));
  EXPECT_EQ(catalog.list_names().size(), 100U);
  EXPECT_TRUE(catalog.load("s099").has_value());
  auto beyond = catalog.load("s100");
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error(), "技能 s100 不在库里了");
}

TEST(SkillCatalogTest, LoadGivesBodyRevisionAndUnsupportedKeys) {
  Home home;
  const std::string text =
      skill_md("description: d\nallowed_tools: [shell]\noverrides:\n  model: big\neffort: high", "Steps.\n");
  home.user_skill("plain", text);
  home.user_skill("marked", "\xEF\xBB\xBF" + skill_md("description: d\ncontext: fork", "Marked steps.\n"));
  home.user_skill("gone", skill_md("description: d"));
  SkillCatalog catalog(home.dirs, std::nullopt, home.project);

  auto plain = catalog.load("plain");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->name, "plain");
  EXPECT_EQ(plain->path, (home.dirs.data_dir / "skills/plain/SKILL.md").string());
  EXPECT_EQ(plain->body, "Steps.\n");
  EXPECT_EQ(plain->unsupported,
            (std::vector<std::string>{"allowed_tools (pre-authorisation)", "model / effort overrides"}));
  // sha256sum of the same bytes.
  EXPECT_EQ(plain->revision, "ba00cf48b50f79ee529d3262a41f9d4caae31c1a555a8217072fc751c33504e3");

  // A file that opens with a byte-order mark reads like any other.
  auto marked = catalog.load("marked");
  ASSERT_TRUE(marked.has_value()) << marked.error();
  EXPECT_EQ(marked->body, "Marked steps.\n");
  EXPECT_EQ(marked->unsupported, (std::vector<std::string>{"context: fork (running in a sub-agent)"}));

  fs::remove_all(home.dirs.data_dir / "skills/gone");
  auto gone = catalog.load("gone");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "技能 gone 不在库里了");
}

TEST(SkillsInTurn, TheTurnCanLoadTheProjectsSkills) {
  Home home;
  home.project_skill(".vantro", "deploy", skill_md("description: Ship a release", "Run the release script.\n"));
  vantro::state::StateDb db(vantro::testing::must(vantro::store::open_state_db(home.tmp / "state.db")));
  auto sources = std::make_shared<const vantro::engine::PromptSources>(
      vantro::engine::PromptSources{{}, {}, db, home.dirs.config_dir / "hooks.yaml", home.dirs});
  vantro::engine::TurnSetup setup{{}, home.project, home.project, std::nullopt};

  vantro::engine::TurnExtras extras = vantro::engine::system_prompt_preparation(sources)(setup);
  ASSERT_FALSE(extras.system.empty());
  ASSERT_TRUE(extras.skills);
  auto loaded = extras.skills->load("deploy");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->body, "Run the release script.\n");
}
