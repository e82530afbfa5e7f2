// Managed runtimes and groups through a started engine, fetched from a loopback publisher: switched on
// (installed), off and removed, and shown in the extension and software catalogues.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../marketplace/tests/runtimes/runtime_fixture.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace mt = marketplace::runtimes::test;
using testing::must;

class RuntimeExtensions : public ::testing::Test {
 protected:
  RuntimeExtensions() {
    publisher.start();
    const std::string node = mt::make_archive(mt::Kind::zip, {{"node-v22.1.0-win-x64/node.exe", "MZ node"}});
    publisher.serve("/dist/index.json", R"([{"version":"v22.1.0","files":["win-x64-zip"]}])");
    publisher.serve("/dist/v22.1.0/SHASUMS256.txt", mt::sha256_hex(node) + "  node-v22.1.0-win-x64.zip\n");
    publisher.serve("/dist/v22.1.0/node-v22.1.0-win-x64.zip", node);
    const std::string ffmpeg = mt::make_archive(
        mt::Kind::zip, {{"ffmpeg-x/bin/ffmpeg.exe", "MZ ffmpeg"}, {"ffmpeg-x/bin/ffprobe.exe", "MZ ffprobe"}});
    publisher.serve("/files/N-1/ffmpeg-N-1-win64-gpl.zip", ffmpeg);
    publisher.serve("/repos/BtbN/FFmpeg-Builds/releases/latest",
                    R"({"tag_name":"N-1","assets":[{"name":"ffmpeg-N-1-win64-gpl.zip","size":)" +
                        std::to_string(ffmpeg.size()) + R"(,"digest":"sha256:)" + mt::sha256_hex(ffmpeg) +
                        R"(","browser_download_url":")" + publisher.base() +
                        R"(/files/N-1/ffmpeg-N-1-win64-gpl.zip"}]})");

    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.runtime_sources = marketplace::runtimes::RuntimeSources{
        .node_dist = publisher.base() + "/dist", .github_api = publisher.base(), .model_hosting = publisher.base()};
    started = must(engine_bootstrap(std::move(options)));
  }

  Engine& engine() { return *started->engine; }
  fs::path runtime_dir(const std::string& id) const { return home / "data" / "extensions" / "runtimes" / id; }

  api::SoftwareRecommendation software(const std::string& id) {
    for (auto& r : must(engine().software_catalog()).recommended)
      if (r.id == id) return r;
    ADD_FAILURE() << "no recommendation " << id;
    return {};
  }

  api::ExtensionDescriptor listed(api::ExtensionKind kind, const std::string& id) {
    for (auto& item : must(engine().extension_catalog({})).installed)
      if (item.kind == kind && item.id == id) return item;
    ADD_FAILURE() << "not listed: " << id;
    return {};
  }

  mt::Publisher publisher;
  testing::TempDir home;
  std::optional<EngineAssembly> started;
};

TEST_F(RuntimeExtensions, ARuntimeIsInstalledWhenSwitchedOnAndLosesItsFilesWhenRemoved) {
  EXPECT_EQ(software("node").install_status, api::InstallStatus::not_installed);
  auto on = engine().extension_set_enabled({api::ExtensionKind::runtime, "node", true});
  VANTRO_ASSERT_OK(on);
  EXPECT_EQ(on->kind, api::ExtensionKind::runtime);
  EXPECT_TRUE(on->enabled);
  ASSERT_TRUE(on->managed_runtime);
  EXPECT_EQ(on->managed_runtime->install_status, api::InstallStatus::ready);
  EXPECT_EQ(on->version, "v22.1.0");
  EXPECT_TRUE(fs::exists(runtime_dir("node") / "node.exe"));
  const auto node = software("node");
  EXPECT_EQ(node.install_status, api::InstallStatus::ready);
  EXPECT_TRUE(node.enabled);

  auto off = engine().extension_set_enabled({api::ExtensionKind::runtime, "node", false});
  VANTRO_ASSERT_OK(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_TRUE(fs::exists(runtime_dir("node")));
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::runtime, "node"}));
  EXPECT_FALSE(fs::exists(runtime_dir("node")));
  EXPECT_EQ(listed(api::ExtensionKind::runtime, "node").managed_runtime->install_status,
            api::InstallStatus::not_installed);
}

TEST_F(RuntimeExtensions, AGroupInstallsItsMembersAndItsRemovalKeepsNoFilesNobodyNeeds) {
  auto on = engine().extension_set_enabled({api::ExtensionKind::group, "media", true});
  VANTRO_ASSERT_OK(on);
  EXPECT_EQ(on->kind, api::ExtensionKind::group);
  EXPECT_TRUE(on->enabled);
  EXPECT_TRUE(fs::exists(runtime_dir("ffmpeg") / "bin" / "ffmpeg.exe"));
  const auto ffmpeg = software("ffmpeg");
  EXPECT_EQ(ffmpeg.install_status, api::InstallStatus::ready);
  EXPECT_TRUE(ffmpeg.enabled);

  // Groups come before the runtimes.
  std::vector<api::ExtensionKind> kinds;
  for (const auto& item : must(engine().extension_catalog({})).installed) kinds.push_back(item.kind);
  const auto last_group = std::find(kinds.rbegin(), kinds.rend(), api::ExtensionKind::group);
  const auto first_runtime = std::find(kinds.begin(), kinds.end(), api::ExtensionKind::runtime);
  ASSERT_NE(last_group, kinds.rend());
  ASSERT_NE(first_runtime, kinds.end());
  EXPECT_LT(last_group.base() - kinds.begin(), first_runtime - kinds.begin() + 1);

  auto off = engine().extension_set_enabled({api::ExtensionKind::group, "media", false});
  VANTRO_ASSERT_OK(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(listed(api::ExtensionKind::runtime, "ffmpeg").enabled);
  VANTRO_ASSERT_OK(engine().extension_remove({api::ExtensionKind::group, "media"}));
  EXPECT_FALSE(fs::exists(runtime_dir("ffmpeg")));

  struct Case {
    std::optional<transcript::ApiError> error;
    std::string code;
  };
  const std::vector<Case> refusals{
      {engine().extension_set_enabled({api::ExtensionKind::group, "nosuch", true}).error(),
       "extension_group_not_found"},
      {engine().extension_remove({api::ExtensionKind::group, "nosuch"}).error(), "extension_group_not_found"},
      {engine().extension_set_enabled({api::ExtensionKind::runtime, "../node", true}).error(), "marketplace_invalid"},
      {engine().extension_remove({api::ExtensionKind::runtime, "a/b"}).error(), "marketplace_invalid"},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.error->code, r.code);
}

}  // namespace
}  // namespace vantro::engine
