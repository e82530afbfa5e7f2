// Turns on a state database whose file system fills up: a small tmpfs (root only; skipped elsewhere) that the
// test fills to the last byte at a chosen step and empties again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <vantro/testing/chat_server.hpp>
#include <vantro/testing/log_capture.hpp>
#include <vantro/testing/state_fixture.hpp>
#include "fake_credentials.hpp"
#include "fake_provider.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/loop_wiring.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/llm/transport.hpp"
#include "vantro/permissions/interactions.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/store/open.hpp"

namespace vantro::engine {
namespace {

namespace fs = std::filesystem;
namespace mp = transcript::message_part;
namespace sse = vantro::testing::chat_sse;
using vantro::testing::must;

// A file system of a few MiB mounted for the test.
class SmallVolume {
 public:
  explicit SmallVolume(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return at_; }

  // Writes a filler file until the file system takes no more.
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
  void empty() const { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Polls for what a background delivery does; the limit only keeps a fault from hanging the run.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

class FullDiskTest : public ::testing::Test {
 protected:
  FullDiskTest() {
    if (!volume.mounted()) return;
    db.emplace(state::test_support::open_db(volume.path(), std::make_shared<common::SystemClock>()));
    objects.emplace(must(objects::FsObjectStore::create(volume.path() / "objects")));
    fs::create_directories(home.path() / "ws");
    auto ws = must(db->workspace_open_path(home.path() / "ws", std::nullopt, std::nullopt));
    session_id =
        must(db->with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws.workspace.workspace_id});
        })).session_id;
    test_support::use_fake_provider(*snapshot, chat.base_url());
  }

  std::unique_ptr<Dispatcher> dispatcher(DispatcherOptions options = {}) {
    auto services = std::make_shared<agent::RunServices>(*db);
    services->objects = std::shared_ptr<const objects::ObjectStore>(&*objects, [](const objects::ObjectStore*) {});
    services->interactions = std::make_shared<LoopInteractions>(interactions);
    auto router = std::make_shared<Router>(
        [this] { return snapshot; },
        std::make_shared<test_support::FakeCredentials>(std::map<std::string, std::string>{{"keyring:fake", "key"}}),
        llm::make_curl_transport());
    options.attachments_dir = home.path() / "attachments";
    return std::make_unique<Dispatcher>(services, hub, router, std::make_shared<const SessionLock>(*db, "test"),
                                        workspace_directory(*db), interactions, std::move(options));
  }
  api::Submission message(std::string request, std::string text) const {
    return api::Submission{
        "client", session_id.to_string(), std::move(request), {mp::Text{std::move(text)}}, api::Delivery::queue};
  }
  // Fills the volume with the write-ahead log emptied first, so that the next write needs room it has not got.
  void fill_up() {
    VANTRO_ASSERT_OK(db->with([](auto& conn, auto&) { return conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); }));
    volume.fill();
  }
  std::int64_t count(const std::string& query) {
    return must(db->with([&](auto& conn, auto&) -> store::sqlite::Result<std::int64_t> {
      auto stmt = conn.prepare(query);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto stepped = stmt->step(); !stepped) return std::unexpected(stepped.error());
      return stmt->int64(0);
    }));
  }

  vantro::testing::TempDir home;
  SmallVolume volume{home.path() / "small"};
  std::optional<state::StateDb> db;
  std::optional<objects::FsObjectStore> objects;
  common::SessionId session_id{};
  vantro::testing::ScriptedChatServer chat;
  std::shared_ptr<ConfigSnapshot> snapshot = std::make_shared<ConfigSnapshot>();
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<permissions::InteractionRegistry> interactions =
      std::make_shared<permissions::InteractionRegistry>([](const permissions::InteractionNotice&) {});
};

// The disk fills while the turn is prepared: neither its input nor the release of its lock can be written.
// Once there is room again the message that waited runs by itself, with nothing else submitted.
TEST_F(FullDiskTest, ATurnThatFailsOnAFullDiskRunsItsMessageOnceThereIsRoomAgain) {
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  vantro::testing::LogCapture logs;
  bool filled = false;
  auto d = dispatcher(DispatcherOptions{.prepare = [&](const TurnSetup&) {
    if (!std::exchange(filled, true)) fill_up();
    return TurnExtras{};
  }});
  auto first = d->submit(message("r1", "written before the disk filled"));
  ASSERT_TRUE(first) << first.error().message.fallback;
  const auto& started = std::get<api::submit_ack::Accepted>(*first).started_turn_id;
  ASSERT_TRUE(started);
  const auto failed_turn = must(common::TurnId::from_str(*started));
  ASSERT_TRUE(wait_until(
      [&] { return must(d->turn_state(failed_turn)).status == agent::TurnStatus{agent::turn_status::Failed{}}; }));
  EXPECT_FALSE(logs.containing("释放会话锁失败").empty()) << "the disk did not fill where it should";
  // The user reads what happened, and where.
  const std::string db_path = (volume.path() / "state.db").string();
  bool told = false;
  for (const auto& e : hub->subscribe_session_since(session_id.to_string(), 0).replay) {
    if (const auto* error = std::get_if<agent::payload::Error>(&e.event->event.payload)) {
      EXPECT_EQ(error->error.code, "disk_full");
      EXPECT_EQ(error->error.message.fallback, "the disk is full: " + db_path);
      told = true;
    }
    if (const auto* end = std::get_if<agent::payload::TurnEnd>(&e.event->event.payload)) {
      EXPECT_EQ(end->reason.value_or(""), "the disk is full: " + db_path);
    }
  }
  EXPECT_TRUE(told);

  chat.push(sse::answer("ran at last"));
  volume.empty();
  ASSERT_TRUE(wait_until([&] { return chat.bodies().size() == 1; })) << "the waiting message never ran";
  d->wait_idle();
  EXPECT_NE(chat.bodies()[0].find("written before the disk filled"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_locks"), 0);
}

// The message is stored, and then the lock's first write finds the disk full (here a trigger on the lock
// table writes more than the volume holds, as if the message had taken the last free pages): the submission
// says why no reply starts, and once there is room the message runs with nothing else submitted.
TEST_F(FullDiskTest, AMessageAcceptedAsTheDiskFillsRunsOnceThereIsRoomAgain) {
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  VANTRO_ASSERT_OK(db->with([](auto& conn, auto&) {
    return conn.execute_batch(
        "CREATE TABLE ballast(b BLOB);"
        "CREATE TRIGGER no_room BEFORE INSERT ON session_locks BEGIN"
        " INSERT INTO ballast VALUES (zeroblob(64 * 1024 * 1024)); END;");
  }));
  auto d = dispatcher();
  auto accepted = d->submit(message("r1", "stored before the disk filled"));
  ASSERT_TRUE(accepted) << accepted.error().message.fallback;
  const auto& ack = std::get<api::submit_ack::Accepted>(*accepted);
  ASSERT_FALSE(ack.started_turn_id);
  ASSERT_TRUE(ack.notice);
  EXPECT_TRUE(ack.notice->starts_with("这条消息已排队，但暂时无法开始回复：the disk is full")) << *ack.notice;

  chat.push(sse::answer("ran at last"));
  VANTRO_ASSERT_OK(db->with([](auto& conn, auto&) { return conn.execute_batch("DROP TRIGGER no_room;"); }));
  ASSERT_TRUE(wait_until([&] { return chat.bodies().size() == 1; })) << "the waiting message never ran";
  d->wait_idle();
  EXPECT_NE(chat.bodies()[0].find("stored before the disk filled"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
}

// A submission that cannot be stored says so, with the file, instead of an internal error with an incident id.
TEST_F(FullDiskTest, ASubmissionOnAFullDiskSaysTheDiskIsFull) {
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  auto d = dispatcher();
  fill_up();
  auto refused = d->submit(message("r1", "no room for me"));
  volume.empty();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "disk_full");
  EXPECT_EQ(refused.error().category, transcript::ErrorCategory::Unavailable);
  EXPECT_EQ(refused.error().message.fallback, "the disk is full: " + (volume.path() / "state.db").string());
  EXPECT_FALSE(refused.error().incident_id);
}

// An engine started on a full disk says so, for a new home and for one whose database exists.
TEST_F(FullDiskTest, AStartOnAFullDiskSaysTheDiskIsFull) {
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  for (const char* home_name : {"fresh", "existing"}) {
    const fs::path data = volume.path() / home_name;
    fs::create_directories(data);
    fs::create_directories(home.path() / home_name / "config");
    if (std::string(home_name) == "existing") {
      {
        auto made = store::open_state_db(data / "state.db");
        ASSERT_TRUE(made) << made.error().message();
        ASSERT_TRUE(made->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
      }
      // Folded back and gone, as an older program left them, so that the start has to make them again.
      fs::remove(data / "state.db-wal");
      fs::remove(data / "state.db-shm");
    }
    fill_up();
    BootstrapOptions options;
    options.dirs = config::AppDirs{home.path() / home_name / "config", data, home.path() / home_name / "state",
                                   home.path() / home_name / "cache"};
    options.object_gc = false;
    options.widgets = false;
    auto started = engine_bootstrap(options);
    volume.empty();
    ASSERT_FALSE(started) << home_name;
    EXPECT_NE(started.error().message().find("the disk is full"), std::string::npos)
        << home_name << ": " << started.error().message();
  }
}

// A process that does nothing until it is killed, to hold a session's lock as another engine would.
class IdleProcess {
 public:
  IdleProcess() : pid_(::fork()) {
    if (pid_ == 0)
      for (;;) ::pause();
  }
  ~IdleProcess() { kill(); }
  IdleProcess(const IdleProcess&) = delete;
  IdleProcess& operator=(const IdleProcess&) = delete;
  pid_t pid() const { return pid_; }
  // Its start time in clock ticks since boot, the 22nd field of its stat line.
  std::int64_t start_ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;
    return std::stoll(field);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// The other engine holding the session dies while this disk is full: the take-over cannot be written. Once
// there is room again the waiting message runs, without another submission, and the failure was told once.
TEST_F(FullDiskTest, AMessageWaitingBehindADeadHolderRunsOnceTheDiskHasRoomAgain) {
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs mount here";
  vantro::testing::LogCapture logs;
  IdleProcess other;
  ASSERT_GT(other.pid(), 0);
  VANTRO_ASSERT_OK(db->session_lock_acquire(session_id, common::TurnId::generate(), std::string("other")));
  VANTRO_ASSERT_OK(db->with([&](auto& conn, auto&) {
    return conn.execute_batch("UPDATE session_locks SET pid = " + std::to_string(other.pid()) +
                              ", holder_start_ticks = " + std::to_string(other.start_ticks()));
  }));
  auto d = dispatcher(DispatcherOptions{.busy_watch = std::chrono::milliseconds(10)});
  auto waiting = d->submit(message("r1", "behind the other engine"));
  ASSERT_TRUE(waiting) << waiting.error().message.fallback;
  ASSERT_FALSE(std::get<api::submit_ack::Accepted>(*waiting).started_turn_id);

  fill_up();
  other.kill();
  const std::string failed = "could not start a turn: the disk is full";
  ASSERT_TRUE(wait_until([&] { return !logs.containing(failed).empty(); })) << "the take-over did not fail";
  volume.empty();
  chat.push(sse::answer("ran at last"));
  ASSERT_TRUE(wait_until([&] { return chat.bodies().size() == 1; })) << "the waiting message never ran";
  d->wait_idle();
  EXPECT_NE(chat.bodies()[0].find("behind the other engine"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox"), 0);
  EXPECT_EQ(logs.containing(failed).size(), 1u);
}

}  // namespace
}  // namespace vantro::engine
