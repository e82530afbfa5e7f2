// The extension operations through a started engine: plugins and skills installed from folders, shown in the
// catalogue and among a workspace's active skills, switched and removed.
#include <gtest/gtest.h>

#include <algorithm>

#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

BootstrapOptions extension_home(const testing::TempDir& home) {
  BootstrapOptions options;
  options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  options.object_gc = false;
  return options;
}

std::vector<std::string> active_names(const api::ExtensionCatalog& catalog) {
  std::vector<std::string> names;
  for (const auto& skill : catalog.active_skills) names.push_back(skill.name);
  return names;
}

// The plugins and skills of the catalogue, in its order (the built-in runtimes and groups follow them).
std::vector<std::string> bundle_ids(const api::ExtensionCatalog& catalog) {
  std::vector<std::string> ids;
  for (const auto& item : catalog.installed)
    if (item.kind == api::ExtensionKind::plugin || item.kind == api::ExtensionKind::skill) ids.push_back(item.id);
  return ids;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ExtensionService, InstallsShowsSwitchesAndRemovesBundles) {
  testing::TempDir home, src, project;
  src.write("kit/plugin.json", R"({"name":"Tool Kit","version":"1.0.0"})");
  src.write("kit/.mcp.json", R"({"mcpServers":{"srv":{"command":"node","args":["s.js"]}}})");
  src.write("kit/skills/lint/SKILL.md", "---\nname: lint\ndescription: lints\n---\nBody\n");
  src.write("notes/SKILL.md", "---\nname: notes\ndescription: takes notes\n---\nBody\n");
  auto started = engine_bootstrap(extension_home(home));
  VANTRO_ASSERT_OK(started);
  Engine& engine = *started->engine;
  const auto local = [](const std::filesystem::path& p) {
    return api::ExtensionSource{api::extension_source::Local{p.string()}};
  };

  auto plan = engine.extension_inspect({local(src / "kit")});
  VANTRO_ASSERT_OK(plan);
  EXPECT_EQ(plan->kind, api::ExtensionKind::plugin);
  const std::vector<api::ExtensionCapability> capabilities{
      api::extension_capability::Skill{"lint"}, api::extension_capability::Process{"kit.srv", "node", {"s.js"}}};
  EXPECT_EQ(plan->capabilities, capabilities);
  auto refused = engine.extension_install({local(src / "kit"), false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "extension_capabilities_not_accepted");

  auto plugin = engine.extension_install({local(src / "kit"), true});
  VANTRO_ASSERT_OK(plugin);
  ASSERT_EQ(plugin->size(), 1u);
  EXPECT_EQ((*plugin)[0].id, "Tool-Kit");
  EXPECT_EQ((*plugin)[0].version, "1.0.0");
  ASSERT_TRUE((*plugin)[0].origin);
  EXPECT_EQ((*plugin)[0].origin->local_path, std::filesystem::canonical(src / "kit").string());
  auto skill = engine.extension_install({local(src / "notes"), false});
  VANTRO_ASSERT_OK(skill);
  EXPECT_EQ((*skill)[0].kind, api::ExtensionKind::skill);

  // The catalogue lists both; a workspace's turns see the skill and the plugin's skill.
  auto bare = engine.extension_catalog({});
  VANTRO_ASSERT_OK(bare);
  EXPECT_EQ(bundle_ids(*bare), (std::vector<std::string>{"Tool-Kit", "notes"}));
  EXPECT_TRUE(bare->active_skills.empty());
  VANTRO_ASSERT_OK(engine.workspace_resolve(project.path().string(), "p", std::nullopt));
  const api::ExtensionCatalogReq in_project{project.path().string()};
  auto seen = engine.extension_catalog(in_project);
  VANTRO_ASSERT_OK(seen);
  EXPECT_TRUE(has(active_names(*seen), "notes"));
  EXPECT_TRUE(has(active_names(*seen), "Tool-Kit:lint"));

  auto off = engine.extension_set_enabled({api::ExtensionKind::skill, "notes", false});
  VANTRO_ASSERT_OK(off);
  EXPECT_FALSE(off->enabled);
  VANTRO_ASSERT_OK(engine.extension_set_enabled({api::ExtensionKind::plugin, "Tool-Kit", false}));
  auto hidden = engine.extension_catalog(in_project);
  VANTRO_ASSERT_OK(hidden);
  EXPECT_FALSE(has(active_names(*hidden), "notes"));
  EXPECT_FALSE(has(active_names(*hidden), "Tool-Kit:lint"));
  VANTRO_ASSERT_OK(engine.extension_set_enabled({api::ExtensionKind::skill, "notes", true}));
  auto back = engine.extension_catalog(in_project);
  VANTRO_ASSERT_OK(back);
  EXPECT_TRUE(has(active_names(*back), "notes"));

  VANTRO_ASSERT_OK(engine.extension_remove({api::ExtensionKind::plugin, "Tool-Kit"}));
  VANTRO_ASSERT_OK(engine.extension_remove({api::ExtensionKind::skill, "notes"}));
  auto empty = engine.extension_catalog({});
  VANTRO_ASSERT_OK(empty);
  EXPECT_TRUE(bundle_ids(*empty).empty());

  // Errors keep their envelope: a plain message is marketplace_invalid; a logout names the server it did not find.
  auto missing = engine.extension_set_enabled({api::ExtensionKind::skill, "notes", true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "marketplace_invalid");
  EXPECT_EQ(missing.error().message.key, "error.marketplace_invalid");
  EXPECT_EQ(missing.error().message.fallback, "installed item not found: notes");
  EXPECT_EQ(engine.extension_mcp_logout({"x"}).error().code, "mcp_not_found");
}

}  // namespace
}  // namespace vantro::engine
