// Managed runtimes and groups through a started engine, fetched from a loopback publisher: switched on
// (installed), off and removed, and shown in the extension and software catalogues.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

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
  RuntimeExtensions() : RuntimeExtensions(true) {}
  explicit RuntimeExtensions(bool start_engine) {
    if (start_engine) start();
  }

  void start() {
    publisher.start();
    const std::string node =
        mt::make_archive(mt::Kind::tar_xz, {{mt::host_node_dir("v22.1.0") + "/bin/node", "ELF node"}});
    publisher.serve("/dist/index.json", R"([{"version":"v22.1.0","files":["linux-x64","linux-arm64"]}])");
    publisher.serve("/dist/v22.1.0/SHASUMS256.txt", mt::sha256_hex(node) + "  " + node_archive + "\n");
    publisher.serve(node_path, node);
    const std::string ffmpeg = mt::make_archive(
        mt::Kind::tar_xz, {{"ffmpeg-x/bin/ffmpeg", "ELF ffmpeg"}, {"ffmpeg-x/bin/ffprobe", "ELF ffprobe"}});
    const std::string asset = mt::host_ffmpeg_asset("N-1");
    publisher.serve("/files/N-1/" + asset, ffmpeg);
    publisher.serve("/repos/BtbN/FFmpeg-Builds/releases/latest",
                    R"({"tag_name":"N-1","assets":[{"name":")" + asset + R"(","size":)" +
                        std::to_string(ffmpeg.size()) + R"(,"digest":"sha256:)" + mt::sha256_hex(ffmpeg) +
                        R"(","browser_download_url":")" + publisher.base() + "/files/N-1/" + asset + R"("}]})");

    started = must(engine_bootstrap(options()));
  }

  BootstrapOptions options() const { return options_at(publisher.base()); }

  const std::string node_archive = mt::host_node_dir("v22.1.0") + ".tar.xz";
  const std::string node_path = "/dist/v22.1.0/" + node_archive;

  BootstrapOptions options_at(const std::string& base) const {
    BootstrapOptions options;
    options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
    options.object_gc = false;
    options.runtime_sources =
        marketplace::runtimes::RuntimeSources{.node_dist = base + "/dist", .github_api = base, .model_hosting = base};
    return options;
  }

  // A latest release with one asset on the publisher's own origin; `size` 0 declares the bytes' own length.
  void publish_release(const std::string& repo, const std::string& asset, const std::string& bytes,
                       const std::string& digest, std::uint64_t size = 0) {
    publisher.serve("/files/N-1/" + asset, bytes);
    publisher.serve("/repos/" + repo + "/releases/latest",
                    R"({"tag_name":"N-1","assets":[{"name":")" + asset + R"(","size":)" +
                        std::to_string(size != 0 ? size : bytes.size()) + R"(,"digest":")" + digest +
                        R"(","browser_download_url":")" + publisher.base() + "/files/N-1/" + asset + R"("}]})");
  }

  // Nothing of an install in progress is left in the runtimes folder.
  std::vector<std::string> runtime_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "data" / "extensions" / "runtimes", ec))
      out.push_back(entry.path().filename().string());
    return out;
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
  EXPECT_TRUE(fs::exists(runtime_dir("node") / "bin" / "node"));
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
  EXPECT_TRUE(fs::exists(runtime_dir("ffmpeg") / "bin" / "ffmpeg"));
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

// A hostile or broken publisher, through the engine: each switch fails with its own text, the runtime is shown
// failed with that text and switched off, and no runtime or staging folder is left.
TEST_F(RuntimeExtensions, EveryBadDownloadFailsWithItsTextAndLeavesNothingHalfInstalled) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string runtime;
    std::string text_start;
  };
  const std::string ffmpeg_asset = mt::host_ffmpeg_asset("N-1");
  const std::string ffmpeg = mt::make_archive(
      mt::Kind::tar_xz, {{"ffmpeg-x/bin/ffmpeg", "ELF ffmpeg"}, {"ffmpeg-x/bin/ffprobe", "ELF ffprobe"}});
  const std::string python_asset = mt::host_python_asset();
  const std::string linked = mt::make_archive(
      mt::Kind::tar_gz, {{"python/bin/python3", "ELF"}, {"python/lib/evil", "../../../../etc/passwd", true}});
  const Case cases[] = {
      {"tampered archive",
       [&] {
         publisher.serve(
             node_path, mt::make_archive(mt::Kind::tar_xz, {{mt::host_node_dir("v22.1.0") + "/bin/node", "ELF evil"}}));
       },
       "node", node_archive + " checksum mismatch: expected "},
      {"digest mismatch",
       [&] { publish_release("BtbN/FFmpeg-Builds", ffmpeg_asset, ffmpeg, "sha256:" + std::string(64, 'c')); }, "ffmpeg",
       ffmpeg_asset + " checksum mismatch: expected " + std::string(64, 'c') + ", received "},
      {"oversized archive",
       [&] {
         publish_release("BtbN/FFmpeg-Builds", ffmpeg_asset, ffmpeg, "sha256:" + mt::sha256_hex(ffmpeg),
                         std::uint64_t{1} << 50);
       },
       "ffmpeg", ffmpeg_asset + " exceeds the 1 GiB runtime download limit"},
      {"link-bearing archive",
       [&] {
         publish_release("astral-sh/python-build-standalone", python_asset, linked, "sha256:" + mt::sha256_hex(linked));
       },
       "python", "archive link python/lib/evil points outside the runtime folder"},
      {"redirect to another origin",
       [&] {
         publisher.serve("/moved/index.json", "[]");
         publisher.redirect("/dist/index.json", publisher.elsewhere("/moved/index.json"));
       },
       "node", "refused a redirect from " + publisher.base() + " to another origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = engine().extension_set_enabled({api::ExtensionKind::runtime, c.runtime, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "marketplace_invalid");
    EXPECT_TRUE(r.error().message.fallback.starts_with(c.text_start)) << r.error().message.fallback;
    const auto shown = software(c.runtime);
    EXPECT_EQ(shown.install_status, api::InstallStatus::error);
    EXPECT_FALSE(shown.enabled);
    EXPECT_EQ(shown.status_message, r.error().message.fallback);
    EXPECT_EQ(runtime_folders(), std::vector<std::string>{});
  }
}

// A server that sends its head and then nothing holds the switch only until the engine shuts down.
TEST_F(RuntimeExtensions, AStalledDownloadEndsWithTheEngineAndLeavesNothingBehind) {
  publisher.stall(node_path);
  std::optional<Reply<api::ExtensionDescriptor>> result;
  std::thread switching([&] { result = engine().extension_set_enabled({api::ExtensionKind::runtime, "node", true}); });
  publisher.wait_until_stalled();
  started->shutdown();
  switching.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ((*result).error().code, "internal_unexpected");
  const auto shown = software("node");
  EXPECT_EQ(shown.install_status, api::InstallStatus::error);
  EXPECT_FALSE(shown.enabled);
  EXPECT_EQ(runtime_folders(), std::vector<std::string>{});
}

// Another engine starting on the same home while a download runs leaves that download's row and folder alone.
TEST_F(RuntimeExtensions, ASecondEngineLeavesARunningDownloadAlone) {
  publisher.stall(node_path);
  std::optional<Reply<api::ExtensionDescriptor>> result;
  std::thread switching([&] { result = engine().extension_set_enabled({api::ExtensionKind::runtime, "node", true}); });
  publisher.wait_until_stalled();
  auto second = must(engine_bootstrap(options()));
  for (const auto& r : must(second.engine->software_catalog()).recommended) {
    if (r.id == "node") {
      EXPECT_EQ(r.install_status, api::InstallStatus::downloading);
    }
  }
  EXPECT_EQ(runtime_folders().size(), 1u);
  started->shutdown();
  switching.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(software("node").install_status, api::InstallStatus::error);
  EXPECT_EQ(runtime_folders(), std::vector<std::string>{});
}

// Forks its engine before this process starts any thread: a child forked after the publisher's and the
// engine's threads run can inherit a lock one of them held (the allocator's, a static's guard) and hang.
class RuntimeExtensionsForked : public RuntimeExtensions {
 protected:
  RuntimeExtensionsForked() : RuntimeExtensions(false) {}
};

// An engine killed in the middle of a download leaves its row and its staging folder; the next engine on the
// home, finding nobody holding the install lock, marks the row failed and removes the folder.
TEST_F(RuntimeExtensionsForked, AnEngineKilledMidDownloadLeavesNothingForTheNext) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    std::string base;
    char c = 0;
    while (::read(go[0], &c, 1) == 1) base += c;
    auto other = engine_bootstrap(options_at(base));
    if (other) (void)other->engine->extension_set_enabled({api::ExtensionKind::runtime, "node", true});
    ::_exit(0);
  }
  ::close(go[0]);
  start();
  publisher.stall(node_path);
  const std::string base = publisher.base();
  ASSERT_EQ(::write(go[1], base.data(), base.size()), static_cast<ssize_t>(base.size()));
  ::close(go[1]);
  publisher.wait_until_stalled();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(software("node").install_status, api::InstallStatus::downloading);
  EXPECT_EQ(runtime_folders().size(), 1u);

  auto next = must(engine_bootstrap(options()));
  for (const auto& r : must(next.engine->software_catalog()).recommended) {
    if (r.id == "node") {
      EXPECT_EQ(r.install_status, api::InstallStatus::error);
    }
  }
  EXPECT_EQ(runtime_folders(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantro::engine
