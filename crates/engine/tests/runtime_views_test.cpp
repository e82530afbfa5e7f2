// Runtime and group descriptors and the recommended-software view, built from stored rows.

#include "extensions/runtime_views.hpp"

#include "vantro/marketplace/runtimes/catalogue_sync.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/state_fixture.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine::extensions {
namespace {

using vantro::testing::must;

class RuntimeViewsTest : public state::test_support::DbTest {
 protected:
  RuntimeViewsTest() { marketplace::runtimes::sync_runtime_catalogue(db); }

  api::SoftwareRecommendation recommendation(std::string_view id) const {
    for (auto& r : must(software_catalog(db)).recommended)
      if (r.id == id) return r;
    ADD_FAILURE() << "no recommendation " << id;
    return {};
  }

  void ready(const std::string& id) const {
    ASSERT_TRUE(db.runtime_mark_downloading(id));
    ASSERT_TRUE(db.runtime_mark_ready(id, "7.1", "https://example.invalid/" + id, std::string(64, 'a'), dir.path()));
  }
};

TEST_F(RuntimeViewsTest, AFreshCatalogueRecommendsFourUninstalledPieces) {
  const vantro::testing::ScopedEnv no_programs{"PATH", "/nonexistent"};  // whisper-cli comes from nowhere
  auto catalog = must(software_catalog(db));
  ASSERT_EQ(catalog.recommended.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& r : catalog.recommended) {
    ids.push_back(r.id);
    EXPECT_EQ(r.install_status, api::InstallStatus::not_installed) << r.id;
    EXPECT_FALSE(r.enabled) << r.id;
    EXPECT_FALSE(r.status_message) << r.id;
    // Whisper.cpp publishes no Linux build.
    EXPECT_EQ(r.platform.supported, r.id != "whisper") << r.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ffmpeg", "whisper", "node", "python"}));
  EXPECT_EQ(catalog.recommended[0].install, api::SoftwareInstall{api::software_install::Group{"media"}});
  EXPECT_EQ(catalog.recommended[2].install, api::SoftwareInstall{api::software_install::Runtime{"node"}});
  EXPECT_EQ(catalog.recommended[2].license, "MIT");
  EXPECT_EQ(catalog.recommended[2].homepage, "https://nodejs.org");
  EXPECT_EQ(catalog.recommended[3].tools, (std::vector<std::string>{"python", "pip"}));
}

TEST_F(RuntimeViewsTest, GroupStateIsAggregatedFromTheRequiredMembers) {
  // One member downloading shows its progress on every group that needs it.
  ASSERT_TRUE(db.runtime_mark_downloading("ffmpeg"));
  ASSERT_TRUE(db.runtime_set_progress("ffmpeg", 5, 10));
  for (const char* id : {"ffmpeg", "whisper"}) {
    auto r = recommendation(id);
    EXPECT_EQ(r.install_status, api::InstallStatus::downloading) << id;
    EXPECT_EQ(r.status_message, "5/10") << id;
  }
  // A ready member and a failed one: the group shows the failure's text.
  ASSERT_TRUE(
      db.runtime_mark_ready("ffmpeg", "7.1", "https://example.invalid/f.zip", std::string(64, 'a'), dir.path()));
  ASSERT_TRUE(db.runtime_mark_downloading("whisper-cpp"));
  ASSERT_TRUE(db.runtime_mark_failed("whisper-cpp", "whisper-bin-x64.zip checksum mismatch"));
  auto whisper = recommendation("whisper");
  EXPECT_EQ(whisper.install_status, api::InstallStatus::error);
  EXPECT_EQ(whisper.status_message, "whisper-bin-x64.zip checksum mismatch");
  auto ffmpeg = recommendation("ffmpeg");
  EXPECT_EQ(ffmpeg.install_status, api::InstallStatus::ready);
  EXPECT_EQ(ffmpeg.version, "7.1");
  EXPECT_FALSE(ffmpeg.status_message);
}

TEST_F(RuntimeViewsTest, AGroupWhoseMembersHaveNoRowsIsNotReady) {
  sql("PRAGMA foreign_keys = OFF; DELETE FROM extension WHERE extension_id IN ('ffmpeg', 'whisper-cpp',"
      " 'whisper-model-base'); PRAGMA foreign_keys = ON;");
  auto whisper = recommendation("whisper");
  EXPECT_EQ(whisper.install_status, api::InstallStatus::not_installed);
  EXPECT_FALSE(whisper.version);
  // Only some members without rows, the others ready: still not ready.
  sql("PRAGMA foreign_keys = OFF; DELETE FROM extension WHERE extension_id = 'whisper-cpp'; PRAGMA foreign_keys = ON;");
  EXPECT_EQ(recommendation("whisper").install_status, api::InstallStatus::not_installed);
}

TEST_F(RuntimeViewsTest, MetadataAndMessagesShowOnlyInTheirForms) {
  ready("node");
  sql("UPDATE extension SET status_message = 'stale', metadata = '{\"license\":7,\"download_size_bytes\":\"12\"}'"
      " WHERE extension_id = 'node';"
      "UPDATE extension SET metadata = '{\"download_size_bytes\":-4}' WHERE extension_id = 'python';");
  auto node = recommendation("node");
  EXPECT_EQ(node.install_status, api::InstallStatus::ready);
  EXPECT_FALSE(node.status_message);
  EXPECT_FALSE(node.license);
  EXPECT_FALSE(node.download_size_bytes);
  EXPECT_FALSE(recommendation("python").download_size_bytes);
}

TEST_F(RuntimeViewsTest, DescriptorsShowEnabledOnlyWhenReady) {
  auto row = must(db.extension_get("whisper-model-base")).value();
  row.enabled = true;
  row.install_status = store::InstallStatus::downloading;
  auto shown = runtime_descriptor(row);
  EXPECT_FALSE(shown.enabled);
  EXPECT_EQ(shown.version, "base");
  EXPECT_EQ(shown.location, "");
  EXPECT_EQ(shown.managed_runtime->license, "MIT");

  auto ocr = must(db.extension_get("ocrs-detection-model")).value();
  EXPECT_EQ(runtime_descriptor(ocr).managed_runtime->download_size_bytes, 2523564u);

  ready("ffmpeg");
  auto rows = must(db.extension_list());
  auto speech = must(db.extension_group_get("speech")).value();
  // A member without a row is left out of the dependencies.
  std::erase_if(rows, [](const auto& r) { return r.extension_id == "whisper-cpp"; });
  auto group = group_descriptor(speech, rows);
  EXPECT_EQ(group.kind, api::ExtensionKind::group);
  ASSERT_TRUE(group.managed_group);
  std::vector<std::string> deps;
  for (const auto& d : group.managed_group->dependencies)
    deps.push_back(d.id + (d.install_status == api::InstallStatus::ready ? " ready" : ""));
  EXPECT_EQ(deps, (std::vector<std::string>{"ffmpeg ready", "whisper-model-base"}));
  {
    const vantro::testing::ScopedEnv no_programs{"PATH", "/nonexistent"};
    const auto without = group_descriptor(speech, rows);
    EXPECT_FALSE(without.platform->supported);
    EXPECT_TRUE(without.platform->message.value_or("").starts_with("whisper-cpp has no publisher-provided"));
  }
  // The system's whisper-cli stands in for the build this host has none of.
  vantro::testing::TempDir tools;
  tools.write("whisper-cli", "#!/bin/sh\n");
  std::filesystem::permissions(tools / "whisper-cli", std::filesystem::perms::owner_all);
  const vantro::testing::ScopedEnv on_path{"PATH", tools.path().string()};
  EXPECT_TRUE(group_descriptor(speech, rows).platform->supported);
  EXPECT_EQ(group.capabilities,
            (std::vector<api::ExtensionCapability>{api::extension_capability::Tool{"speech_transcribe"}}));
}

}  // namespace
}  // namespace vantro::engine::extensions
