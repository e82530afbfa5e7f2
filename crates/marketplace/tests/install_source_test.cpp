// The install source record's file form, the bundle inspector's listings and the installed folder names.
#include "vantro/marketplace/install_source.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/marketplace/installed.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace {
namespace {

namespace fs = std::filesystem;

TEST(InstallSource, FileFormAndReading) {
  testing::TempDir dir;
  VANTRO_ASSERT_OK(
      write_install_source(dir / "a/.vantro-source.json", {{}, {}, {}, {}, "2026-01-02T03:04:05+00:00", {}}));
  EXPECT_EQ(test::slurp(dir / "a/.vantro-source.json"), "{\n  \"installedAt\": \"2026-01-02T03:04:05+00:00\"\n}");
  const InstallSource full{"o/r", "main", {}, "C:\\Users\\me", "t", {}};
  VANTRO_ASSERT_OK(write_install_source(dir / "b.json", full));
  EXPECT_EQ(test::slurp(dir / "b.json"),
            "{\n  \"repo\": \"o/r\",\n  \"ref\": \"main\",\n  \"localPath\": \"C:\\\\Users\\\\me\",\n"
            "  \"installedAt\": \"t\"\n}");
  EXPECT_EQ(read_install_source(dir / "b.json"), full);

  struct Case {
    std::string text;
    std::optional<InstallSource> expected;
  } cases[] = {
      {R"({"repo":"o/r","ref":null,"installedAt":"t","extra":1})", InstallSource{"o/r", {}, {}, {}, "t", {}}},
      {R"(["o/r",null,null,null,"t"])", InstallSource{"o/r", {}, {}, {}, "t", {}}},
      {R"({"repo":"o/r"})", std::nullopt},
      {R"({"installedAt":"t","installedAt":"u"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("c.json", c.text);
    EXPECT_EQ(read_install_source(dir / "c.json"), c.expected);
  }
  EXPECT_EQ(read_install_source(dir / "missing.json"), std::nullopt);
}

TEST(InstallSource, TimeTextKeepsNeededFractionDigits) {
  using namespace std::chrono;
  const sys_time<nanoseconds> base = sys_days{year{2026} / 1 / 2} + hours{3};
  EXPECT_EQ(install_time_text(time_point_cast<system_clock::duration>(base)), "2026-01-02T03:00:00+00:00");
  EXPECT_EQ(install_time_text(time_point_cast<system_clock::duration>(base + milliseconds{250})),
            "2026-01-02T03:00:00.250+00:00");
  EXPECT_EQ(install_time_text(time_point_cast<system_clock::duration>(base + nanoseconds{123'456'700})),
            "2026-01-02T03:00:00.123456700+00:00");
}

TEST(BundleEntries, SkillsAndAgentsListings) {
  testing::TempDir dir;
  dir.write("agents/a.md", "");
  dir.write("agents/b.MD", "");
  dir.write("agents/.md", "");
  dir.write("agents/notes.txt", "");
  dir.write("skills/x/SKILL.md", "");
  dir.write("skills/y/readme", "");
  dir.write("skills/z.beta/SKILL.md", "");
  dir.write("skills/w/SKILL.md/inner", "");  // a folder named SKILL.md is no skill
  EXPECT_EQ(list_bundle_entries(dir / "agents", EntryMode::agents), std::vector<std::string>{"a"});
  EXPECT_EQ(list_bundle_entries(dir / "skills", EntryMode::skills), (std::vector<std::string>{"x", "z"}));
  EXPECT_TRUE(list_bundle_entries(dir / "missing", EntryMode::skills).empty());
}

TEST(BundleInspector, KindOrderAndDeclarationFiles) {
  testing::TempDir dir;
  const auto loader = test::test_skill_loader();
  dir.write("both/plugin.json", test::kPluginJson);
  dir.write("both/SKILL.md", test::skill_md("s", "S"));
  dir.write("dot-dir/.mcp.json/inner", "");
  dir.write("dot-dir/mcp.json", R"({"mcpServers":{"web":{"url":"https://example.com/mcp"}}})");
  dir.write("two/.mcp.json", R"({"mcpServers":{"first":{"command":"a"}}})");
  dir.write("two/mcp.json", R"({"mcpServers":{"second":{"command":"b"}}})");
  dir.write("none/.mcp.json", R"({"mcpServers":{}})");
  dir.write("skill-dir/SKILL.md/inner", "");

  auto both = inspect_bundle_folder(dir / "both", loader);
  VANTRO_ASSERT_OK(both);
  EXPECT_EQ(both->kind, BundleKind::plugin);
  ASSERT_TRUE(both->plugin);
  EXPECT_TRUE(both->plugin->skills.empty());
  auto web = inspect_bundle_folder(dir / "dot-dir", loader);
  VANTRO_ASSERT_OK(web);
  const std::vector<Capability> network{{Capability::Kind::network, "web", {}, {}, "https://example.com/mcp", {}}};
  EXPECT_EQ(bundle_capabilities(*web), network);
  auto two = inspect_bundle_folder(dir / "two", loader);
  VANTRO_ASSERT_OK(two);
  ASSERT_TRUE(two->mcp_servers);
  EXPECT_EQ(two->mcp_servers->at(0).name, "first");
  for (const char* folder : {"none", "skill-dir"}) {
    SCOPED_TRACE(folder);
    auto r = inspect_bundle_folder(dir / folder, loader);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "no plugin manifest, SKILL.md, or MCP declaration found");
  }
}

TEST(InstallFolderName, FromBundleNames) {
  struct Case {
    std::string name;
    std::string folder;
    std::string legacy;
  } cases[] = {
      {" My Tool/Beta ", "My-Tool-Beta", "My-Tool-Beta"},
      {"...", "item-" + common::sha256_hex("...").substr(0, 8), "item"},
      {"\u4E2D\u6587", "item-" + common::sha256_hex("\u4E2D\u6587").substr(0, 8), "item"},
      {"\u4E2D\u6587 v2", "v2-" + common::sha256_hex("\u4E2D\u6587 v2").substr(0, 8), "v2"},
      {"-a.b@c_d.", "a.b@c_d", "a.b@c_d"},
      {std::string(100, 'a'), std::string(100, 'a'), std::string(100, 'a')},
      {std::string(150, 'a'), std::string(91, 'a') + "-" + common::sha256_hex(std::string(150, 'a')).substr(0, 8),
       std::string(100, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_folder_name(c.name), c.folder);
    EXPECT_EQ(legacy_install_folder_name(c.name), c.legacy);
    EXPECT_TRUE(validate_identifier(install_folder_name(c.name)));
  }
}

}  // namespace
}  // namespace vantro::marketplace
