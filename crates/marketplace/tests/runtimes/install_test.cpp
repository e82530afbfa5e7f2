// Managed runtimes fetched from a loopback publisher: resolution, the streamed install with its checks, and the
// failures that must leave nothing half-installed.

#include "vantro/marketplace/runtimes/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "runtime_fixture.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/marketplace/http_client.hpp"
#include "vantro/marketplace/runtimes/catalogue_sync.hpp"
#include "vantro/marketplace/runtimes/runtime_archive.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/state_fixture.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace::runtimes {
namespace {

namespace fs = std::filesystem;
using test::Kind;
using test::make_archive;
using test::sha256_hex;
using vantro::testing::must;

// The publishers' names for this host's builds (the tests run on Linux x86_64 or aarch64).
const HostPlatform kHost = host_platform();
const bool kArm = kHost.arch == "aarch64";
const std::string kNodeVersion = "v22.1.0";
const std::string kNodeDir = std::string("node-v22.1.0-linux-") + (kArm ? "arm64" : "x64");
const std::string kNodeArchive = kNodeDir + ".tar.xz";
const std::string kNodePath = "/dist/" + kNodeVersion + "/" + kNodeArchive;
const std::string kFfmpegBuild = kArm ? "linuxarm64-gpl" : "linux64-gpl";
const std::string kFfmpegAsset = "ffmpeg-N-1-" + kFfmpegBuild + ".tar.xz";
const std::string kPythonAsset =
    std::string("cpython-3.12+2024-") + (kArm ? "aarch64" : "x86_64") + "-unknown-linux-gnu-install_only.tar.gz";

// Node.js as its Linux archive holds it: the program, and npm as a link into its own module.
std::string node_archive(const std::string& program = "ELF node") {
  return make_archive(Kind::tar_xz, {{kNodeDir + "/bin/node", program},
                                     {kNodeDir + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js", true},
                                     {kNodeDir + "/lib/node_modules/npm/bin/npm-cli.js", "cli", false, 0644},
                                     {kNodeDir + "/lib/node_modules/npm/package.json", "{}", false, 0644}});
}

class RuntimeInstallTest : public state::test_support::DbTest {
 public:  // the failure table's steps reach the publisher through the fixture
  RuntimeInstallTest() : http(HttpLimits{.connect = std::chrono::seconds(5), .idle = std::chrono::milliseconds(300)}) {
    sync_runtime_catalogue(db);
    publisher.start();
    node_zip = node_archive();
    publish_node(node_zip, sha256_hex(node_zip));
    // FFmpeg's static build: programs under bin, documentation beside them.
    const std::string top = "ffmpeg-N-1-" + kFfmpegBuild;
    ffmpeg_zip = make_archive(Kind::tar_xz, {{top + "/bin/ffmpeg", "ELF ffmpeg"},
                                             {top + "/bin/ffprobe", "ELF ffprobe"},
                                             {top + "/bin/ffplay", "ELF ffplay"},
                                             {top + "/lib/libavcodec.so.61", "ELF lib", false, 0644},
                                             {top + "/doc/readme.txt", "skip me", false, 0644}});
    publish_release("BtbN/FFmpeg-Builds", "N-1", kFfmpegAsset, ffmpeg_zip, "sha256:" + sha256_hex(ffmpeg_zip));
  }

  void publish_node(const std::string& zip, const std::string& digest) {
    publisher.serve("/dist/index.json", R"([{"version":")" + kNodeVersion +
                                            R"(","files":["linux-x64","linux-arm64"]},{"version":"v21.0.0"}])");
    publisher.serve("/dist/" + kNodeVersion + "/SHASUMS256.txt",
                    std::string(64, '0') + "  node-v22.1.0-win-x64.zip\r\n" + digest + "  " + kNodeArchive + "\r\n");
    publisher.serve(kNodePath, zip);
  }

  // A latest release with one asset, served from the publisher's own origin.
  void publish_release(const std::string& repo, const std::string& tag, const std::string& asset,
                       const std::string& bytes, const std::string& digest, std::uint64_t size = 0) {
    const std::string path = "/files/" + tag + "/" + asset;
    publisher.serve(path, bytes);
    publisher.serve("/repos/" + repo + "/releases/latest",
                    R"({"tag_name":")" + tag + R"(","extra":1,"assets":[{"name":")" + asset + R"(","size":)" +
                        std::to_string(size != 0 ? size : bytes.size()) +
                        (digest.empty() ? "" : R"(,"digest":")" + digest + "\"") + R"(,"browser_download_url":")" +
                        publisher.base() + path + R"("}]})");
  }

  RuntimeContext context() const {
    return RuntimeContext{.db = db,
                          .http = http,
                          .sources = {.node_dist = publisher.base() + "/dist",
                                      .github_api = publisher.base(),
                                      .model_hosting = publisher.base()},
                          .data_dir = dir.path(),
                          .progress_interval = std::chrono::milliseconds(0)};
  }

  store::ExtensionRow row(const std::string& id) const { return must(db.extension_get(id)).value(); }

  // Nothing of an install in progress is left in the runtimes folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtimes_dir(dir.path()), ec))
      out.push_back(entry.path().filename().string());
    return out;
  }

  test::Publisher publisher;
  HttpClient http;
  std::string node_zip;
  std::string ffmpeg_zip;
};

TEST_F(RuntimeInstallTest, NodeIsDownloadedWithProgressCheckedAndEnabled) {
  sql("CREATE TEMP TABLE progress (message TEXT);"
      "CREATE TEMP TRIGGER watch AFTER UPDATE OF status_message ON extension"
      " WHEN NEW.install_status = 'downloading' AND NEW.status_message IS NOT NULL"
      " BEGIN INSERT INTO progress VALUES (NEW.status_message); END;");
  auto installed = install_runtime(context(), "node");
  ASSERT_TRUE(installed) << installed.error().message.fallback;

  auto node = row("node");
  const fs::path folder = runtimes_dir(dir.path()) / "node";
  EXPECT_EQ(node.install_status, store::InstallStatus::ready);
  EXPECT_TRUE(node.enabled);
  EXPECT_FALSE(node.status_message);
  EXPECT_EQ(node.installed_version, kNodeVersion);
  EXPECT_EQ(node.source_url, publisher.base() + kNodePath);
  EXPECT_EQ(node.source_sha256, sha256_hex(node_zip));
  EXPECT_EQ(node.install_path, folder.string());
  // The program runs from bin, npm is the link it is in the archive, documents are not programs.
  EXPECT_EQ(test::slurp(folder / "bin" / "node"), "ELF node");
  EXPECT_EQ(::access((folder / "bin" / "node").c_str(), X_OK), 0);
  EXPECT_EQ(fs::read_symlink(folder / "bin" / "npm"), "../lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(test::slurp(folder / "bin" / "npm"), "cli");
  EXPECT_NE(::access((folder / "lib" / "node_modules" / "npm" / "package.json").c_str(), X_OK), 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"node"});
  // The size came from a HEAD request, so the last progress line names it twice.
  const auto size = std::to_string(node_zip.size());
  EXPECT_GE(count("SELECT COUNT(*) FROM progress WHERE message = '" + size + "/" + size + "'"), 1);

  // A ready runtime is only switched on again: the publisher is not asked.
  ASSERT_TRUE(db.extension_set_enabled("node", false));
  publisher.serve("/dist/index.json", "broken");
  ASSERT_TRUE(install_runtime(context(), "node"));
  EXPECT_TRUE(row("node").enabled);
}

TEST_F(RuntimeInstallTest, ReleaseBinariesAreFlattenedIntoBin) {
  auto installed = install_runtime(context(), "ffmpeg");
  ASSERT_TRUE(installed) << installed.error().message.fallback << " " << installed.error().cause_text.value_or("");
  const fs::path bin = runtimes_dir(dir.path()) / "ffmpeg" / "bin";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(bin)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ffmpeg", "ffprobe", "libavcodec.so.61"}));
  EXPECT_EQ(::access((bin / "ffmpeg").c_str(), X_OK), 0);
  EXPECT_EQ(::access((bin / "ffprobe").c_str(), X_OK), 0);
  EXPECT_NE(::access((bin / "libavcodec.so.61").c_str(), X_OK), 0);
  EXPECT_EQ(row("ffmpeg").installed_version, "N-1");
}

TEST_F(RuntimeInstallTest, AMirrorServesBytesAndThePublisherTheDigest) {
  // The mirror vouches for its own altered bytes; its checksum file is never read and the publisher's digest
  // decides.
  const auto altered =
      make_archive(Kind::tar_xz, {{"ffmpeg-x/bin/ffmpeg", "ELF other"}, {"ffmpeg-x/bin/ffprobe", "ELF other"}});
  publisher.serve("/mirror/N-1/" + kFfmpegAsset, altered);
  publisher.serve("/mirror/N-1/" + kFfmpegAsset + ".sha256", sha256_hex(altered));
  auto ctx = context();
  ctx.sources.github_release_mirror = publisher.elsewhere("/mirror");
  auto refused = install_runtime(ctx, "ffmpeg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.fallback, kFfmpegAsset + " checksum mismatch: expected " + sha256_hex(ffmpeg_zip) +
                                                  ", received " + sha256_hex(altered));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  publisher.serve("/mirror/N-1/" + kFfmpegAsset, ffmpeg_zip);
  ASSERT_TRUE(install_runtime(ctx, "ffmpeg"));
  EXPECT_EQ(row("ffmpeg").source_url, publisher.elsewhere("/mirror") + "/N-1/" + kFfmpegAsset);

  // Without a published digest a mirror cannot stand in for one.
  publish_release("BtbN/FFmpeg-Builds", "N-1", kFfmpegAsset, ffmpeg_zip, "");
  auto undigested = resolve_runtime_download(http, ctx.sources, "ffmpeg");
  ASSERT_FALSE(undigested);
  EXPECT_EQ(undigested.error().display(), "GitHub did not publish a SHA-256 digest for " + kFfmpegAsset);
}

TEST_F(RuntimeInstallTest, ResolutionFollowsEachPublishersListing) {
  // Upper-case digests are lower-cased; the first accepted asset wins.
  const std::string digest(64, 'A');
  // Builds for other hosts are passed over.
  publisher.serve("/repos/astral-sh/python-build-standalone/releases/latest",
                  R"({"tag_name":"2024","assets":[)"
                  R"({"name":"cpython-3.12+2024-x86_64-pc-windows-msvc-install_only.tar.gz","size":1,)"
                  R"("digest":null,"browser_download_url":"u0"},)"
                  R"({"name":")" +
                      kPythonAsset + R"(","size":5,"digest":"sha256:)" + digest +
                      R"(","browser_download_url":"u1"},)"
                      R"({"name":")" +
                      kPythonAsset + R"(","size":6,"digest":"sha256:)" + std::string(64, 'b') +
                      R"(","browser_download_url":"u2"}]})");
  EXPECT_EQ(must(resolve_runtime_download(http, context().sources, "python")),
            (RuntimeDownload{"2024", kPythonAsset, "u1", 5, std::string(64, 'a')}));

  // A model listing's digest is held to the same form; upper case is accepted lower-cased.
  publisher.serve("/api/models/ggerganov/whisper.cpp",
                  R"({"siblings":[{"rfilename":"ggml-base.bin","lfs":{"sha256":")" + digest + R"(","size":9}}]})");
  auto model = must(resolve_runtime_download(http, context().sources, "whisper-model-base"));
  EXPECT_EQ(model.sha256, std::string(64, 'a'));
  EXPECT_EQ(model.size, 9u);
  EXPECT_EQ(model.url, publisher.base() + "/ggerganov/whisper.cpp/resolve/main/ggml-base.bin");

  auto ocr = must(resolve_runtime_download(http, context().sources, "ocrs-detection-model"));
  EXPECT_EQ(ocr.url, publisher.base() + "/robertknight/ocrs/resolve/main/text-detection-ssfbcj81.rten");
  EXPECT_EQ(ocr.size, 2523564u);

  struct Case {
    const char* name;
    std::string path;
    std::string body;
    const char* runtime;
    std::string error;
  };
  const Case cases[] = {
      {"a malformed model digest", "/api/models/ggerganov/whisper.cpp",
       R"({"siblings":[{"rfilename":"ggml-base.bin","lfs":{"sha256":"abc","size":9}}]})", "whisper-model-base",
       "Hugging Face published a malformed LFS SHA-256 for ggml-base.bin"},
      {"a model without LFS data", "/api/models/ggerganov/whisper.cpp",
       R"({"siblings":[{"rfilename":"ggml-base.bin","lfs":null}]})", "whisper-model-base",
       "Hugging Face did not publish an LFS SHA-256 for ggml-base.bin"},
      {"no accepted asset", "/repos/astral-sh/python-build-standalone/releases/latest",
       R"({"tag_name":"v2","assets":[]})", "python",
       "python release v2 has no verified asset cpython-*" + kPythonAsset.substr(kPythonAsset.find('-', 9)) + " for " +
           kHost.label()},
      {"a short digest line decides", "/dist/" + kNodeVersion + "/SHASUMS256.txt",
       std::string(63, 'a') + "  " + kNodeArchive + "\n" + std::string(64, 'a') + "  " + kNodeArchive + "\n", "node",
       "SHASUMS256.txt for v22.1.0 has no " + kNodeArchive},
      {"an empty index", "/dist/index.json", "[]", "node", "node dist index is empty"},
      {"an unreadable listing", "/repos/astral-sh/python-build-standalone/releases/latest", R"({"tag_name":"v2"})",
       "python", "GitHub request failed: missing field `assets` at line 1 column 17"},
      {"no build for this host", "/none", "", "whisper-cpp",
       "whisper-cpp has no publisher-provided, SHA-256-verifiable package for " + kHost.label() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publisher.serve(c.path, c.body);
    auto r = resolve_runtime_download(http, context().sources, c.runtime);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  publisher.unserve("/repos/BtbN/FFmpeg-Builds/releases/latest");
  EXPECT_EQ(resolve_runtime_download(http, context().sources, "ffmpeg").error().display(),
            "GitHub request failed: GitHub returned HTTP 404 Not Found while resolving ffmpeg");
}

// Each failure names its cause, leaves the row in error with that text, and leaves no runtime or staging folder.
TEST_F(RuntimeInstallTest, FailedInstallsLeaveNothingHalfInstalled) {
  struct Case {
    const char* name;
    std::function<void(RuntimeInstallTest&, RuntimeContext&)> arrange;
    const char* runtime;
    std::string code;
    std::string text_start;
  };
  const std::string tampered = node_archive("ELF evil");
  const Case cases[] = {
      {"tampered archive", [&](RuntimeInstallTest& t, RuntimeContext&) { t.publisher.serve(kNodePath, tampered); },
       "node", "marketplace_invalid", kNodeArchive + " "},
      {"digest mismatch",
       [](RuntimeInstallTest& t, RuntimeContext&) {
         t.publish_release("BtbN/FFmpeg-Builds", "N-1", kFfmpegAsset, t.ffmpeg_zip, "sha256:" + std::string(64, 'c'));
       },
       "ffmpeg", "marketplace_invalid",
       kFfmpegAsset + " checksum mismatch: expected " + std::string(64, 'c') + ", received "},
      {"oversized download", [](RuntimeInstallTest&, RuntimeContext& ctx) { ctx.max_download_bytes = 100; }, "ffmpeg",
       "marketplace_invalid", kFfmpegAsset + " exceeds the 100 bytes runtime download limit"},
      {"oversized member", [](RuntimeInstallTest&, RuntimeContext& ctx) { ctx.archive_limits.max_file_bytes = 5; },
       "node", "marketplace_invalid", "runtime binary "},
      {"too many members", [](RuntimeInstallTest&, RuntimeContext& ctx) { ctx.archive_limits.max_entries = 1; }, "node",
       "marketplace_invalid", "runtime archive contains too many entries"},
      {"link out of the tree",
       [](RuntimeInstallTest& t, RuntimeContext&) {
         const auto tar = make_archive(
             Kind::tar_gz, {{"python/bin/python3", "ELF"}, {"python/lib/evil", "../../../../etc/passwd", true}});
         t.publish_release("astral-sh/python-build-standalone", "2024", kPythonAsset, tar, "sha256:" + sha256_hex(tar));
       },
       "python", "marketplace_invalid", "archive link python/lib/evil points outside the runtime folder"},
      {"member climbing out",
       [](RuntimeInstallTest& t, RuntimeContext&) {
         const auto tar = make_archive(Kind::tar_xz, {{"python/../../escaped", "x"}});
         t.publish_release("astral-sh/python-build-standalone", "2024", kPythonAsset, tar, "sha256:" + sha256_hex(tar));
       },
       "python", "marketplace_invalid", "unsafe relative path: python/../../escaped"},
      {"missing binary",
       [](RuntimeInstallTest& t, RuntimeContext&) {
         const auto tar = make_archive(Kind::tar_xz, {{"ffmpeg-x/bin/ffmpeg", "ELF"}});
         t.publish_release("BtbN/FFmpeg-Builds", "N-2", "ffmpeg-N-2-" + kFfmpegBuild + ".tar.xz", tar,
                           "sha256:" + sha256_hex(tar));
       },
       "ffmpeg", "marketplace_invalid", "runtime archive is missing expected binaries: ffprobe"},
      {"redirect to another origin",
       [](RuntimeInstallTest& t, RuntimeContext&) {
         t.publisher.serve("/moved/index.json", "[]");
         t.publisher.redirect("/dist/index.json", t.publisher.elsewhere("/moved/index.json"));
       },
       "node", "marketplace_invalid", "refused a redirect from " + publisher.base() + " to another origin"},
      {"stalled server", [](RuntimeInstallTest& t, RuntimeContext&) { t.publisher.stall(kNodePath); }, "node",
       "internal_unexpected", "GitHub request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.runtime_reset(c.runtime));
    publisher.reset_routes();
    publish_node(node_zip, sha256_hex(node_zip));
    publish_release("BtbN/FFmpeg-Builds", "N-1", kFfmpegAsset, ffmpeg_zip, "sha256:" + sha256_hex(ffmpeg_zip));
    auto ctx = context();
    c.arrange(*this, ctx);
    auto r = install_runtime(ctx, c.runtime);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    auto failed = row(c.runtime);
    EXPECT_EQ(failed.install_status, store::InstallStatus::error);
    EXPECT_FALSE(failed.enabled);
    ASSERT_TRUE(failed.status_message);
    EXPECT_TRUE(failed.status_message->starts_with(c.text_start)) << *failed.status_message;
    if (c.code == "marketplace_invalid") {
      EXPECT_EQ(r.error().message.fallback, *failed.status_message);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A publisher's hostile members, straight through the unpacker: each fails, or nothing lands outside the tree.
TEST(RuntimeArchive, HostileMembersStayInside) {
  struct Case {
    std::string name;
    Kind kind;
    std::vector<test::Member> members;
    std::string error;  // empty: unpacks
  } cases[] = {
      {"zip parent", Kind::zip, {{"top/../../x", "x"}}, "unsafe relative path: top/../../x"},
      {"zip absolute", Kind::zip, {{"/top/x", "x"}}, "unsafe relative path: /top/x"},
      {"zip backslash parent", Kind::zip, {{"top\\..\\..\\x", "x"}}, "unsafe relative path: top/../../x"},
      {"zip link out", Kind::zip, {{"top/l", "/etc", true}}, "archive link top/l points outside the runtime folder"},
      {"xz link then a file through it",
       Kind::tar_xz,
       {{"top/l", "d", true}, {"top/l/f", "through"}},
       "archive member l/f needs a folder where the file l was unpacked"},
      {"link climbing after a name",
       Kind::tar_gz,
       {{"top/a/l", "b/../../..", true}},
       "archive link top/a/l points outside the runtime folder"},
      {"link climbing past the top",
       Kind::tar_gz,
       {{"top/a/l", "../../top/x", true}},
       "archive link top/a/l points outside the runtime folder"},
      {"link within the tree", Kind::tar_gz, {{"top/bin/l", "../lib/x", true}, {"top/lib/x", "x"}}, ""},
      {"duplicate members", Kind::tar_gz, {{"top/a", "1"}, {"top/a", "2", false, 0644}}, ""},
      {"file then a file below it",
       Kind::tar_gz,
       {{"top/a", "1"}, {"top/a/b", "2"}},
       "archive member a/b needs a folder where the file a was unpacked"},
      {"file over a folder",
       Kind::zip,
       {{"top/d/x", "1"}, {"top/d", "2"}},
       "archive member d is a file where a folder was unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantro::testing::TempDir dir;
    const std::string file_name = c.kind == Kind::zip ? "a.zip" : c.kind == Kind::tar_xz ? "a.tar.xz" : "a.tar.gz";
    dir.write(file_name, make_archive(c.kind, c.members));
    auto r = extract_runtime_archive(dir / file_name, file_name, dir / "x/y/out");
    EXPECT_FALSE(fs::exists(dir / "x/x"));
    EXPECT_FALSE(fs::exists(dir / "x/y/x"));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_message());
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    VANTRO_ASSERT_OK(r);
    if (c.name == "duplicate members") {
      EXPECT_EQ(test::slurp(dir / "x/y/out/a"), "2");
      EXPECT_NE(::access((dir / "x/y/out/a").c_str(), X_OK), 0);  // the later member's mode
    }
    // What links there are lead to members of the tree.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "x/y/out")) {
      if (!entry.is_symlink()) continue;
      EXPECT_EQ(fs::weakly_canonical(entry.path()).string().rfind((dir / "x/y/out").string(), 0), 0u) << entry.path();
    }
  }
}

// A name that is relative as a whole but absolute once the top folder goes (a doubled slash after it, written
// with "./" or backslashes too) is refused, and nothing is written where its rest points.
TEST(RuntimeArchive, ARestThatIsAbsoluteAfterTheTopFolderIsRefused) {
  vantro::testing::TempDir dir;
  const std::string outside = (dir / "outside").string();
  std::string backslashed = "top\\" + outside;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const Kind kind : {Kind::zip, Kind::tar_gz}) {
    for (const std::string& name : {"top/" + outside, "./top/" + outside, backslashed}) {
      SCOPED_TRACE(name);
      const std::string file_name = kind == Kind::zip ? "a.zip" : "a.tar.gz";
      dir.write(file_name, make_archive(kind, {{"top/ok", "fine"}, {name, "planted"}}));
      auto r = extract_runtime_archive(dir / file_name, file_name, dir / "out");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "unsafe relative path: " + outside);
      EXPECT_FALSE(fs::exists(outside));
      auto flat = install_runtime_binaries(dir / file_name, file_name, dir / "flat", std::vector<std::string>{"ok"});
      ASSERT_FALSE(flat);
      EXPECT_FALSE(fs::exists(outside));
    }
  }
}

// The first member's data of a zip made by make_archive, with one byte of its compressed stream changed.
std::string with_first_member_damaged(std::string zip) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  const std::size_t data = 30 + u16(26) + u16(28);
  zip[data + 2] = static_cast<char>(zip[data + 2] ^ 0x5a);
  return zip;
}

// A zip's broken member says zip; a skipped zip member is never inflated, while a compressed tar's skipped
// member is decoded anyway and so counts against the expansion limit before it is.
TEST(RuntimeArchive, ReadErrorsNameTheFormatAndSkippedMembersCostWhatTheyDecode) {
  vantro::testing::TempDir dir;
  const std::string big(100'000, 'a');
  dir.write("broken.zip", with_first_member_damaged(make_archive(Kind::zip, {{"top/a.txt", big}})));
  auto broken = extract_runtime_archive(dir / "broken.zip", "broken.zip", dir / "out1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("invalid zip entry: ")) << broken.error().display();

  const std::vector<std::string> expected{"ffmpeg", "ffprobe"};
  const std::vector<test::Member> members{
      {"ffmpeg-x/doc/manual.txt", big}, {"ffmpeg-x/bin/ffmpeg", "MZ"}, {"ffmpeg-x/bin/ffprobe", "MZ"}};
  const RuntimeArchiveLimits limits{.max_total_bytes = 1'000};
  dir.write("skip.zip", with_first_member_damaged(make_archive(Kind::zip, members)));
  VANTRO_ASSERT_OK(install_runtime_binaries(dir / "skip.zip", "skip.zip", dir / "out2", expected, limits));
  EXPECT_EQ(test::slurp(dir / "out2" / "bin" / "ffprobe"), "MZ");

  dir.write("skip.tar.gz", make_archive(Kind::tar_gz, members));
  auto decoded = install_runtime_binaries(dir / "skip.tar.gz", "skip.tar.gz", dir / "out3", expected, limits);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "expanded runtime archive exceeds 1000 bytes");
}

// A member may carry any name the tree allows, the download's own included.
TEST_F(RuntimeInstallTest, NoMemberIsWrittenOverTheArchiveBeingRead) {
  const auto zip = make_archive(
      Kind::tar_xz,
      {{kNodeDir + "/.download", "mine"}, {kNodeDir + "/download", "also mine"}, {kNodeDir + "/bin/node", "ELF node"}});
  publish_node(zip, sha256_hex(zip));
  auto installed = install_runtime(context(), "node");
  ASSERT_TRUE(installed) << installed.error().message.fallback;
  const fs::path folder = runtimes_dir(dir.path()) / "node";
  EXPECT_EQ(test::slurp(folder / ".download"), "mine");
  EXPECT_EQ(test::slurp(folder / "download"), "also mine");
  EXPECT_EQ(test::slurp(folder / "bin" / "node"), "ELF node");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"node"});
}

TEST_F(RuntimeInstallTest, UnsupportedAndUnknownRuntimesAreRefusedBeforeAnyChange) {
  auto unsupported = install_runtime(context(), "tesseract");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().code, "runtime_platform_unsupported");
  EXPECT_EQ(unsupported.error().message.fallback,
            "tesseract has no publisher-provided, SHA-256-verifiable package for " + kHost.label() +
                ". Install the program with the system's package manager (or build it) and put it on PATH; the tools "
                "use it from there.");
  // Whisper.cpp publishes no Linux build: it says so and nothing is downloaded or marked.
  auto whisper = install_runtime(context(), "whisper-cpp");
  ASSERT_FALSE(whisper);
  EXPECT_EQ(whisper.error().code, "runtime_platform_unsupported");
  EXPECT_TRUE(whisper.error().message.fallback.starts_with(
      "whisper-cpp has no publisher-provided, SHA-256-verifiable package for " + kHost.label() + "."));
  EXPECT_EQ(row("whisper-cpp").install_status, store::InstallStatus::not_installed);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(RuntimeInstallTest, RemovingFilesResetsTheRow) {
  ASSERT_TRUE(install_runtime(context(), "node"));
  ASSERT_TRUE(remove_runtime_files(context(), "node"));
  EXPECT_FALSE(fs::exists(runtimes_dir(dir.path()) / "node"));
  EXPECT_EQ(row("node").install_status, store::InstallStatus::not_installed);
  // A folder already gone still resets the row.
  ASSERT_TRUE(remove_runtime_files(context(), "node"));
  EXPECT_EQ(remove_runtime_files(context(), "../x").error().is_message(), true);
}

// Sets or clears a file's immutable flag; false where the file system or the user's rights do not allow it.
bool set_immutable(const fs::path& path, bool on) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// Files that cannot all be deleted fail the removal, but the runtime is no longer offered as ready and enabled.
TEST_F(RuntimeInstallTest, ARemovalThatFailsHalfWayLeavesNoReadyRuntime) {
  ASSERT_TRUE(install_runtime(context(), "node"));
  const fs::path pinned = runtimes_dir(dir.path()) / "node" / "lib" / "node_modules" / "npm" / "package.json";
  if (!set_immutable(pinned, true)) GTEST_SKIP() << "no immutable files here";
  auto removed = remove_runtime_files(context(), "node");
  EXPECT_TRUE(set_immutable(pinned, false));
  ASSERT_FALSE(removed);
  EXPECT_FALSE(removed.error().is_message());
  EXPECT_EQ(row("node").install_status, store::InstallStatus::not_installed);
  EXPECT_FALSE(row("node").enabled);
  ASSERT_TRUE(install_runtime(context(), "node"));
  EXPECT_EQ(test::slurp(runtimes_dir(dir.path()) / "node" / "bin" / "node"), "ELF node");
}

// Where the system has the program of a member this host has no build of, the group switches on without it:
// the rest is installed and the tools use the system's program.
TEST_F(RuntimeInstallTest, AGroupUsesTheSystemsProgramForAMemberWithoutABuild) {
  vantro::testing::TempDir tools;
  tools.write("whisper-cli", "#!/bin/sh\n");
  fs::permissions(tools / "whisper-cli", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  vantro::testing::ScopedEnv on_path{"PATH", tools.path().string() + ":" + (path != nullptr ? path : "")};
  const std::string model = "ggml model";
  publisher.serve(
      "/api/models/ggerganov/whisper.cpp",
      R"({"siblings":[{"rfilename":"ggml-base.bin","lfs":{"sha256":")" + sha256_hex(model) + R"(","size":10}}]})");
  publisher.serve("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin", model);
  auto enabled = set_group_enabled(context(), "speech", true);
  ASSERT_TRUE(enabled) << enabled.error().message.fallback;
  EXPECT_TRUE(must(db.extension_group_get("speech")).value().enabled);
  EXPECT_EQ(row("ffmpeg").install_status, store::InstallStatus::ready);
  EXPECT_EQ(row("whisper-model-base").install_status, store::InstallStatus::ready);
  EXPECT_EQ(row("whisper-cpp").install_status, store::InstallStatus::not_installed);
}

TEST_F(RuntimeInstallTest, GroupsSwitchTheirMembersAndLeaveTheUsersOwnChoices) {
  // The speech group needs whisper-cpp, which this host cannot have (nor has the system's program here): it says
  // so before anything is downloaded.
  vantro::testing::TempDir nothing;
  std::optional<vantro::testing::ScopedEnv> bare_path(std::in_place, "PATH", nothing.path().string());
  auto failed = set_group_enabled(context(), "speech", true);
  bare_path.reset();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "runtime_platform_unsupported");
  auto speech = must(db.extension_group_get("speech")).value();
  EXPECT_FALSE(speech.enabled);
  EXPECT_EQ(speech.status_message, failed.error().message.fallback);
  EXPECT_EQ(row("ffmpeg").install_status, store::InstallStatus::not_installed);
  EXPECT_EQ(row("whisper-cpp").install_status, store::InstallStatus::not_installed);
  EXPECT_EQ(row("whisper-model-base").install_status, store::InstallStatus::not_installed);

  // Two groups share ffmpeg: switching one off keeps it for the other.
  ASSERT_TRUE(set_group_enabled(context(), "media", true));
  sql("INSERT INTO extension_group (group_id, name, enabled, capabilities, metadata, updated_at)"
      " SELECT 'editing', 'Editing', 1, capabilities, metadata, updated_at FROM extension_group"
      " WHERE group_id = 'media';"
      "INSERT INTO extension_group_member (group_id, kind, extension_id, required, position)"
      " VALUES ('editing', 'runtime', 'ffmpeg', 1, 0);");
  ASSERT_TRUE(set_group_enabled(context(), "media", false));
  EXPECT_TRUE(row("ffmpeg").enabled);
  ASSERT_TRUE(set_group_enabled(context(), "editing", false));
  EXPECT_FALSE(row("ffmpeg").enabled);

  // Switched on by the user alone, a runtime outlives its group's switch.
  ASSERT_TRUE(set_group_enabled(context(), "media", true));
  ASSERT_TRUE(set_runtime_enabled(context(), "ffmpeg", true));
  ASSERT_TRUE(set_group_enabled(context(), "media", false));
  EXPECT_TRUE(row("ffmpeg").enabled);
  ASSERT_TRUE(set_runtime_enabled(context(), "ffmpeg", false));
  ASSERT_TRUE(set_group_enabled(context(), "media", true));
  ASSERT_TRUE(set_group_enabled(context(), "media", false));
  EXPECT_FALSE(row("ffmpeg").enabled);

  // Removing a group deletes only the files nobody else keeps: the user's own ffmpeg stays.
  ASSERT_TRUE(set_runtime_enabled(context(), "ffmpeg", true));
  ASSERT_TRUE(remove_group(context(), "media"));
  EXPECT_EQ(row("ffmpeg").install_status, store::InstallStatus::ready);
  ASSERT_TRUE(set_runtime_enabled(context(), "ffmpeg", false));
  ASSERT_TRUE(remove_group(context(), "media"));
  EXPECT_EQ(row("ffmpeg").install_status, store::InstallStatus::not_installed);
  EXPECT_FALSE(fs::exists(runtimes_dir(dir.path()) / "ffmpeg"));
  EXPECT_FALSE(must(db.extension_group_get("media")).value().enabled);

  EXPECT_EQ(set_group_enabled(context(), "nope", true).error().code, "extension_group_not_found");
  EXPECT_EQ(set_group_enabled(context(), "../x", true).error().code, "marketplace_invalid");
}

}  // namespace
}  // namespace vantro::marketplace::runtimes
