// The built-in runtime catalogue: asset matching, checksum tokens, platform status and the start-up write.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "vantro/codec/writer.hpp"
#include "vantro/marketplace/runtimes/catalogue.hpp"
#include "vantro/marketplace/runtimes/catalogue_sync.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::marketplace::runtimes {
namespace {

using vantro::testing::must;

// Each host gets its own architecture's Linux builds; whisper.cpp publishes none and other hosts get nothing.
TEST(RuntimeCatalogue, AssetMatchersAcceptOnlyTheirHostsBuilds) {
  const HostPlatform x64{"linux", "x86_64"};
  const HostPlatform arm{"linux", "aarch64"};
  struct Case {
    const char* runtime;
    HostPlatform host;
    const char* asset;
    bool accepted;
  };
  const Case cases[] = {
      {"ffmpeg", x64, "ffmpeg-N-12345-gabcdef-linux64-gpl.tar.xz", true},
      {"ffmpeg", x64, "ffmpeg-master-latest-linux64-gpl.tar.xz", true},
      {"ffmpeg", x64, "ffmpeg-master-latest-linuxarm64-gpl.tar.xz", false},
      {"ffmpeg", x64, "ffmpeg-master-latest-linux64-gpl-shared.tar.xz", false},
      {"ffmpeg", x64, "ffmpeg-master-latest-linux64-lgpl.tar.xz", false},
      {"ffmpeg", x64, "ffmpeg-master-latest-win64-gpl.zip", false},
      {"ffmpeg", arm, "ffmpeg-master-latest-linuxarm64-gpl.tar.xz", true},
      {"ffmpeg", arm, "ffmpeg-master-latest-linux64-gpl.tar.xz", false},
      {"python", x64, "cpython-3.12.7+20241016-x86_64-unknown-linux-gnu-install_only.tar.gz", true},
      {"python", x64, "cpython-3.12.7+20241016-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz", false},
      {"python", x64, "cpython-3.12.7+20241016-x86_64-pc-windows-msvc-install_only.tar.gz", false},
      {"python", arm, "cpython-3.12.7+20241016-aarch64-unknown-linux-gnu-install_only.tar.gz", true},
      {"python", arm, "cpython-3.12.7+20241016-x86_64-unknown-linux-gnu-install_only.tar.gz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    auto source = must(runtime_release_source(c.runtime, c.host));
    EXPECT_EQ(source.asset.matches(c.asset), c.accepted);
  }
  EXPECT_EQ(node_file_name("v22.1.0", x64), "node-v22.1.0-linux-x64.tar.xz");
  EXPECT_EQ(node_file_name("v22.1.0", arm), "node-v22.1.0-linux-arm64.tar.xz");
  EXPECT_EQ(node_file_name("v22.1.0", HostPlatform{"linux", "riscv64"}), std::nullopt);
  EXPECT_EQ(runtime_release_source("whisper-cpp", x64).error().display(),
            "whisper-cpp has no publisher-provided, SHA-256-verifiable package for linux-x86_64.");
  EXPECT_EQ(runtime_release_source("ffmpeg", HostPlatform{"freebsd", "x86_64"}).error().display(),
            "ffmpeg has no publisher-provided, SHA-256-verifiable package for freebsd-x86_64.");
  // A prefix and a suffix may overlap in a short name.
  EXPECT_TRUE(AssetMatcher::any_of({{"ab", "bc"}}).matches("abc"));
  EXPECT_FALSE(AssetMatcher::any_of({{"ab", "bc"}}).matches("ac"));
  EXPECT_EQ(must(runtime_release_source("ffmpeg", x64)).asset.describe(),
            "ffmpeg-master-latest-linux64-gpl.tar.xz or ffmpeg-N-*-linux64-gpl.tar.xz");
  EXPECT_EQ(runtime_release_source("node\"x").error().display(), R"(unknown managed runtime "node\"x")");
  EXPECT_EQ(ocr_model_file("ffmpeg").error().display(), R"(unknown OCR model "ffmpeg")");
  auto model = must(ocr_model_file("ocrs-recognition-model"));
  EXPECT_EQ(model.url_path, "/robertknight/ocrs/resolve/main/text-rec-checkpoint-s52qdbqt.rten");
  EXPECT_EQ(model.size, 9716444u);
  EXPECT_TRUE(is_lower_sha256(model.sha256));
  EXPECT_EQ(model.digest_text, "sha256:" + model.sha256);
}

TEST(RuntimeCatalogue, ChecksumFilesYieldTheFirstDigestToken) {
  const std::string upper(64, 'A');
  const std::string lower(64, 'a');
  const std::string d63(63, '1');
  struct Case {
    std::string text;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {upper + "  ffmpeg.zip\n", lower},
      {d63 + " " + lower + " x", lower},
      {"name\u3000" + lower, lower},             // ideographic space separates
      {"name\u00a0" + lower + "\u2029", lower},  // so do no-break and paragraph separators
      {lower + "0 file", std::nullopt},
      {std::string(64, 'g'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_sha256_token(c.text), c.digest);
  }
}

// The host is the one this runs on; what it cannot have is named with what to do instead.
TEST(RuntimeCatalogue, UnsupportedRuntimesNameTheirAlternativesOnce) {
  const HostPlatform host = host_platform();
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  EXPECT_EQ(host.os, "linux");
  EXPECT_EQ(host.arch, std::string(name.machine) == "arm64" ? "aarch64" : std::string(name.machine));

  const HostPlatform x64{"linux", "x86_64"};
  for (const auto& entry : runtime_catalogue())
    EXPECT_EQ(runtime_platform_status(entry.extension_id, x64).supported, entry.extension_id != "whisper-cpp")
        << entry.extension_id;
  const HostPlatform riscv{"linux", "riscv64"};
  for (const char* model : {"whisper-model-base", "ocrs-detection-model", "ocrs-recognition-model"})
    EXPECT_TRUE(runtime_platform_status(model, riscv).supported) << model;
  auto one = runtime_platform_status("node", riscv);
  EXPECT_FALSE(one.supported);
  EXPECT_EQ(one.os, "linux");
  EXPECT_EQ(one.arch, "riscv64");
  EXPECT_EQ(one.message, "node has no publisher-provided, SHA-256-verifiable package for linux-riscv64.");
  EXPECT_EQ(one.alternatives,
            (std::vector<std::string>{"Install the program with the system's package manager (or build it) and put "
                                      "it on PATH; the tools use it from there.",
                                      "Use the extension on linux-x86_64 or linux-aarch64, where it is provided."}));

  const std::vector<std::string> ids = {"ffmpeg", "b", "whisper-cpp"};
  auto merged = merged_platform_status(ids);
  EXPECT_FALSE(merged.supported);
  EXPECT_EQ(merged.message, "b has no publisher-provided, SHA-256-verifiable package for " + host.label() +
                                ". whisper-cpp has no publisher-provided, SHA-256-verifiable package for " +
                                host.label() + ".");
  EXPECT_EQ(merged.alternatives.size(), 1u);
  EXPECT_EQ(merged_platform_status(std::vector<std::string>{"ffmpeg", "node"}),
            (PlatformStatus{.os = host.os, .arch = host.arch, .supported = true}));
}

using state::test_support::DbTest;

TEST_F(DbTest, TheStartUpSyncWritesEveryRuntimeAndGroupAndKeepsInstallState) {
  sync_runtime_catalogue(db);
  ASSERT_TRUE(db.runtime_mark_downloading("node"));
  ASSERT_TRUE(db.runtime_mark_ready("node", "v22.0.0", "https://x/node.zip", std::string(64, 'a'), dir.path()));
  sync_runtime_catalogue(db);  // a second start refreshes the rows

  auto rows = must(db.extension_list());
  ASSERT_EQ(rows.size(), 7u);
  auto node = must(db.extension_get("node"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->install_status, store::InstallStatus::ready);
  EXPECT_EQ(node->installed_version, "v22.0.0");
  EXPECT_EQ(codec::to_json(node->metadata), R"({"license":"MIT","provider":"nodejs.org"})");
  auto ocr = must(db.extension_get("ocrs-detection-model"));
  ASSERT_TRUE(ocr);
  EXPECT_EQ(codec::to_json(ocr->metadata),
            R"({"license":"CC-BY-SA-4.0","provider":"robertknight/ocrs","artifact":"text-detection-ssfbcj81.rten",)"
            R"("download_size_bytes":2523564})");

  auto groups = must(db.extension_groups());
  std::vector<std::string> seen;
  for (const auto& g : groups) {
    std::string line = g.group_id + ":";
    for (const auto& m : g.members) line += " " + m.extension_id + (m.required ? "" : "?");
    seen.push_back(line);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"media: ffmpeg", "ocr: ocrs-detection-model ocrs-recognition-model",
                                            "speech: ffmpeg whisper-cpp whisper-model-base"}));
}

TEST_F(DbTest, AnEntryThatCannotBeWrittenIsLoggedAndTheOthersAreWritten) {
  vantro::testing::LogCapture logs;
  sql("CREATE TEMP TRIGGER refuse_python BEFORE INSERT ON extension WHEN NEW.extension_id = 'python'"
      " BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  sync_runtime_catalogue(db);
  EXPECT_EQ(must(db.extension_list()).size(), 6u);
  EXPECT_EQ(must(db.extension_groups()).size(), 3u);
  auto warned = logs.containing("刷新第三方运行时 catalog 失败：");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("python"), std::string::npos) << warned[0];
}

}  // namespace
}  // namespace vantro::marketplace::runtimes
