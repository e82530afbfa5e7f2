// desktop.yaml: lenient and strict reads, saves that keep the daemon section, and a broken file that is
// never rewritten.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "vantro/common/atomic_file.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

std::string read(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  return text && *text ? **text : std::string("<none>");
}

class DesktopPrefsTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) { return home.write("config/desktop.yaml", text); }
  testing::TempDir home;
  std::filesystem::path path = home / "config" / "desktop.yaml";
};

TEST_F(DesktopPrefsTest, ReadsPreferencesLenientlyAndTheDaemonSectionStrictly) {
  struct Case {
    std::string text;
    DesktopPrefs prefs;
    std::string daemon;  // "" none, "!" error starting with the text after it, else the url
  };
  const std::vector<Case> cases{
      {"", {}, ""},
      {"theme: dark\n", {"dark", "", false}, ""},
      {"theme: dark\nextra: 1\nonboardingCompleted: true\n", {"dark", "", true}, ""},
      {"locale: 5\n", {}, "!" + path.string() + " 无效："},
      {"theme: a\ntheme: b\n", {}, "!" + path.string() + " 无效："},
      {"theme: null\n", {}, "!" + path.string() + " 无效："},
      {"daemon:\n", {}, ""},
      {"daemon: null\nlocale: en-US\n", {"light", "en-US", false}, ""},
      // A second daemon key is a duplicate like any other: the file is invalid, not its last section.
      {"daemon: null\ndaemon:\n  url: u\n", {}, "!" + path.string() + " 无效："},
      {"- theme\n", {}, "!" + path.string() + " 无效："},
      {"daemon:\n  url: https://d.example\n", {}, "https://d.example"},
      {"daemon:\n  url: https://d.example\n  colour: red\n", {}, "!desktop.yaml 的 daemon 配置无效："},
      {"daemon:\n  device_name: x\n", {}, "!desktop.yaml 的 daemon 配置无效："},
      {"daemon:\n  url: u\n  certificate_sha256: abc\n", {}, "!desktop.yaml 的 daemon 配置无效："},
      {"daemon:\n  url: u\n  token: t\n",
       {},
       "!desktop.yaml 的 daemon 配置无效：unknown field `token`, expected one of `url`, `credential`, "
       "`pairing_secret`, "
       "`certificate_sha256`, `device_name`"},
      // Keys are matched exactly: another letter case is another key, and the preference keeps its default.
      {"OnboardingCompleted: true\nonboardingcompleted: true\nTheme: dark\nlocale: de\n", {"light", "de", false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    EXPECT_EQ(load_prefs(path), c.prefs);
    auto daemon = load_daemon_prefs(path);
    if (c.daemon.empty()) {
      ASSERT_TRUE(daemon) << daemon.error();
      EXPECT_FALSE(*daemon);
    } else if (c.daemon[0] == '!') {
      ASSERT_FALSE(daemon);
      EXPECT_EQ(daemon.error().rfind(c.daemon.substr(1), 0), 0u) << daemon.error();
    } else {
      ASSERT_TRUE(daemon && *daemon) << (daemon ? "none" : daemon.error());
      EXPECT_EQ((*daemon)->url, c.daemon);
      EXPECT_EQ((*daemon)->device_name, "vantro desktop");
    }
  }
}

TEST_F(DesktopPrefsTest, ASaveKeepsTheDaemonSectionEvenWhenItIsInvalid) {
  write("theme: dark\nextra: 1\ndaemon:\n  url: https://d.example\n  colour: red\n");
  ASSERT_TRUE(save_prefs(path, DesktopPrefs{"system", "", true}));
  EXPECT_EQ(load_prefs(path), (DesktopPrefs{"system", "", true}));
  EXPECT_EQ(read(path).find("extra"), std::string::npos);
  auto daemon = load_daemon_prefs(path);
  ASSERT_FALSE(daemon);
  EXPECT_NE(daemon.error().find("colour"), std::string::npos) << daemon.error();
  // The section is still there, word for word, for the user to mend.
  write(read(path));
  ASSERT_TRUE(save_prefs(path, DesktopPrefs{}));
  EXPECT_NE(read(path).find("https://d.example"), std::string::npos);
}

// The bytes a save writes: stored files hold exactly these, so the writer may not drift from them.
TEST_F(DesktopPrefsTest, ASaveWritesTheBytesStoredFilesHold) {
  struct Case {
    std::string before;  // "<none>": no file
    DesktopPrefs prefs;
    std::string after;
  };
  const std::vector<Case> cases{
      {"<none>", {}, "{\n  \"theme\": \"light\",\n  \"locale\": \"\",\n  \"onboardingCompleted\": false\n}\n"},
      {"daemon: ~\nextra: [1]\n",
       {"dark", "zh-CN", true},
       "{\n  \"theme\": \"dark\",\n  \"locale\": \"zh-CN\",\n  \"onboardingCompleted\": true\n}\n"},
      {"theme: x\ndaemon:\n  url: https://d.example\n  colour: 红\n  certificate_sha256: [ab, cd]\n"
       "  nested: {b: 1, a: [true, null]}\nlater: 2\n",
       {"system", "a\"b", false},
       "{\n  \"theme\": \"system\",\n  \"locale\": \"a\\\"b\",\n  \"onboardingCompleted\": false,\n"
       "  \"daemon\": {\"url\":\"https://d.example\",\"colour\":\"红\",\"certificate_sha256\":[\"ab\",\"cd\"],"
       "\"nested\":{\"b\":1,\"a\":[true,null]}}\n}\n"},
      {"daemon: plain text\n",
       {},
       "{\n  \"theme\": \"light\",\n  \"locale\": \"\",\n  \"onboardingCompleted\": false,\n"
       "  \"daemon\": \"plain text\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::filesystem::remove(path);
    if (c.before != "<none>") write(c.before);
    ASSERT_TRUE(save_prefs(path, c.prefs));
    EXPECT_EQ(read(path), c.after);
    EXPECT_EQ(load_prefs(path), c.prefs);
    // What was written reads back to the same file.
    ASSERT_TRUE(save_prefs(path, c.prefs));
    EXPECT_EQ(read(path), c.after);
  }
}

TEST_F(DesktopPrefsTest, ABrokenOrUnreadableFileIsNeverRewritten) {
  const std::string broken = "theme: a\ntheme: b\ndaemon:\n  url: https://keep.example\n";
  write(broken);
  auto saved = save_prefs(path, DesktopPrefs{"dark", "en-US", true});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("无效"), std::string::npos);
  EXPECT_EQ(read(path), broken);

  if (::geteuid() != 0) {
    ::chmod(path.c_str(), 0);
    EXPECT_FALSE(save_prefs(path, DesktopPrefs{}));
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(read(path), broken);
  }
}

TEST_F(DesktopPrefsTest, ASaveCreatesTheFolderAndLeavesNoTemporaryFileBehind) {
  ASSERT_TRUE(save_prefs(path, DesktopPrefs{"light", "", false}));
  EXPECT_EQ(load_prefs(path), DesktopPrefs{});
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_NE(read(path).find(R"("locale": "")"), std::string::npos) << read(path);
}

// The daemon section survives every save, so a read that lacks it saw a torn or lost file.
std::string daemon_url(const std::filesystem::path& path) {
  auto daemon = load_daemon_prefs(path);
  if (!daemon) return daemon.error();
  return *daemon ? (*daemon)->url : std::string("<no daemon section>");
}

TEST_F(DesktopPrefsTest, SavesInSeveralProcessesAtOnceLeaveOneWholeFile) {
  write("daemon:\n  url: https://keep.example\n");
  constexpr int kWriters = 3;
  const auto results = testing::run_in_processes(kWriters + 1, [&](int i) -> std::string {
    for (int k = 0; k < 100; ++k) {
      if (i == kWriters) {
        if (auto url = daemon_url(path); url != "https://keep.example") return url;
      } else if (auto saved = save_prefs(path, {"t" + std::to_string(i), std::to_string(k), k % 2 == 0}); !saved) {
        return saved.error();
      }
    }
    return "ok";
  });
  for (const auto& result : results) EXPECT_EQ(result, "ok");
  EXPECT_EQ(daemon_url(path), "https://keep.example");
}

TEST_F(DesktopPrefsTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  write("daemon:\n  url: https://keep.example\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    for (int k = 0;; ++k) {
      (void)save_prefs(path, {"dark", std::to_string(k), true});
      if (k == 0) (void)::write(ready[1], "x", 1);
    }
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(daemon_url(path), "https://keep.example");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(daemon_url(path), "https://keep.example");
  EXPECT_EQ(load_prefs(path).theme, "dark");
  ASSERT_TRUE(save_prefs(path, DesktopPrefs{}));
  EXPECT_EQ(load_prefs(path), DesktopPrefs{});
}

// A desktop.yaml linked from elsewhere (a folder of the user's settings) stays linked: the save reaches the
// file it points to.
TEST_F(DesktopPrefsTest, ASaveThroughALinkWritesTheLinkedFile) {
  const auto kept = home.write("dotfiles/desktop.yaml", "theme: dark\ndaemon:\n  url: https://keep.example\n");
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(kept, path);
  ASSERT_TRUE(save_prefs(path, DesktopPrefs{"system", "fr", true}));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(load_prefs(kept), (DesktopPrefs{"system", "fr", true}));
  EXPECT_EQ(daemon_url(kept), "https://keep.example");
}

}  // namespace
}  // namespace vantro::desktop
