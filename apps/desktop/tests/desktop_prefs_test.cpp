// desktop.yaml: lenient and strict reads, saves that keep the daemon section, and a broken file that is
// never rewritten.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "vantro/common/atomic_file.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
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

}  // namespace
}  // namespace vantro::desktop
