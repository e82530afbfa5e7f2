// Engine start-up from a home folder: order, fatal errors against warnings, recovery of a previous run's
// leftovers, and a clean shut-down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "vantro/testing/state_fixture.hpp"
#include "scoped_home.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/permissions/permission.hpp"
#include "vantro/store/session.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
using testing::must;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

BootstrapOptions at(const testing::TempDir& home) {
  BootstrapOptions options;
  options.dirs = config::AppDirs{home / "config", home / "data", home / "state", home / "cache"};
  options.object_gc = false;
  return options;
}

TEST(Bootstrap, StartsTwiceFromAnEmptyHomeAndLeavesNoThreadBehind) {
  testing::TempDir home;
  ScopedHome scoped(home.path());
  const std::size_t threads_before = thread_count();
  std::uint64_t first_revision = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto started = engine_bootstrap(BootstrapOptions{});
    VANTRO_ASSERT_OK(started);
    EXPECT_EQ(started->dirs.data_dir, home / "data");
    for (const char* path : {"config", "data/state.db", "data/objects/tmp", "data/task-output", "state", "cache"})
      EXPECT_TRUE(fs::exists(home / path)) << path;
    EXPECT_TRUE(started->object_gc_running());
    auto view = started->engine->config_get();
    VANTRO_ASSERT_OK(view);
    // The revision moves forward across restarts too.
    EXPECT_GT(view->revision, first_revision);
    first_revision = view->revision;
    started->shutdown();
    EXPECT_FALSE(started->object_gc_running());
  }
  EXPECT_EQ(thread_count(), threads_before);
}

// A state.db made before the task tables came with a new home's file gets them at the next start.
TEST(Bootstrap, AnOlderStateDbWithoutTheTaskTablesGetsThem) {
  testing::TempDir home;
  ScopedHome scoped(home.path());
  const auto tables = [&] {
    auto conn = must(store::sqlite::Connection::open(home / "data/state.db"));
    auto stmt = must(conn.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('job', 'task', 'task_owner')"));
    EXPECT_TRUE(must(stmt.step()));
    return must(stmt.int64(0));
  };
  {
    auto started = must(engine_bootstrap(BootstrapOptions{}));
    started.shutdown();
  }
  EXPECT_EQ(tables(), 3);
  {
    auto conn = must(store::sqlite::Connection::open(home / "data/state.db"));
    VANTRO_ASSERT_OK(conn.execute_batch("DROP TABLE task_owner; DROP TABLE task; DROP TABLE job;"));
  }
  EXPECT_EQ(tables(), 0);
  auto again = must(engine_bootstrap(BootstrapOptions{}));
  again.shutdown();
  EXPECT_EQ(tables(), 3);
}

TEST(Bootstrap, ServicesThatExistAnswerThroughTheEngineOnTheRealDatabase) {
  testing::TempDir home;
  auto started = engine_bootstrap(at(home));
  VANTRO_ASSERT_OK(started);
  Engine& engine = *started->engine;
  auto added = engine.memory_add(api::MemoryAddReq{.fact = "prefers tabs", .source_quote = "use tabs"});
  VANTRO_ASSERT_OK(added);
  auto listed = engine.memory_list(api::MemoryListReq{});
  VANTRO_ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].fact, "prefers tabs");
  auto removed = engine.memory_remove(api::MemoryRemoveReq{.memory_id = common::MemoryId::generate()});
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().code, "memory_not_found");
  auto timeline =
      engine.checkpoint_list(checkpoint::api::CheckpointListReq{.workspace_id = common::WorkspaceId::generate()});
  ASSERT_FALSE(timeline.has_value());
  EXPECT_NE(timeline.error().code, "engine_not_wired");
  // The turn operations answer; a submission names its session.
  auto refused = engine.submit(api::Submission{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_invalid_argument");
  EXPECT_NE(engine.turn_state(common::TurnId::generate()).error().code, "engine_not_wired");
  EXPECT_NE(engine.task_job_draft(api::TaskJobDraftReq{}).error().code, "engine_not_wired");
}

TEST(Bootstrap, FatalFailuresNameTheirPathAndComeBeforeTheDatabase) {
  testing::TempDir home;
  home.write("blocker", "a file where a folder must go");
  BootstrapOptions blocked = at(home);
  blocked.dirs->data_dir = home / "blocker" / "data";
  auto no_dir = engine_bootstrap(blocked);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(no_dir.error().message().starts_with("建不了 " + (home / "blocker" / "data").string() + "："))
      << no_dir.error().message();

  home.write("config/config.yaml", "limits:\n  max_rounds: [not, a, number]\n");
  const std::size_t threads_before = thread_count();
  auto bad_config = engine_bootstrap(at(home));
  EXPECT_EQ(thread_count(), threads_before);
  ASSERT_FALSE(bad_config.has_value());
  EXPECT_TRUE(
      bad_config.error().message().starts_with("配置读不了（" + (home / "config/config.yaml").string() + "）："))
      << bad_config.error().message();
  // Neither the database nor the image written ahead for it.
  for (const auto& entry : fs::directory_iterator(home / "data"))
    EXPECT_EQ(entry.path().filename().string().find("state.db"), std::string::npos) << entry.path();
}

// What stands where the database or a folder of the data home should be: a start fails naming it and
// leaves the user's file as it was, or starts when SQLite can make a database of it.
TEST(Bootstrap, WhatStandsInTheDataFolderIsNeverOverwritten) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> bytes;  // absent: a folder
    bool starts;
  } cases[] = {
      {"empty database file", "data/state.db", "", true},
      {"garbage database", "data/state.db", std::string(8192, 'x'), false},
      {"folder as database", "data/state.db", std::nullopt, false},
      {"file as objects", "data/objects", "mine", false},
      {"file as task output", "data/task-output", "mine", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    if (c.bytes) home.write(c.path, *c.bytes);
    else fs::create_directories(home / c.path / "inside");
    auto started = engine_bootstrap(at(home));
    EXPECT_EQ(started.has_value(), c.starts) << (started ? "" : started.error().message());
    if (!started) {
      EXPECT_NE(started.error().message().find((home / c.path).string()), std::string::npos);
      if (c.bytes) {
        EXPECT_EQ(must(common::read_file_if_exists(home / c.path)), *c.bytes);
      }
    } else {
      started->shutdown();
    }
  }
}

// Two processes starting on one fresh home at once both come up on the same database.
// A writer killed mid-way leaves its temporary file beside the target; the next start removes it, but
// never the file of a write still in progress, nor a file of another name.
TEST(Bootstrap, TheNextStartClearsWhatKilledWritersLeft) {
  testing::TempDir home;
  const BootstrapOptions options = at(home);
  const config::AppDirs& dirs = *options.dirs;
  const auto temp_beside = [](const fs::path& target) {
    fs::create_directories(target.parent_path());
    std::string name = common::temp_template_beside(target, "vantro-tmp");
    const int fd = ::mkstemp(name.data());
    EXPECT_GE(fd, 0) << name;
    return std::pair{fs::path(name), fd};
  };
  std::vector<fs::path> killed;
  for (const fs::path& target : {dirs.state_dir / "config-revision", dirs.config_dir / "config.yaml",
                                 dirs.state_dir / "security" / ".key.enc"}) {
    auto [path, fd] = temp_beside(target);
    ::close(fd);
    killed.push_back(path);
  }
  auto [live, live_fd] = temp_beside(dirs.state_dir / "extensions.json");
  ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);
  std::ofstream(dirs.state_dir / ".notes.vantro-tmp-keep") << "mine";

  auto started = engine_bootstrap(options);
  VANTRO_ASSERT_OK(started);
  for (const fs::path& path : killed) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(dirs.state_dir / ".notes.vantro-tmp-keep"));
  ::close(live_fd);
  started->shutdown();
}

// The engines start in programs of their own: a child forked from this program would inherit the locks
// of threads an earlier test left waiting, and start an engine on them.
TEST(Bootstrap, TwoProcessesStartOnOneFreshHome) {
  testing::TempDir home;
  const auto starter = vantro::testing::program_dir() / "vantro_engine_starter";
  std::vector<common::ChildProcess> starters;
  for (int i = 0; i < 3; ++i) {
    starters.push_back(
        vantro::testing::must(common::ChildProcess::spawn({.program = starter, .args = {home.path().string()}})));
  }
  for (auto& child : starters) {
    std::string said;
    VANTRO_ASSERT_OK(child.pump({}, [&](common::Stream stream, std::string_view bytes) {
      if (stream == common::Stream::Stdout) said += bytes;
    }));
    EXPECT_EQ(said, "ok");
    VANTRO_ASSERT_OK(child.wait());
  }
  auto again = engine_bootstrap(at(home));
  VANTRO_ASSERT_OK(again);
}

// The number of files made, finished or moved into place in `watch`'s folders that one read brings in.
int file_events(int watch) {
  alignas(inotify_event) char buffer[8192];
  const ssize_t got = ::read(watch, buffer, sizeof buffer);
  int events = 0;
  for (ssize_t at = 0; at < got; ++events)
    at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buffer + at)->len);
  return events;
}

// A first start on an empty home killed with SIGKILL after each of the steps that write into its folders (the
// kill follows the k-th file the start makes, finishes or moves into place): the next start takes what the
// killed one left, half-written files included, and comes up; it leaves no leak either (the starter runs under
// the sanitizers).
TEST(Bootstrap, AFirstStartKilledAfterAnyStepStartsAgain) {
  const auto starter = vantro::testing::program_dir() / "vantro_engine_starter";
  const auto start = [&](const fs::path& home) {
    return must(common::ChildProcess::spawn({.program = starter, .args = {home.string()}}));
  };
  bool start_ended = false;
  for (int step = 1; !start_ended && step <= 60; ++step) {
    SCOPED_TRACE(step);
    testing::TempDir home;
    const common::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    for (const char* dir : {"config", "data", "state", "cache"}) {
      fs::create_directories(home / dir);
      ASSERT_GE(::inotify_add_watch(watch.get(), (home / dir).c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    }
    auto killed = start(home.path());
    for (int seen = 0; seen < step && !start_ended;) {
      pollfd fds[2] = {{watch.get(), POLLIN, 0}, {killed.pidfd(), POLLIN, 0}};
      ASSERT_GT(::poll(fds, 2, 60000), 0) << "the start neither wrote nor ended";
      if (fds[0].revents & POLLIN) seen += file_events(watch.get());
      else start_ended = true;
    }
    killed.signal_group(SIGKILL);
    (void)killed.wait();

    auto again = start(home.path());
    std::string said;
    VANTRO_ASSERT_OK(again.pump({}, [&](common::Stream stream, std::string_view bytes) {
      if (stream == common::Stream::Stdout) said += bytes;
    }));
    EXPECT_EQ(said, "ok");
    const auto status = must(again.wait());
    EXPECT_TRUE(status.success()) << status.describe();
  }
  EXPECT_TRUE(start_ended) << "a start writes more than the steps tried";
}

// A malformed env.yaml is one warning, and the values it holds (keys, mostly) never appear in it.
TEST(Bootstrap, AMalformedEnvFileIsOneWarningWithoutItsValues) {
  const std::string secret = "sk-live-0123456789abcdef";
  const std::string files[] = {"FOO: [unclosed\n",
                               "OPENAI_API_KEY: [" + secret + "\n",
                               "OPENAI_API_KEY: {nested: " + secret + "}\n",
                               "bad name: " + secret + "\n",
                               "A: " + secret + "\nA: " + secret + "\n",
                               "A: \"" + secret + "\\q\"\n",
                               secret + "\n",
                               "- " + secret + "\n"};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    testing::TempDir home;
    home.write("config/env.yaml", file);
    auto started = engine_bootstrap(at(home));
    VANTRO_ASSERT_OK(started);
    std::size_t env_warnings = 0;
    for (const auto& w : started->warnings) {
      env_warnings += w.starts_with("env.yaml 加载失败：");
      EXPECT_EQ(w.find(secret.substr(0, 12)), std::string::npos) << w;
    }
    EXPECT_LE(env_warnings, 1u);
  }
}

class BootstrapRecovery : public state::test_support::DbTest {};

TEST_F(BootstrapRecovery, ReleasesStaleLocksClosesOrphanedQuestionsAndKeepsLiveLocks) {
  const auto ws = workspace();
  const auto stale = session(ws.workspace_id);
  const auto live = session(ws.workspace_id);
  clock->set_wall(std::chrono::system_clock::now() - std::chrono::seconds(61));
  ASSERT_TRUE(db.session_lock_acquire(stale.session_id, common::TurnId::generate(), "desktop"));
  clock->set_wall(std::chrono::system_clock::now() - std::chrono::seconds(30));
  ASSERT_TRUE(db.session_lock_acquire(live.session_id, common::TurnId::generate(), "desktop"));

  BootstrapOptions options;
  options.dirs = config::AppDirs{dir / "config", dir.path(), dir / "state", dir / "cache"};
  options.object_gc = false;
  auto started = engine_bootstrap(options);
  VANTRO_ASSERT_OK(started);
  EXPECT_FALSE(must(db.session_lock_get(stale.session_id)).has_value());
  EXPECT_TRUE(must(db.session_lock_get(live.session_id)).has_value());
}

// A second engine starting while the first waits for the user's answer leaves that question open; only a
// question whose session no live lock holds is closed.
TEST_F(BootstrapRecovery, AQuestionALiveTurnWaitsForStaysOpen) {
  const auto ws = workspace();
  const auto waiting = session(ws.workspace_id);
  const auto orphaned = session(ws.workspace_id);
  const auto turn = common::TurnId::generate();
  ASSERT_TRUE(db.session_lock_acquire(waiting.session_id, turn, "desktop"));
  for (const auto* s : {&waiting, &orphaned}) {
    ASSERT_TRUE(db.entry_insert(store::NewEntry{.session_id = s->session_id,
                                                .turn_seq = 1,
                                                .turn_id = turn,
                                                .kind = transcript::EntryKind::InteractionRequest,
                                                .data = R"({"interaction_id":"ask-1"})"}));
  }
  BootstrapOptions options;
  options.dirs = config::AppDirs{dir / "config", dir.path(), dir / "state", dir / "cache"};
  options.object_gc = false;
  VANTRO_ASSERT_OK(engine_bootstrap(options));
  const auto open = must(db.open_interactions());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].entry.session_id, waiting.session_id);
}

TEST_F(BootstrapRecovery, MailboxRecoveryRunsAfterPublicationAndItsFailuresAreWarnings) {
  const auto ws = workspace();
  const auto s1 = session(ws.workspace_id);
  const auto s2 = session(ws.workspace_id);
  ASSERT_TRUE(db.mailbox_enqueue(s1.session_id, "r1", "[]"));
  ASSERT_TRUE(db.mailbox_enqueue(s2.session_id, "r2", "[]"));
  BootstrapOptions options;
  options.dirs = config::AppDirs{dir / "config", dir.path(), dir / "state", dir / "cache"};
  options.object_gc = false;

  // The engine's own dispatcher finds no model: the rows stay, with one warning per session.
  auto deferred = engine_bootstrap(options);
  VANTRO_ASSERT_OK(deferred);
  ASSERT_GE(deferred->warnings.size(), 2u);
  EXPECT_TRUE(deferred->warnings.back().starts_with("会话 " + s2.session_id.to_string() +
                                                    " 有待处理 mailbox 输入，但启动恢复失败："))
      << deferred->warnings.back();
  EXPECT_EQ(must(db.mailbox_sessions()).size(), 2u);

  bool published = false;
  std::vector<bool> published_at_delivery;
  options.on_published = [&](const std::shared_ptr<Engine>& engine) { published = engine != nullptr; };
  options.deliver_mailbox = [&](const common::SessionId& session) -> std::expected<void, EngineError> {
    published_at_delivery.push_back(published);
    if (session == s1.session_id) return std::unexpected(EngineError::session_busy(session.to_string()));
    return {};
  };
  auto started = engine_bootstrap(options);
  VANTRO_ASSERT_OK(started);
  EXPECT_EQ(published_at_delivery, (std::vector<bool>{true, true}));
  EXPECT_EQ(started->warnings.back(), "会话 " + s1.session_id.to_string() +
                                          " 有待处理 mailbox 输入，但启动恢复失败：会话 " + s1.session_id.to_string() +
                                          " 已有正在运行的 turn");
}

TEST(Bootstrap, ForcedFullAuthorizationLastsUntilTheFirstReload) {
  testing::TempDir home;
  BootstrapOptions options = at(home);
  options.full_authorization = true;
  auto started = engine_bootstrap(options);
  VANTRO_ASSERT_OK(started);
  EXPECT_TRUE(started->full_authorization);
  EXPECT_TRUE(started->full_authorization_flag->load());
  VANTRO_ASSERT_OK(started->engine->config_reload());
  EXPECT_FALSE(started->full_authorization_flag->load());
}

TEST(Bootstrap, RoleNames) {
  config::AppConfig config;
  for (const char* key : {"compaction", "agent:reviewer", "agent:  coder", "agent:", "agent:general"})
    config.llm_roles[key] = config::RoleSettings{};
  EXPECT_EQ(role_names(config), (std::vector<std::string>{"coder", "general", "reviewer"}));
}

}  // namespace
}  // namespace vantro::engine
