// The built-in runtime catalogue: asset matching, checksum tokens, platform status and the start-up write.

#include <gtest/gtest.h>

#include "vantro/codec/writer.hpp"
#include "vantro/marketplace/runtimes/catalogue.hpp"
#include "vantro/marketplace/runtimes/catalogue_sync.hpp"
#include "vantro/marketplace/runtimes/platform.hpp"
#include "vantro/testing/log_capture.hpp"
#include "vantro/testing/state_fixture.hpp"

namespace vantro::marketplace::runtimes {
namespace {

using vantro::testing::must;

TEST(RuntimeCatalogue, AssetMatchersAcceptOnlyTheirNames) {
  struct Case {
    const char* runtime;
    const char* asset;
    bool accepted;
  };
  const Case cases[] = {
      {"ffmpeg", "ffmpeg-N-12345-gabcdef-win64-gpl.zip", true},
      {"ffmpeg", "ffmpeg-master-latest-win64-gpl.zip", true},
      {"ffmpeg", "ffmpeg-release-win64-gpl-shared.zip", false},
      {"ffmpeg", "ffmpeg-master-latest-win64-lgpl.zip", false},
      {"python", "cpython-3.12.7+build-x86_64-pc-windows-msvc-install_only.tar.gz", true},
      {"python", "cpython-3.12.7+build-x86_64-pc-windows-msvc-install_only_stripped.tar.gz", false},
      {"whisper-cpp", "whisper-bin-x64.zip", true},
      {"whisper-cpp", "whisper-bin-x64.zip.sha256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    auto source = must(runtime_release_source(c.runtime));
    EXPECT_EQ(source.asset.matches(c.asset), c.accepted);
  }
  // A prefix and a suffix may overlap in a short name.
  EXPECT_TRUE(AssetMatcher::any_of({{"ab", "bc"}}).matches("abc"));
  EXPECT_FALSE(AssetMatcher::any_of({{"ab", "bc"}}).matches("ac"));
  EXPECT_EQ(must(runtime_release_source("ffmpeg")).asset.describe(),
            "ffmpeg-master-latest-win64-gpl.zip or ffmpeg-N-*-win64-gpl.zip");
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

TEST(RuntimeCatalogue, UnsupportedRuntimesNameTheirAlternativesOnce) {
  for (const auto& entry : runtime_catalogue()) EXPECT_TRUE(runtime_platform_status(entry.extension_id).supported);
  auto one = runtime_platform_status("tesseract");
  EXPECT_FALSE(one.supported);
  EXPECT_EQ(one.os, "windows");
  EXPECT_EQ(one.arch, "x86_64");
  EXPECT_EQ(one.message, "tesseract has no publisher-provided, SHA-256-verifiable package for windows-x86_64.");
  ASSERT_EQ(one.alternatives.size(), 2u);

  const std::vector<std::string> ids = {"ffmpeg", "b", "a"};
  auto merged = merged_platform_status(ids);
  EXPECT_FALSE(merged.supported);
  EXPECT_EQ(merged.message,
            "b has no publisher-provided, SHA-256-verifiable package for windows-x86_64. "
            "a has no publisher-provided, SHA-256-verifiable package for windows-x86_64.");
  EXPECT_EQ(
      merged.alternatives,
      (std::vector<std::string>{"Install WSL2 and run Vantro inside a supported Linux distribution for this extension.",
                                "Use the extension on a supported host instead of windows-x86_64."}));
  EXPECT_EQ(merged_platform_status(std::vector<std::string>{"ffmpeg", "node"}),
            (PlatformStatus{.os = "windows", .arch = "x86_64", .supported = true}));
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
