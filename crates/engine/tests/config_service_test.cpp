// The configuration snapshot: revisions, failed reloads, section updates and the provider view.
#include <gtest/gtest.h>

#include <future>

#include <limits>
#include <thread>

#include "vantro/common/atomic_file.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/config_service.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

using testing::must;

class ConfigServiceTest : public ::testing::Test {
 protected:
  ConfigServiceTest() : dirs{home / "config", home / "data", home / "state", home / "cache"} {
    for (const auto* d : {&dirs.config_dir, &dirs.data_dir, &dirs.state_dir, &dirs.cache_dir})
      std::filesystem::create_directories(*d);
  }

  std::shared_ptr<ConfigService> service() {
    auto creds = credential::make_credential_store();
    auto snapshot = build_config_snapshot(dirs, *creds);
    if (!snapshot) throw std::runtime_error(snapshot.error().message());
    return std::make_shared<ConfigService>(std::move(*snapshot), dirs, creds, nullptr, nullptr);
  }

  testing::TempDir home;
  config::AppDirs dirs;
};

TEST_F(ConfigServiceTest, RevisionsOnlyMoveForwardAcrossReloadsAndRestarts) {
  auto first = service();
  const auto start = first->read_snapshot()->revision;
  auto reloaded = first->config_reload();
  VANTRO_ASSERT_OK(reloaded);
  EXPECT_EQ(reloaded->revision, start + 1);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) EXPECT_TRUE(first->apply_update().has_value());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(first->read_snapshot()->revision, start + 21);

  // A new process on the same home starts above everything the old one handed out.
  EXPECT_GT(service()->read_snapshot()->revision, start + 21);
}

// Every model selection reads the snapshot: while a reload writes its revision to disk, a reader on another
// thread still gets the snapshot at once.
TEST_F(ConfigServiceTest, AReaderNeverWaitsForTheRevisionFile) {
  auto svc = service();
  VANTRO_ASSERT_OK(svc->config_reload());  // the start's own record is written by then
  const auto before = svc->read_snapshot();
  std::shared_ptr<const ConfigSnapshot> seen;
  svc->set_revision_seam([&] {
    std::thread reader([&] { seen = svc->read_snapshot(); });
    reader.join();
  });
  VANTRO_ASSERT_OK(svc->config_reload());
  svc->set_revision_seam({});
  EXPECT_EQ(seen, before);
  EXPECT_GT(svc->read_snapshot()->revision, before->revision);
}

// Handed to a start-up runner, the first record is that runner's work: a reload waits for it, so a restart
// still counts on from the revision the start took.
TEST_F(ConfigServiceTest, AFirstRecordHandedBesideIsWaitedForBeforeTheNextRevision) {
  std::packaged_task<void()> held;
  const ConfigService::Beside hold = [&held](std::function<void()> work) {
    held = std::packaged_task<void()>(std::move(work));
    return held.get_future();
  };
  auto creds = credential::make_credential_store();
  auto snapshot = build_config_snapshot(dirs, *creds);
  ASSERT_TRUE(snapshot);
  auto svc = std::make_shared<ConfigService>(std::move(*snapshot), dirs, creds, nullptr, nullptr, hold);
  const auto start = svc->read_snapshot()->revision;
  EXPECT_FALSE(std::filesystem::exists(dirs.state_dir / "config-revision"));
  std::jthread runner([&held] { held(); });
  const auto reloaded = must(svc->apply_update());
  EXPECT_EQ(reloaded.revision, start + 1);
  runner.join();
  svc.reset();
  EXPECT_GT(service()->read_snapshot()->revision, start + 1);
}

TEST_F(ConfigServiceTest, ARecordedRevisionAtOrPastTheTopNeverWrapsBack) {
  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  for (const char* stored : {"18446744073709551615", "99999999999999999999999"}) {
    SCOPED_TRACE(stored);
    home.write("state/config-revision", stored);
    auto svc = service();
    EXPECT_EQ(svc->read_snapshot()->revision, kTop);
    auto reloaded = svc->config_reload();
    VANTRO_ASSERT_OK(reloaded);
    EXPECT_EQ(reloaded->revision, kTop);
    EXPECT_EQ(stored_config_revision(dirs), kTop);
  }
}

TEST_F(ConfigServiceTest, AFailedReloadKeepsTheOldSnapshotAndFlag) {
  home.write("config/config.yaml", "session:\n  god_mode: true\n");
  auto svc = service();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  svc->set_full_authorization(flag);
  const auto before = svc->read_snapshot();
  home.write("config/config.yaml", "session: [broken\n");
  auto failed = svc->config_reload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "internal_unexpected");  // a parse error, not a validation error
  EXPECT_EQ(svc->read_snapshot(), before);
  EXPECT_TRUE(flag->load());
  auto view = svc->config_get();
  VANTRO_ASSERT_OK(view);
  EXPECT_EQ(view->revision, before->revision);
}

TEST_F(ConfigServiceTest, UpdateReplacesOnlyTheGivenSectionsAndChecksTheRevision) {
  home.write("config/config.yaml", "default_model: openai:gpt-4o\nsession:\n  god_mode: true\n");
  auto svc = service();
  const auto revision = svc->read_snapshot()->revision;

  auto stale = svc->config_update(api::ConfigUpdateReq{.expected_revision = revision + 7});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().category, transcript::ErrorCategory::Conflict);

  config::LimitsConfig limits;
  limits.max_rounds = 7;
  auto updated = svc->config_update(
      api::ConfigUpdateReq{.default_model = "  \t", .limits = limits, .expected_revision = revision});
  VANTRO_ASSERT_OK(updated);
  EXPECT_EQ(updated->revision, revision + 1);
  EXPECT_FALSE(updated->default_model.has_value());
  EXPECT_EQ(updated->settings.limits.max_rounds, 7u);
  EXPECT_TRUE(updated->settings.session.god_mode);
}

TEST(ConfigUpdate, SectionsAndTrimming) {
  config::ConfigFile document;
  document.default_model = config::Text{"a:b"};
  document.session = config::SessionConfig{};
  document.session->god_mode = true;
  apply_config_update(document, api::ConfigUpdateReq{.default_model = " c:d "});
  EXPECT_EQ(std::string(*document.default_model), "c:d");
  EXPECT_TRUE(document.session->god_mode);
  apply_config_update(document, api::ConfigUpdateReq{.llm_roles = std::map<std::string, config::RoleSettings>{}});
  EXPECT_TRUE(document.llm_roles.empty());

  EXPECT_EQ(optional_trimmed(std::string(" \u00a0")), std::nullopt);
  EXPECT_EQ(optional_trimmed(std::string("  word ")), std::optional<std::string>("word"));
  EXPECT_EQ(optional_trimmed(std::nullopt), std::nullopt);
}

TEST_F(ConfigServiceTest, TheViewListsEnabledProvidersWithTheirOrigin) {
  home.write("config/models.yaml",
             "auto_detect_env: false\nproviders:\n  mine:\n    sdk: openai_chat\n    base_url: http://127.0.0.1:9/v1\n"
             "    models:\n      m1: {}\n  off:\n    sdk: openai_chat\n    base_url: http://127.0.0.1:9/v1\n"
             "    enabled: false\n");
  auto svc = service();
  auto view = svc->config_get();
  VANTRO_ASSERT_OK(view);
  const api::ProviderConfig* mine = nullptr;
  for (const auto& p : view->providers) {
    EXPECT_NE(p.provider_id, "off");
    if (p.provider_id == "mine") mine = &p;
  }
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->origin, api::ProviderOrigin::user);
  EXPECT_EQ(mine->credential_refs, (std::vector<std::string>{"keyring:mine"}));
  auto catalog = svc->config_catalog();
  VANTRO_ASSERT_OK(catalog);
  EXPECT_FALSE(catalog->prices.has_value());
  for (const auto& p : catalog->providers) EXPECT_EQ(p.origin, api::ProviderOrigin::builtin);
}

}  // namespace
}  // namespace vantro::engine

namespace vantro::engine {
namespace {

// An update the validator refuses is refused before the file is touched: the next start still reads it.
// An accepted one writes each section to the file that holds it.
TEST_F(ConfigServiceTest, ARefusedUpdateLeavesTheFileAsItWas) {
  const std::string before = "# mine\ndefault_model: openai:gpt-4o\n";
  home.write("config/config.yaml", before);
  auto svc = service();
  config::LimitsConfig zero_rounds;
  zero_rounds.max_rounds = 0;
  const api::ConfigUpdateReq refused[] = {{.default_model = "no-colon"}, {.limits = zero_rounds}};
  for (const auto& req : refused) {
    auto result = svc->config_update(req);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(must(common::read_file_if_exists(home / "config/config.yaml")), before);
  }
  auto restarted = build_config_snapshot(dirs, *credential::make_credential_store());
  VANTRO_ASSERT_OK(restarted);

  // The flag lives in models.yaml, beside the user's providers.
  home.write("config/models.yaml", "# keep\nproviders: {}\n");
  auto flag = svc->config_update({.auto_detect_env = false});
  VANTRO_ASSERT_OK(flag);
  EXPECT_FALSE(flag->settings.auto_detect_env);
  EXPECT_EQ(must(common::read_file_if_exists(home / "config/config.yaml")), before);
  EXPECT_NE(must(common::read_file_if_exists(home / "config/models.yaml"))->find("# keep"), std::string::npos);
}

// Hand-written forms the line editor cannot change in place: the update fails and the file stays readable.
TEST_F(ConfigServiceTest, AnUpdateThatWouldBreakAHandWrittenFileIsUndone) {
  const std::string forms[] = {"{session: {god_mode: true}}\n", "\"limits\": {max_rounds: 9}\n",
                               "session: {god_mode: true}\n...\n"};
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    home.write("config/config.yaml", form);
    auto svc = service();
    config::LimitsConfig limits;
    limits.max_rounds = 7;
    auto result = svc->config_update({.limits = limits});
    if (result) continue;  // written in a form that reads back
    EXPECT_EQ(must(common::read_file_if_exists(home / "config/config.yaml")), form);
    VANTRO_EXPECT_OK(build_config_snapshot(dirs, *credential::make_credential_store()));
  }
}

// A reload that read the files before an update wrote them must not install its older picture after it.
TEST_F(ConfigServiceTest, AReloadNeverInstallsAPictureOlderThanAFinishedUpdate) {
  auto svc = service();
  std::atomic<bool> done = false;
  std::thread reloader([&] {
    while (!done) EXPECT_TRUE(svc->config_reload().has_value());
  });
  for (std::uint32_t rounds = 1; rounds <= 40; ++rounds) {
    config::LimitsConfig limits;
    limits.max_rounds = rounds;
    VANTRO_EXPECT_OK(svc->config_update({.limits = limits}));
    EXPECT_GE(svc->read_snapshot()->config.limits.max_rounds, rounds);
  }
  done = true;
  reloader.join();
}

}  // namespace
}  // namespace vantro::engine
