#include <gtest/gtest.h>

#include "plugin_test_support.hpp"
#include "vantro/common/plugin.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;
using plugin_testing::Scratch;

std::vector<std::string> names_of(const PluginSet& set) {
  std::vector<std::string> names;
  for (const auto& p : set.plugins) names.push_back(p.name);
  return names;
}

const DiscoveredPlugin& only_plugin(const ManifestRead& read) {
  const auto* found = std::get_if<ReadPlugin>(&read);
  if (found == nullptr) throw std::runtime_error("not read as a plugin");
  return found->plugin;
}

TEST(PluginRoots, AreFixedFolders) {
  EXPECT_EQ(plugins_dir("/data"), fs::path("/data/extensions/plugins"));
  EXPECT_EQ(project_plugins_dir("/proj"), fs::path("/proj/.vantro/extensions/plugins"));
}

TEST(ScanPluginRoot, KeepsDirectoriesInByteOrderAndSkipsDisabledHiddenAndNonPlugins) {
  Scratch s;
  const fs::path root = s.path() / "plugins";
  s.write("plugins/alpha/plugin.json", "{}");
  s.write("plugins/Zeta/plugin.yml", "name: Z\n");
  s.write("plugins/.hidden/plugin.json", "{}");
  s.write("plugins/off/plugin.json", "{}");
  fs::create_directories(root / "off" / ".vantro-disabled");  // an empty folder disables too
  s.write("plugins/nomanifest/readme.md", "");
  fs::create_directories(root / "dirmanifest" / "plugin.json");  // a folder is no manifest
  s.write("plugins/loose-file.json", "{}");
  s.write("elsewhere/linked/plugin.json", "{}");
  fs::create_directory_symlink(s.path() / "elsewhere" / "linked", root / "linked");

  const PluginSet set = discover_plugins(root, std::nullopt);
  EXPECT_EQ(names_of(set), (std::vector<std::string>{"Zeta", "alpha", "linked"}));
  EXPECT_TRUE(set.errors.empty());
  EXPECT_EQ(set.plugins[0].manifest, root / "Zeta" / "plugin.yml");
  EXPECT_EQ(set.plugins[0].scope, PluginScope::Global);

  EXPECT_TRUE(discover_plugins(s.path() / "missing", s.path() / "no-project").plugins.empty());
}

TEST(ReadPluginManifest, TakesTheFirstManifestCandidate) {
  Scratch s;
  s.write("p/plugin.json", R"({"version": "json"})");
  s.write("p/plugin.yaml", "version: yaml\n");
  EXPECT_EQ(only_plugin(read_plugin_manifest(s.path() / "p", PluginScope::Global)).version, "json");
  s.write("p/.claude-plugin/plugin.json", R"({"version": "nested"})");
  EXPECT_EQ(only_plugin(read_plugin_manifest(s.path() / "p", PluginScope::Global)).version, "nested");
  EXPECT_TRUE(std::holds_alternative<NotAPlugin>(read_plugin_manifest(s.path() / "none", PluginScope::Global)));
}

TEST(ReadPluginManifest, ManifestKeys) {
  struct Case {
    const char* label;
    const char* file;
    const char* text;
    std::optional<std::string> display_name;
    std::optional<std::string> version;
    std::optional<bool> enabled;
  };
  const std::vector<Case> cases = {
      {"blank displayName falls back to name", "plugin.json", R"({"displayName": "  ", "name": "Tools"})", "Tools",
       std::nullopt, std::nullopt},
      {"displayName wins, kept untrimmed", "plugin.json", R"({"displayName": " T ", "name": "x", "version": "1"})",
       " T ", "1", std::nullopt},
      {"neither key", "plugin.json", R"({"description": "d"})", std::nullopt, std::nullopt, std::nullopt},
      {"enabled as text is absent", "plugin.json", R"({"enabled": "false"})", std::nullopt, std::nullopt, std::nullopt},
      {"enabled false", "plugin.yaml", "enabled: false\nversion: 2\n", std::nullopt, std::nullopt, false},
      {"wrong types are absent", "plugin.yaml", "name: [a]\nversion: \"3\"\n", std::nullopt, "3", std::nullopt},
      {"yaml list manifest", "plugin.yaml", "- a\n- b\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write(fs::path("p") / c.file, c.text);
    const ManifestRead read = read_plugin_manifest(s.path() / "p", PluginScope::Project);
    ASSERT_TRUE(std::holds_alternative<ReadPlugin>(read)) << c.label;
    const DiscoveredPlugin& p = only_plugin(read);
    EXPECT_EQ(p.name, "p") << c.label;
    EXPECT_EQ(p.scope, PluginScope::Project) << c.label;
    EXPECT_EQ(p.display_name, c.display_name) << c.label;
    EXPECT_EQ(p.version, c.version) << c.label;
    EXPECT_EQ(p.enabled, c.enabled) << c.label;
    EXPECT_TRUE(p.servers.empty()) << c.label;
  }
}

TEST(DiscoverPlugins, BrokenManifestsGoToTheErrorListAndOthersStillLoad) {
  Scratch s;
  const fs::path root = s.path() / "plugins";
  s.write("plugins/a-good/plugin.json", "{}");
  const fs::path bad_json = s.write("plugins/b-bad/plugin.json", "{\"name\": ");
  const fs::path bad_yaml = s.write("plugins/c-bad/plugin.yaml", "a: [1\n");
  s.write("plugins/d-good/plugin.json", "{}");

  const PluginSet set = discover_plugins(root, std::nullopt);
  EXPECT_EQ(names_of(set), (std::vector<std::string>{"a-good", "d-good"}));
  ASSERT_EQ(set.errors.size(), 2u);
  EXPECT_EQ(set.errors[0].server, "b-bad");
  EXPECT_EQ(set.errors[0].path, bad_json);
  EXPECT_FALSE(set.errors[0].message.empty());
  EXPECT_EQ(set.errors[1].server, "c-bad");
  EXPECT_EQ(set.errors[1].path, bad_yaml);
}

TEST(DiscoverPlugins, ProjectPluginNeverReplacesAGlobalOneOfTheSameName) {
  Scratch s;
  const fs::path global = s.path() / "data" / "plugins";
  const fs::path project = s.path() / "proj";
  s.write("data/plugins/b/plugin.json", R"({"version": "global-b"})");
  s.write("data/plugins/d/plugin.json", "{}");
  s.write("proj/.vantro/extensions/plugins/a/plugin.json", "{}");
  s.write("proj/.vantro/extensions/plugins/b/plugin.json", R"({"version": "project-b"})");

  const PluginSet set = discover_plugins(global, project);
  EXPECT_EQ(names_of(set), (std::vector<std::string>{"b", "d", "a", "b"}));
  EXPECT_EQ(set.plugins[0].version, "global-b");
  EXPECT_EQ(set.plugins[0].scope, PluginScope::Global);
  EXPECT_EQ(set.plugins[3].version, "project-b");
  EXPECT_EQ(set.plugins[3].scope, PluginScope::Project);
  ASSERT_EQ(set.errors.size(), 1u);
  EXPECT_EQ(set.errors[0].server, "b");
  EXPECT_EQ(set.errors[0].path, project / ".vantro/extensions/plugins/b");
}

TEST(ReadPluginManifest, ServersArePrefixedAndPlaceholdersSubstitutedInArgumentsOnly) {
  Scratch s;
  const fs::path folder = s.path() / "tools";
  s.write("tools/plugin.json", R"({
    "name": "Tools",
    "mcpServers": {
      "web": {"url": "${pluginRoot}/sock", "headers": {"X-${pluginRoot}": "${VANTRO_PLUGIN_ROOT}/h"}},
      "broken": {"type": "sse", "url": "https://x"}
    }
  })");
  s.write("tools/.mcp.json", R"({"mcpServers": {"db": {
    "command": "${CLAUDE_PLUGIN_ROOT}/bin/srv",
    "args": ["--root=${pluginRoot}", "${pluginRoot};rm -rf /", 3, true, null],
    "env": {"${pluginRoot}": "${CLAUDE_PLUGIN_ROOT}/data"},
    "cwd": "${VANTRO_PLUGIN_ROOT}"
  }}})");
  s.write("tools/mcp.json", R"({"command": "never-read"})");

  const ManifestRead read = read_plugin_manifest(folder, PluginScope::Global);
  ASSERT_TRUE(std::holds_alternative<ReadPlugin>(read));
  const auto& [plugin, problems] = std::get<ReadPlugin>(read);
  const std::string root = folder.string();
  ASSERT_EQ(plugin.servers.size(), 2u);

  const ServerDef& db = plugin.servers[0];
  EXPECT_EQ(db.id, "tools.db");
  EXPECT_EQ(db.origin, (PluginOrigin{"tools", PluginScope::Global}));
  EXPECT_EQ(db.file, folder / ".mcp.json");
  const auto& stdio = std::get<ServerDef::Stdio>(db.transport);
  EXPECT_EQ(stdio.command, root + "/bin/srv");
  // The root lands inside single arguments; nothing is ever joined into a shell line.
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"--root=" + root, root + ";rm -rf /", "3", "true"}));
  EXPECT_EQ(stdio.env, (std::map<std::string, std::string>{{"${pluginRoot}", root + "/data"}}));
  EXPECT_EQ(stdio.cwd, root);

  const ServerDef& web = plugin.servers[1];
  EXPECT_EQ(web.id, "tools.web");
  const auto& http = std::get<ServerDef::Http>(web.transport);
  EXPECT_EQ(http.url, root + "/sock");
  EXPECT_EQ(http.headers, (std::map<std::string, std::string>{{"X-${pluginRoot}", root + "/h"}}));

  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].server, "broken");
  EXPECT_EQ(problems[0].path, folder / "plugin.json");
}

TEST(ReadPluginManifest, UnreadableDefinitionFileIsAProblemNotAFailure) {
  Scratch s;
  s.write("p/plugin.json", "{}");
  const fs::path defs = s.write("p/mcp.json", "{oops");
  const ManifestRead read = read_plugin_manifest(s.path() / "p", PluginScope::Global);
  ASSERT_TRUE(std::holds_alternative<ReadPlugin>(read));
  const auto& problems = std::get<ReadPlugin>(read).problems;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].server, "p");
  EXPECT_EQ(problems[0].path, defs);
  EXPECT_TRUE(problems[0].message.starts_with(defs.string() + ": ")) << problems[0].message;
}

TEST(SubstitutePluginRoot, ReplacesInOrderWithoutRescanningTheRoot) {
  struct Case {
    std::string text;
    std::string root;
    std::string expected;
  };
  for (const Case& c : {
           Case{"${pluginRoot}/a:${pluginRoot}", "/r", "/r/a:/r"},
           Case{"${VANTRO_PLUGIN_ROOT}${CLAUDE_PLUGIN_ROOT}", "/r", "/r/r"},
           Case{"${pluginRoot}", "/x/${pluginRoot}", "/x/${pluginRoot}"},
           Case{"${pluginRoot}", "${CLAUDE_PLUGIN_ROOT}", "${CLAUDE_PLUGIN_ROOT}"},
           Case{"${PLUGINROOT} $pluginRoot", "/r", "${PLUGINROOT} $pluginRoot"},
       }) {
    std::string text = c.text;
    substitute_plugin_root(text, c.root);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vantro::common
