// Extension groups, runtime files and program folders as the tools see them.

#include "vantro/engine/extension_gate.hpp"

#include "vantro/testing/state_fixture.hpp"

namespace vantro::engine {
namespace {

class ExtensionGateTest : public state::test_support::DbTest {
 protected:
  ExtensionGateTest() : gate(db) {
    std::vector<store::CatalogEntry> entries;
    for (const char* id : {"ffmpeg", "whisper", "node"}) entries.push_back({.extension_id = id, .name = id});
    db.runtime_catalog_apply(entries, {{.group_id = "media", .name = "Media", .members = {{"ffmpeg"}}}});
  }

  // Installs the runtime into its own folder, optionally with a bin folder, and enables it.
  std::filesystem::path install(const std::string& id, bool with_bin, bool enabled = true) const {
    auto root = dir.path() / "runtimes" / id;
    std::filesystem::create_directories(with_bin ? root / "bin" : root);
    EXPECT_TRUE(db.runtime_mark_ready(id, "1.0", "https://example.invalid/" + id, "00", root));
    EXPECT_TRUE(db.extension_set_enabled(id, enabled));
    return root;
  }

  DbExtensionGate gate;
};

TEST_F(ExtensionGateTest, RuntimeFileOnlyForPlainPathsOfReadyEnabledRuntimes) {
  const auto root = install("ffmpeg", true);
  struct Case {
    const char* relative;
    bool found;
  } cases[] = {{"bin/ffmpeg", true}, {"bin\\ffmpeg", true}, {"bin/./ffmpeg", true}, {"bin//ffmpeg", true},
               {".config/x", true},  {"", false},           {"../ffmpeg", false},   {"bin/../../x", false},
               {"./bin", false},     {"/bin/sh", false},    {"C:/x", false},        {"\\\\server\\x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto file = gate.runtime_file("ffmpeg", c.relative);
    EXPECT_EQ(file.has_value(), c.found);
  }
  EXPECT_EQ(gate.runtime_file("ffmpeg", "bin/ffmpeg"), root / "bin" / "ffmpeg");

  // Disabled, still downloading, or unknown: nothing.
  install("whisper", true, false);
  EXPECT_EQ(gate.runtime_file("whisper", "bin/w"), std::nullopt);
  ASSERT_TRUE(db.runtime_mark_downloading("ffmpeg"));
  EXPECT_EQ(gate.runtime_file("ffmpeg", "bin/ffmpeg"), std::nullopt);
  EXPECT_EQ(gate.runtime_file("nope", "bin/x"), std::nullopt);
}

TEST_F(ExtensionGateTest, BinFoldersOfEnabledReadyExtensionsThatHaveOne) {
  const auto ffmpeg = install("ffmpeg", true);
  install("whisper", true, false);  // disabled
  install("node", false);           // ready, no bin
  EXPECT_EQ(gate.extension_bin_dirs(), std::vector<std::filesystem::path>{ffmpeg / "bin"});
}

TEST_F(ExtensionGateTest, GroupEnabledFollowsTheRowAndStoreFailuresReadAsOff) {
  install("ffmpeg", true);
  EXPECT_FALSE(gate.group_enabled("media"));
  EXPECT_FALSE(gate.group_enabled("speech"));
  ASSERT_TRUE(db.extension_group_set_enabled("media", true));
  EXPECT_TRUE(gate.group_enabled("media"));
  sql("DROP TABLE extension_group_member; DROP TABLE extension_group");
  EXPECT_FALSE(gate.group_enabled("media"));
  sql("DROP TABLE extension");
  EXPECT_TRUE(gate.extension_bin_dirs().empty());
  EXPECT_EQ(gate.runtime_file("ffmpeg", "bin/ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace vantro::engine
