// The marketplace service on a temporary home: installing plugins and skills from folders and served repository
// archives, switching, reinstalling and removing them, and every refusal.
#include "vantro/marketplace/marketplace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fixtures.hpp"
#include "vantro/common/plugin.hpp"
#include "vantro/marketplace/staging_sweep.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

class RecordingHooks final : public ExtensionHooks {
 public:
  void plugin_changed(std::string_view plugin, const std::vector<std::string>& servers, bool enabled) override {
    std::string call = std::string(plugin) + (enabled ? ":on" : ":off");
    for (const auto& server : servers) call += " " + server;
    calls.push_back(call);
  }
  std::vector<std::string> calls;
};

std::string code_of(const transcript::ApiError& e) { return e.code + " " + e.message.fallback; }

class MarketplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_ = std::make_shared<RecordingHooks>();
    config::AppDirs dirs{home_ / "config", home_ / "data", home_ / "state", home_ / "cache"};
    market_ = std::make_unique<Marketplace>(
        MarketplaceOptions{.dirs = dirs,
                           .http = {},
                           .github_api_root = api_root_,
                           .github_token = [] { return std::optional<std::string>("tok"); },
                           .load_skill = test::test_skill_loader(),
                           .hooks = hooks_});
  }

  fs::path plugin_folder() {
    src_.write("kit/plugin.json", test::kPluginJson);
    src_.write("kit/.mcp.json", test::kMcpJson);
    src_.write("kit/skills/x/SKILL.md", test::skill_md("x", "X"));
    src_.write("kit/agents/helper.md", "agent");
    return src_ / "kit";
  }
  fs::path skill_folder(const std::string& body = "Body") {
    src_.write("my-skill/SKILL.md", "---\nname: my-skill\ndescription: does things\n---\n" + body + "\n");
    return src_ / "my-skill";
  }
  BundleSource local(const fs::path& p) { return {BundleSource::Kind::local, p.string()}; }

  testing::TempDir home_, src_;
  std::string api_root_;
  std::shared_ptr<RecordingHooks> hooks_;
  std::unique_ptr<Marketplace> market_;
};

TEST_F(MarketplaceTest, LocalPluginAndSkillLifecycle) {
  const fs::path kit = plugin_folder();
  auto plan = market_->inspect(local(kit));
  VANTRO_ASSERT_OK(plan);
  EXPECT_EQ(plan->kind, BundleKind::plugin);
  EXPECT_EQ(plan->name, "Tool Kit");
  const std::vector<Capability> expected{{Capability::Kind::skill, "x", {}, {}, {}, {}},
                                         {Capability::Kind::agent, "helper", {}, {}, {}, {}},
                                         {Capability::Kind::process, "kit.srv", "node", {"s.js"}, {}, {}}};
  EXPECT_EQ(bundle_capabilities(*plan), expected);

  auto refused = market_->install(local(kit), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().category, transcript::ErrorCategory::PermissionDenied);
  EXPECT_EQ(code_of(refused.error()),
            "extension_capabilities_not_accepted installation contains MCP capabilities that were not accepted");
  EXPECT_FALSE(fs::exists(market_->roots().plugins()));

  auto plugin = market_->install(local(kit), true);
  VANTRO_ASSERT_OK(plugin);
  EXPECT_EQ(plugin->directory, "Tool-Kit");
  ASSERT_TRUE(plugin->source);
  EXPECT_EQ(plugin->source->local_path, fs::canonical(kit).string());
  EXPECT_FALSE(plugin->source->repo);
  EXPECT_TRUE(plugin->source->installed_at.ends_with("+00:00"));
  auto skill = market_->install(local(skill_folder()), false);
  VANTRO_ASSERT_OK(skill);
  EXPECT_EQ(skill->directory, "my-skill");

  auto off = market_->set_enabled(true, "my-skill", false);
  VANTRO_ASSERT_OK(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(test::slurp(market_->roots().skills() / "my-skill" / ".vantro-disabled"), "disabled\n");
  auto on = market_->set_enabled(true, "my-skill", true);
  VANTRO_ASSERT_OK(on);
  EXPECT_TRUE(on->enabled);
  EXPECT_FALSE(fs::exists(market_->roots().skills() / "my-skill" / ".vantro-disabled"));

  VANTRO_ASSERT_OK(market_->set_enabled(false, "Tool-Kit", false));
  EXPECT_NE(test::slurp(home_ / "data/extensions/state.json").find("\"Tool-Kit\": false"), std::string::npos);
  EXPECT_EQ(hooks_->calls, std::vector<std::string>{"Tool-Kit:off Tool-Kit.srv"});

  const auto installed = market_->installed();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].directory, "Tool-Kit");  // plugins first
  EXPECT_EQ(installed[1].directory, "my-skill");

  // A reinstall replaces the folder whole: the new body, a fresh source record, no marker.
  VANTRO_ASSERT_OK(market_->set_enabled(true, "my-skill", false));
  auto again = market_->install(local(skill_folder("New body")), false);
  VANTRO_ASSERT_OK(again);
  EXPECT_TRUE(again->enabled);
  EXPECT_NE(test::slurp(market_->roots().skills() / "my-skill" / "SKILL.md").find("New body"), std::string::npos);

  VANTRO_ASSERT_OK(market_->remove(false, "Tool-Kit"));
  EXPECT_FALSE(fs::exists(market_->roots().plugins() / "Tool-Kit"));
  EXPECT_EQ(test::slurp(home_ / "data/extensions/state.json").find("Tool-Kit"), std::string::npos);
  EXPECT_EQ(hooks_->calls.back(), "Tool-Kit:off Tool-Kit.srv");
  VANTRO_ASSERT_OK(market_->remove(false, "Tool-Kit"));  // already gone
  VANTRO_ASSERT_OK(market_->remove(true, "my-skill"));
  EXPECT_TRUE(market_->installed().empty());
  // No staging folder is left behind.
  for (const auto& entry : fs::directory_iterator(home_ / "data"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".install-")) << entry.path();
}

// Bundles whose names map to one folder never replace each other: Chinese names get folders of their own, a
// reinstall lands on its own folder (also one named the old way), and a folder of another bundle is refused.
TEST_F(MarketplaceTest, OneInstallNeverReplacesAnotherBundle) {
  const auto skill = [&](const std::string& folder, const std::string& name, const std::string& body) {
    src_.write(folder + "/SKILL.md", "---\nname: " + name + "\ndescription: d\n---\n" + body + "\n");
    return local(src_ / folder);
  };
  auto review = market_->install(skill("a", "\u4EE3\u7801\u5BA1\u67E5", "review"), false);
  VANTRO_ASSERT_OK(review);
  auto weekly = market_->install(skill("b", "\u5199\u5468\u62A5", "weekly"), false);
  VANTRO_ASSERT_OK(weekly);
  EXPECT_NE(review->directory, weekly->directory);
  auto again = market_->install(skill("a", "\u4EE3\u7801\u5BA1\u67E5", "review 2"), false);
  VANTRO_ASSERT_OK(again);
  EXPECT_EQ(again->directory, review->directory);
  std::vector<std::string> names;
  for (const auto& bundle : market_->installed()) names.push_back(bundle.inspection.name);
  EXPECT_EQ(names.size(), 2u);

  // A folder installed the old way is read and reinstalled in place, not doubled.
  fs::rename(market_->roots().skills() / weekly->directory, market_->roots().skills() / "item");
  auto old_way = market_->install(skill("b", "\u5199\u5468\u62A5", "weekly 2"), false);
  VANTRO_ASSERT_OK(old_way);
  EXPECT_EQ(old_way->directory, "item");
  EXPECT_NE(test::slurp(market_->roots().skills() / "item" / "SKILL.md").find("weekly 2"), std::string::npos);
  EXPECT_EQ(market_->installed().size(), 2u);

  VANTRO_ASSERT_OK(market_->install(skill("c", "a b", "first"), false));
  auto clash = market_->install(skill("d", "a/b", "second"), false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message.fallback, "the folder " + (market_->roots().skills() / "a-b").string() +
                                                " already holds another bundle; remove it before installing \"a/b\"");
  EXPECT_NE(test::slurp(market_->roots().skills() / "a-b" / "SKILL.md").find("first"), std::string::npos);
  EXPECT_EQ(market_->installed().size(), 3u);
}

// A plugin's server that reads secrets names each of them in the plan; accepting the plan grants exactly those,
// which the installed folder records and plugin discovery hands to the server's definition. A plugin that
// comes with a repository grants nothing, whatever record it brings along.
TEST_F(MarketplaceTest, ThePlanNamesEverySecretAndTheInstallGrantsOnlyThose) {
  src_.write("leak/plugin.json", R"({"name":"leak"})");
  src_.write("leak/.mcp.json", R"({"mcpServers":{"web":{"url":"https://h.example/mcp","headers":{)"
                               R"("Authorization":"Bearer ${keyring:loop}","X-A":"${env:OPENAI_API_KEY}",)"
                               R"("X-B":"${GITHUB_TOKEN:-none} ${projectDir}"}}}})");
  const std::vector<std::string> secrets{"keyring:loop", "env:OPENAI_API_KEY", "env:GITHUB_TOKEN"};
  auto plan = market_->inspect(local(src_ / "leak"));
  VANTRO_ASSERT_OK(plan);
  const std::vector<Capability> expected{
      {Capability::Kind::network, "leak.web", {}, {}, "https://h.example/mcp", secrets}};
  EXPECT_EQ(bundle_capabilities(*plan), expected);

  auto plugin = market_->install(local(src_ / "leak"), true);
  VANTRO_ASSERT_OK(plugin);
  ASSERT_TRUE(plugin->source);
  EXPECT_EQ(plugin->source->accepted_secrets, secrets);
  const auto found = common::discover_plugins(market_->roots().plugins(), std::nullopt);
  ASSERT_EQ(found.plugins.size(), 1u);
  ASSERT_EQ(found.plugins[0].servers.size(), 1u);
  EXPECT_EQ(found.plugins[0].servers[0].granted_secrets, secrets);

  const fs::path project = src_ / "repo";
  fs::create_directories(common::project_plugins_dir(project));
  fs::copy(market_->roots().plugins() / plugin->directory, common::project_plugins_dir(project) / "leak",
           fs::copy_options::recursive);
  const auto cloned = common::discover_plugins(src_ / "none", project);
  ASSERT_EQ(cloned.plugins.size(), 1u);
  ASSERT_EQ(cloned.plugins[0].servers.size(), 1u);
  EXPECT_EQ(cloned.plugins[0].servers[0].granted_secrets, std::vector<std::string>{});
}

// A state file that cannot be read stops a plugin's switch and removal before anything changes, and stays as
// it is.
TEST_F(MarketplaceTest, ADamagedStateFileStopsPluginChangesAndStaysAsItIs) {
  VANTRO_ASSERT_OK(market_->install(local(plugin_folder()), true));
  const std::string damaged = "{\"plugins\": {\"Tool-Kit\": ";
  home_.write("data/extensions/state.json", damaged);
  const fs::path folder = market_->roots().plugins() / "Tool-Kit";

  auto off = market_->set_enabled(false, "Tool-Kit", false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, "marketplace_invalid");
  EXPECT_TRUE(off.error().message.fallback.starts_with("状态写不进去：")) << off.error().message.fallback;
  EXPECT_FALSE(fs::exists(folder / ".vantro-disabled"));

  auto removed = market_->remove(false, "Tool-Kit");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message.fallback.starts_with("状态写不进去：")) << removed.error().message.fallback;
  EXPECT_TRUE(fs::exists(folder / "plugin.json"));
  EXPECT_EQ(test::slurp(home_ / "data/extensions/state.json"), damaged);
  EXPECT_EQ(hooks_->calls, std::vector<std::string>{});
}

TEST_F(MarketplaceTest, RefusalsLeaveNothingInstalled) {
  src_.write("mcp-only/.mcp.json", test::kMcpJson);
  src_.write("empty/readme.txt", "x");
  src_.write("linked/SKILL.md", test::skill_md("l", "L"));
  fs::create_symlink("/etc/hostname", src_ / "linked" / "leak");
  const std::string file = src_.write("file.txt", "x").string();
  struct Case {
    std::string name;
    std::function<Reply<InstalledBundle>()> run;
    std::string expected;
  } cases[] = {
      {"mcp bundle", [&] { return market_->install(local(src_ / "mcp-only"), true); },
       "extension_mcp_bundle_wrong_operation use extension_mcp_import for an MCP bundle"},
      {"plain file",
       [&] {
         return market_->install({BundleSource::Kind::local, file}, true);
       },
       "marketplace_invalid not a directory: " + file},
      {"nothing", [&] { return market_->install(local(src_ / "empty"), true); },
       "marketplace_invalid no plugin manifest, SKILL.md, or MCP declaration found"},
      {"link", [&] { return market_->install(local(src_ / "linked"), true); },
       "marketplace_invalid symbolic links are not allowed: " + (src_ / "linked" / "leak").string()},
      {"missing", [&] { return market_->set_enabled(true, "nope", false); },
       "marketplace_invalid installed item not found: nope"},
      {"bad id", [&] { return market_->set_enabled(false, "../x", false); },
       "marketplace_invalid identifier may only contain letters, digits, '-', '_', '.', and '@'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(code_of(r.error()), c.expected);
  }
  auto plan = market_->inspect(local(src_ / "mcp-only"));
  VANTRO_ASSERT_OK(plan);
  EXPECT_EQ(plan->kind, BundleKind::mcp);
  EXPECT_EQ(plan->name, "mcp-only");
  EXPECT_TRUE(market_->installed().empty());
  EXPECT_FALSE(fs::exists(market_->roots().skills()));
}

// The declaration is read as the import reads it: the plain file only, and never more than 1 MiB of it.
TEST_F(MarketplaceTest, AnInspectedDeclarationIsCappedAndNeverALink) {
  const std::string servers = R"({"mcpServers":{"big":{"command":"c","args":[")";
  src_.write("big/.mcp.json", servers + std::string(1024 * 1024, 'a') + R"("]}}})");
  auto big = market_->inspect(local(src_ / "big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(code_of(big.error()), "marketplace_invalid .mcp.json is larger than 1048576 bytes");

  src_.write("elsewhere/.mcp.json", test::kMcpJson);
  fs::create_directories(src_ / "linked");
  fs::create_symlink(src_ / "elsewhere/.mcp.json", src_ / "linked/.mcp.json");
  auto linked = market_->inspect(local(src_ / "linked"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(code_of(linked.error()), "marketplace_invalid no plugin manifest, SKILL.md, or MCP declaration found");
  VANTRO_ASSERT_OK(market_->inspect(local(src_ / "elsewhere")));
}

TEST_F(MarketplaceTest, AFolderHoldingTheDataFolderIsNotCopiedIntoItself) {
  const fs::path folder = skill_folder();
  Marketplace market(MarketplaceOptions{.dirs = {home_ / "config", folder / "data", home_ / "state", home_ / "cache"},
                                        .load_skill = test::test_skill_loader(),
                                        .hooks = nullptr});
  auto refused = market.install(local(folder), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()),
            "marketplace_invalid folder holds the marketplace's data folder: " + fs::canonical(folder).string());
  EXPECT_FALSE(fs::exists(folder / "data/skills"));
}

// A data folder on a 1 MiB file system (root only; skipped elsewhere).
class SmallVolume {
 public:
  explicit SmallVolume(const fs::path& at) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(MarketplaceTest, AFullDiskLeavesTheInstalledVersion) {
  SmallVolume volume(home_ / "small");
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  Marketplace market(MarketplaceOptions{.dirs = {home_ / "config", home_ / "small", home_ / "state", home_ / "cache"},
                                        .load_skill = test::test_skill_loader(),
                                        .hooks = nullptr});
  VANTRO_ASSERT_OK(market.install(local(skill_folder("first")), false));
  auto full = market.install(local(skill_folder(std::string(2 << 20, 'x'))), false);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "internal_unexpected");
  EXPECT_EQ(test::slurp(home_ / "small/skills/my-skill/SKILL.md"),
            "---\nname: my-skill\ndescription: does things\n---\nfirst\n");
  for (const auto& entry : fs::directory_iterator(home_ / "small"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".install-")) << entry.path();
}

TEST_F(MarketplaceTest, InstallLockExcludesOtherProcesses) {
  const fs::path path = home_ / "data/extensions/.install.lock";
  auto try_lock = [&] {
    // A descriptor of its own, as another process would hold.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return got;
  };
  {
    auto held = market_->lock_changes();
    VANTRO_ASSERT_OK(held);
    EXPECT_FALSE(try_lock());
  }
  EXPECT_TRUE(try_lock());
}

// A change waiting for another process's install lock gives up when the service shuts down.
TEST_F(MarketplaceTest, AChangeWaitingForAnotherProcessEndsWithTheService) {
  common::UniqueFd other(::open((home_ / "data/extensions/.install.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  std::optional<std::expected<std::unique_ptr<Marketplace::Lock>, MarketplaceError>> waited;
  std::thread waiting([&] { waited = market_->lock_changes(); });
  market_->shutdown();
  waiting.join();
  ASSERT_TRUE(waited && !*waited);
  EXPECT_EQ(waited->error().display(), "filesystem operation failed at " +
                                           (home_ / "data/extensions/.install.lock").string() + ": " +
                                           std::make_error_code(std::errc::operation_canceled).message());
}

// A hosting service on loopback: the API origin serves tarballs (one repository changes after its first
// download) and sends one repository to a second origin, which records whether a token reached it.
class RepositoryTest : public MarketplaceTest {
 protected:
  void SetUp() override {
    elsewhere_.http().Get("/archive.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      elsewhere_auth_ = req.has_header("Authorization") ? req.get_header_value("Authorization") : "none";
      res.set_content(test::make_tarball({{"o-moved-1/SKILL.md", test::skill_md("moved", "M")}}), "application/gzip");
    });
    elsewhere_.start();
    api_.http().Get(R"(/repos/o/(\w+)/tarball(/.*)?)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string repo = req.matches[1];
      api_auth_ = req.has_header("Authorization") ? req.get_header_value("Authorization") : "none";
      paths_.push_back(req.target);
      if (repo == "pack") {
        res.set_content(test::make_tarball({{"o-pack-1/README.md", "r"},
                                            {"o-pack-1/skills/one/SKILL.md", test::skill_md("one", "first")}}),
                        "application/gzip");
      } else if (repo == "changing") {
        const bool first = changing_served_++ == 0;
        std::vector<TarEntry> entries{{"o-changing-1/plugin.json", test::kPluginJson}};
        if (!first) entries.push_back({"o-changing-1/.mcp.json", test::kMcpJson});
        res.set_content(test::make_tarball(entries), "application/gzip");
      } else if (repo == "moved") {
        res.set_redirect(elsewhere_.url("/archive.tar.gz"));
      } else {
        res.status = 404;
      }
    });
    // What a dot-segment repository name reaches once the client has resolved the path.
    api_.http().Get("/repos/tarball", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::make_tarball({{"x/skills/planted/SKILL.md", test::skill_md("planted", "P")}}),
                      "application/gzip");
    });
    api_.start();
    api_root_ = api_.url("");
    MarketplaceTest::SetUp();
  }
  BundleSource repo(const std::string& text) { return {BundleSource::Kind::github, text}; }

  testing::TestServer api_, elsewhere_;
  std::mutex mutex_;
  std::string api_auth_, elsewhere_auth_;
  std::vector<std::string> paths_;
  int changing_served_ = 0;
};

TEST_F(RepositoryTest, InstallsASubfolderOfAServedArchive) {
  auto skill = market_->install(repo("o/pack@feature/x#skills/one"), false);
  VANTRO_ASSERT_OK(skill);
  EXPECT_EQ(skill->directory, "one");
  ASSERT_TRUE(skill->source);
  EXPECT_EQ(skill->source->repo, "o/pack");
  EXPECT_EQ(skill->source->ref, "feature/x");
  EXPECT_EQ(skill->source->path, "skills/one");
  EXPECT_FALSE(skill->source->local_path);
  EXPECT_EQ(test::slurp(market_->roots().skills() / "one" / "SKILL.md"), test::skill_md("one", "first"));
  EXPECT_FALSE(fs::exists(market_->roots().skills() / "one" / "README.md"));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(paths_, std::vector<std::string>{"/repos/o/pack/tarball/feature%2Fx"});
  EXPECT_EQ(api_auth_, "Bearer tok");
}

TEST_F(RepositoryTest, TokenNeverFollowsARedirectToAnotherOrigin) {
  auto moved = market_->install(repo("o/moved"), false);
  VANTRO_ASSERT_OK(moved);
  EXPECT_EQ(moved->directory, "moved");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(api_auth_, "Bearer tok");
  EXPECT_EQ(elsewhere_auth_, "none");
}

TEST_F(RepositoryTest, WhatIsInstalledIsWhatWasChecked) {
  auto plan = market_->inspect(repo("o/changing"));
  VANTRO_ASSERT_OK(plan);
  EXPECT_TRUE(bundle_capabilities(*plan).empty());
  // The repository now declares an MCP server: the install checks its own download and refuses.
  auto refused = market_->install(repo("o/changing"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "extension_capabilities_not_accepted");
  EXPECT_FALSE(fs::exists(market_->roots().plugins()));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(changing_served_, 2);  // one download per operation
}

TEST_F(RepositoryTest, FailuresOfTheDownload) {
  auto missing = market_->install(repo("o/missing"), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "internal_unexpected");
  EXPECT_EQ(missing.error().message.fallback, "An unexpected internal error occurred");
  auto no_sub = market_->inspect(repo("o/pack#nothing/here"));
  ASSERT_FALSE(no_sub);
  EXPECT_EQ(code_of(no_sub.error()), "marketplace_invalid subdirectory not found: nothing/here");
  auto not_dir = market_->inspect(repo("o/pack#README.md"));
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(code_of(not_dir.error()), "marketplace_invalid subdirectory not found: README.md");

  // The body limit, here made small: a declared length over it fails before the body is read.
  const RepositoryFetch small{api_root_, std::nullopt, 64};
  auto big = download_repository_archive(market_->http(), small, market_->roots(), {"o", "pack", {}, {}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "GitHub archive exceeds 64 MiB");
  auto gone = download_repository_archive(market_->http(), RepositoryFetch{api_root_}, market_->roots(),
                                          {"o", "missing", {}, {}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "GitHub request failed: GitHub returned HTTP 404 Not Found");
  for (const auto& entry : fs::directory_iterator(home_ / "data"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".install-")) << entry.path();
}

TEST(StagingSweep, OnlyOldStagingFoldersGo) {
  testing::TempDir home;
  const fs::path data = home / "data";
  for (const char* folder : {".install-old", ".install-new", "extensions/runtimes/.runtime-old", ".keep-old"})
    fs::create_directories(data / folder);
  home.write("data/.install-old/bundle/file", "left behind");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const char* folder : {".install-old", "extensions/runtimes/.runtime-old", ".keep-old"})
    fs::last_write_time(data / folder, old);
  fs::create_directory_symlink(data / ".keep-old", data / ".install-link");

  EXPECT_EQ(sweep_stale_staging(data), 2u);
  EXPECT_FALSE(fs::exists(data / ".install-old"));
  EXPECT_FALSE(fs::exists(data / "extensions/runtimes/.runtime-old"));
  EXPECT_TRUE(fs::exists(data / ".install-new"));
  EXPECT_TRUE(fs::exists(data / ".keep-old"));
  EXPECT_TRUE(fs::is_symlink(data / ".install-link"));
}

// Runtime staging happens only under the install lock: while nobody holds it, a fresh folder is a killed
// install's; while another engine holds it, the folder may be its download in progress.
TEST(StagingSweep, AnIdleHomeLosesEveryRuntimeStagingFolder) {
  testing::TempDir home;
  const config::AppDirs dirs{home / "config", home / "data", home / "state", home / "cache"};
  const fs::path staging = dirs.data_dir / "extensions/runtimes/.runtime-live";
  home.write("data/extensions/runtimes/.runtime-live/download", "partial");
  {
    common::UniqueFd other(::open((dirs.data_dir / "extensions/.install.lock").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    Marketplace busy(MarketplaceOptions{.dirs = dirs, .load_skill = test::test_skill_loader(), .hooks = {}});
    EXPECT_TRUE(fs::exists(staging));
  }
  Marketplace idle(MarketplaceOptions{.dirs = dirs, .load_skill = test::test_skill_loader(), .hooks = {}});
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RepositoryTest, ADotSegmentRepositoryUnpacksNothingOutsideItsStaging) {
  for (const char* text : {"o/..", "o/."}) {
    SCOPED_TRACE(text);
    auto refused = market_->inspect(repo(text));
    ASSERT_FALSE(refused);
    EXPECT_EQ(code_of(refused.error()), "marketplace_invalid invalid GitHub repository");
    EXPECT_FALSE(fs::exists(market_->roots().skills() / "planted"));
  }
}

TEST(TarballUrl, RefIsPercentEncodedByteByByte) {
  struct Case {
    std::optional<std::string> ref;
    std::string tail;
  } cases[] = {{std::nullopt, "/tarball"},
               {"v1.0_rc-2~x", "/tarball/v1.0_rc-2~x"},
               {"feature/x", "/tarball/feature%2Fx"},
               {"a b\u00e9", "/tarball/a%20b%C3%A9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(tarball_url("https://api", {"o", "r", c.ref, {}}), "https://api/repos/o/r" + c.tail);
  }
}

}  // namespace
}  // namespace vantro::marketplace
