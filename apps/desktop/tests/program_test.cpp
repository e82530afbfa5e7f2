// The program as a user runs it (no --automation, no session bus): one instance per home, decided before the
// engine starts, and a quit by signal that shuts the engine down and leaves its stores whole.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ranges>
#include <atomic>
#include <fstream>
#include <thread>

#include "lib/instance.hpp"
#include "vantro/desktop/desktop_window.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/store/open.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "virtual_display.hpp"

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const common::ExitStatus kExitedWell{common::ExitStatus::Kind::Code, 0};
constexpr std::string_view kEngineUp = "engine 装配完成，本地模式启动";
constexpr std::string_view kHandedHere = "又一次启动转交到此实例";

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The program on `home` in a session speaking `language` (C: the program's own Chinese), its standard error kept.
class Started {
 public:
  explicit Started(const fs::path& home, std::vector<std::string> args = {}, std::string language = "C.UTF-8")
      : child_(testing::must(common::ChildProcess::spawn(options(home, std::move(args), std::move(language))))) {}

  // Until standard error holds `text` `times` times (false when the program ended first or it took too long).
  bool wait_for(std::string_view text, std::size_t times = 1, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count(errors_, text) < times) {
      if (child_.exited() || std::chrono::steady_clock::now() > end) return pump_rest(), false;
      pump_a_while();
    }
    return true;
  }
  // The program's end, its output read meanwhile (its web processes may hold the pipes a while longer).
  common::ExitStatus finish(std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!child_.exited() && std::chrono::steady_clock::now() < end) pump_a_while();
    if (!child_.exited()) ADD_FAILURE() << "the program did not end:\n" << errors_;
    pump_rest();
    return testing::must(child_.terminate(2s));
  }
  // Reads what the program wrote meanwhile, for a moment.
  void pump_a_while() {
    (void)child_.pump({.deadline = std::chrono::steady_clock::now() + 20ms, .wait_for_exit = false},
                      [this](common::Stream stream, std::string_view text) {
                        if (stream == common::Stream::Stderr) errors_.append(text);
                      });
  }
  void signal(int number) const { ::kill(child_.pid(), number); }
  pid_t pid() const { return child_.pid(); }
  bool exited() const { return child_.exited(); }
  const std::string& errors() const { return errors_; }

 private:
  static common::SpawnOptions options(const fs::path& home, std::vector<std::string> args, std::string language) {
    common::SpawnOptions options;
    options.program = VANTRO_PROGRAM;
    options.args = std::move(args);
    options.env.secret_names = {"DBUS_SESSION_BUS_ADDRESS"};
    options.env.set = {{"VANTRO_HOME", home.string()},
                       {"LC_ALL", std::move(language)},
                       {"LIBGL_ALWAYS_SOFTWARE", "1"},
                       {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                       // GTK and WebKit keep allocations for the process's life; the exit status is the point.
                       {"ASAN_OPTIONS", "detect_leaks=0"},
                       // GTK would look for the accessibility bus that an earlier program left on the shared
                       // display, and can block its start for half a minute on a dead one.
                       {"NO_AT_BRIDGE", "1"}};
    return options;
  }
  void pump_rest() {
    for (int i = 0; i < 10; ++i) pump_a_while();
  }
  common::ChildProcess child_;
  std::string errors_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether process `pid` has `file` open.
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == file) return true;
  }
  return false;
}

// The state database as the program left it: whole, its write-ahead log (which the last connection leaves
// without a checkpoint) read back with it.
void expect_closed_cleanly(const fs::path& home) {
  const fs::path db = home / "data" / "state.db";
  ASSERT_TRUE(fs::exists(db));
  auto conn = testing::must(store::open_state_db(db));
  auto check = testing::must(conn.prepare("PRAGMA integrity_check"));
  EXPECT_TRUE(testing::must(check.step()));
  EXPECT_EQ(std::string(testing::must(check.text(0))), "ok");
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display().ready()) GTEST_SKIP() << "no X server could be started (Xvfb missing?)";
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "desktop.yaml") << kPrefs;
  }
  static VirtualDisplay& display() {
    static VirtualDisplay server;
    return server;
  }
  static constexpr std::string_view kPrefs = "theme: dark\nlocale: en-US\nonboardingCompleted: true\n";
  testing::TempDir home;
};

// However it is asked to quit by signal, the program shuts its engine down and ends with status 0; a signal
// that comes while it shuts down changes nothing.
TEST_F(ProgramTest, AQuitSignalShutsTheEngineDownAndLeavesItsStoresWhole) {
  struct Case {
    const char* name;
    int first;
    std::optional<int> during_shutdown;
  };
  const std::vector<Case> cases{
      {"SIGTERM", SIGTERM, std::nullopt},
      {"SIGINT", SIGINT, std::nullopt},
      {"SIGHUP", SIGHUP, std::nullopt},
      {"SIGTERM, then SIGTERM while shutting down", SIGTERM, SIGTERM},
      {"SIGINT, then SIGHUP while shutting down", SIGINT, SIGHUP},
  };
  for (const auto& [name, first, during_shutdown] : cases) {
    SCOPED_TRACE(name);
    Started program(home.path());
    ASSERT_TRUE(program.wait_for(kEngineUp)) << program.errors();
    program.signal(first);
    if (during_shutdown) {
      ASSERT_TRUE(program.wait_for("，退出")) << program.errors();
      program.signal(*during_shutdown);
    }
    EXPECT_EQ(program.finish(), kExitedWell) << program.errors();
    expect_closed_cleanly(home.path());
    EXPECT_EQ(read_all(home / "config" / "desktop.yaml"), kPrefs);
    EXPECT_FALSE(fs::exists(home / "data" / "instance.sock"));
  }
}

// A signal while the engine is still being assembled waits for it and then shuts it down.
TEST_F(ProgramTest, AQuitSignalDuringStartUpEndsCleanly) {
  Started program(home.path());
  // The first line comes once the signals are heard, before the engine is up.
  ASSERT_TRUE(program.wait_for("窗口不用 GL 绘制")) << program.errors();
  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), kExitedWell) << program.errors();
  expect_closed_cleanly(home.path());
}

// Two starts at once on one home: one of them runs the engine, the other hands its start over and ends.
TEST_F(ProgramTest, TwoStartsAtOnceRunOneEngineAndTheSecondHandsItsStartOver) {
  Started one(home.path());
  Started two(home.path(), {"--", "some-folder"});
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!one.exited() && !two.exited() && std::chrono::steady_clock::now() < end) {
    one.pump_a_while();
    two.pump_a_while();
  }
  ASSERT_NE(one.exited(), two.exited()) << one.errors() << two.errors();
  Started& primary = one.exited() ? two : one;
  Started& second = one.exited() ? one : two;
  EXPECT_EQ(second.finish(), kExitedWell) << second.errors();
  ASSERT_TRUE(primary.wait_for(kHandedHere)) << primary.errors();
  ASSERT_TRUE(primary.wait_for(kEngineUp)) << primary.errors();
  EXPECT_EQ(count(second.errors(), kEngineUp), 0u) << second.errors();
  EXPECT_TRUE(holds_open(primary.pid(), home / "data" / "state.db"));

  // A start while the primary runs is handed over as well.
  Started third(home.path());
  EXPECT_EQ(third.finish(), kExitedWell) << third.errors();
  EXPECT_TRUE(primary.wait_for(kHandedHere, 2)) << primary.errors();
  primary.signal(SIGTERM);
  EXPECT_EQ(primary.finish(), kExitedWell) << primary.errors();
}

// A primary killed outright leaves no lock behind: the next start becomes the primary, over the socket file
// the killed one left, and later starts reach it.
TEST_F(ProgramTest, AStartAfterThePrimaryWasKilledBecomesThePrimary) {
  {
    Started killed(home.path());
    ASSERT_TRUE(killed.wait_for(kEngineUp)) << killed.errors();
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.finish(), (common::ExitStatus{common::ExitStatus::Kind::Signal, SIGKILL}));
  }
  ASSERT_TRUE(fs::exists(home / "data" / "instance.sock"));
  // A folder on the command line has no effect (GApplication itself would refuse it as a file to open).
  Started next(home.path(), {home.path().string()});
  ASSERT_TRUE(next.wait_for(kEngineUp)) << next.errors();
  Started later(home.path());
  EXPECT_EQ(later.finish(), kExitedWell) << later.errors();
  EXPECT_TRUE(next.wait_for(kHandedHere)) << next.errors();
  next.signal(SIGTERM);
  EXPECT_EQ(next.finish(), kExitedWell) << next.errors();
  expect_closed_cleanly(home.path());
}

// A home whose folders cannot be made: the window opens unavailable (there is no lock to take), and with no
// logger either, standard error says why each part failed.
TEST_F(ProgramTest, AnUnusableHomeSaysWhyOnStandardErrorAndOpensUnavailable) {
  std::ofstream(home / "file") << "";
  Started program(home / "file" / "home");
  // The first reason met: desktop.yaml cannot be read.
  ASSERT_TRUE(program.wait_for((home / "file" / "home" / "config" / "desktop.yaml").string() + " 失败："))
      << program.errors();
  EXPECT_NE(program.errors().find("单实例锁不可用，继续启动：" + (home / "file" / "home" / "data").string()),
            std::string::npos)
      << program.errors();
  EXPECT_NE(program.errors().find("日志初始化失败，继续启动："), std::string::npos) << program.errors();
  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), kExitedWell) << program.errors();
}

// The console follows the session's language as the daemon's does: in an English one the program's own
// lines, the starter notes among them, are English.
TEST_F(ProgramTest, AnEnglishSessionsConsoleIsEnglish) {
  Started program(home.path(), {}, "en_US.UTF-8");
  ASSERT_TRUE(program.wait_for("the engine is put together; starting in local mode")) << program.errors();
  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), kExitedWell) << program.errors();
  EXPECT_NE(program.errors().find("configuration note: wrote the starter configuration "), std::string::npos)
      << program.errors();
  EXPECT_NE(program.errors().find("signal 15 received; quitting"), std::string::npos) << program.errors();
  EXPECT_NE(program.errors().find("): the window draws without GL"), std::string::npos) << program.errors();
  // No line holds a CJK ideograph or full-width punctuation (their UTF-8 lead bytes): neither the program's own
  // nor the engine's (its shell, its key store without a Secret Service).
  EXPECT_NE(program.errors().find("vantro::engine: chose the default shell"), std::string::npos) << program.errors();
  const auto chinese = [](unsigned char byte) { return (byte >= 0xE3 && byte <= 0xE9) || byte == 0xEF; };
  for (const auto line : std::views::split(program.errors(), '\n')) {
    const std::string_view text(line.begin(), line.end());
    EXPECT_FALSE(std::ranges::any_of(text, chinese)) << text;
  }
}

// A quit by signal while the quit confirmation is open answers it: the window closes without a second ask.
TEST_F(ProgramTest, AQuitUnaskedAnswersAnOpenConfirmation) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkApplication* app = gtk_application_new("dev.vantro.desktop.quit-test", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
  {
    DesktopWindow window(app, nullptr, {.view_after_first_frame = true});
    window.show();
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* shown = static_cast<DesktopWindow*>(data);
          if (shown->confirm_dialog() == nullptr) return G_SOURCE_CONTINUE;
          shown->quit_without_asking();
          return G_SOURCE_REMOVE;
        },
        &window);
    gtk_window_close(window.window());
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (window.window() != nullptr && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(window.window(), nullptr);
    EXPECT_TRUE(window.quit_confirmed());
  }
  g_object_unref(app);
}

// The claim itself, in one process: the primary hears a later start's whole activation (also where the
// socket's path is longer than a socket address holds), and a primary that never listens is not mistaken
// for none.
TEST(InstanceClaim, HandsTheActivationToThePrimaryAndWaitsForNoOther) {
  testing::TempDir dir;
  for (const fs::path& folder : {dir / "data", dir / std::string(120, 'd') / "data"}) {
    SCOPED_TRACE(folder.string());
    auto first = testing::must(claim_instance(folder, {}, 1s));
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(first));
    auto& primary = std::get<PrimaryInstance>(first);
    std::optional<Activation> heard;
    primary.listen([&](Activation activation) { heard = std::move(activation); });
    std::optional<std::expected<InstanceClaim, ClaimError>> second;
    std::atomic<bool> done{false};
    std::thread later([&] {
      second = claim_instance(folder, {{"--", "a b", ""}, "/some/where"}, 20s);
      done.store(true);
      g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    later.join();
    ASSERT_TRUE(second->has_value()) << second->error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(**second));
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->args, (std::vector<std::string>{"--", "a b", ""}));
    EXPECT_EQ(heard->cwd, "/some/where");

    primary.stop_listening();
    auto refused = claim_instance(folder, {}, 200ms);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().elsewhere) << refused.error().message;
  }
}

}  // namespace
}  // namespace vantro::desktop
