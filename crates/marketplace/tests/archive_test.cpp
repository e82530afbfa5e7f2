// Unpacking repository archives: the top folder dropped, the path rules, the skipped kinds and the limits.
#include "vantro/marketplace/archive.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Type = TarEntry::Type;

TEST(ExtractGithubTarball, DropsTopFolderSkipsGitAndLinks) {
  testing::TempDir dir;
  const auto tarball = test::make_tarball({
      {"repo-abc/", "", Type::dir},
      {"repo-abc/README.md", "hello"},
      {"repo-abc/skills/a/SKILL.md", "skill"},
      {"repo-abc/.git/config", "secret"},
      {"repo-abc/sub/.git", "gitfile"},
      {"repo-abc/.github/workflow.yml", "ci"},
      {"repo-abc/link", "/etc/passwd", Type::symlink},
      {"repo-abc/hard", "repo-abc/README.md", Type::hardlink},
  });
  VANTRO_ASSERT_OK(extract_github_tarball(tarball, dir / "out"));
  EXPECT_EQ(test::slurp(dir / "out/README.md"), "hello");
  EXPECT_EQ(test::slurp(dir / "out/skills/a/SKILL.md"), "skill");
  EXPECT_EQ(test::slurp(dir / "out/.github/workflow.yml"), "ci");
  EXPECT_FALSE(fs::exists(dir / "out/.git"));
  EXPECT_FALSE(fs::exists(dir / "out/sub/.git"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/hard")));
}

TEST(ExtractGithubTarball, RefusesUnsafeNamesAndLimits) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    TarballLimits limits;
    std::string error;
  } cases[] = {
      {"parent", {{"top/../../escape.txt", "x"}}, {}, "unsafe relative path: ../../escape.txt"},
      {"inner parent", {{"top/a/../../../b", "x"}}, {}, "unsafe relative path: a/../../../b"},
      {"control",
       {{"top/a\x01"
         "b",
         "x"}},
       {},
       "path contains invisible control characters"},
      {"count", {{"top/a", "1"}, {"top/b", "2"}, {"top/c", "3"}}, {2, 1000}, "archive contains too many entries"},
      {"size", {{"top/a", "123456"}, {"top/b", "123456"}}, {100, 10}, "expanded archive exceeds 256 MiB"},
      // Skipped members are decoded all the same on the way to the next one.
      {"skipped size", {{"top/.git/pack", "123456"}, {"top/a", "1"}}, {100, 5}, "expanded archive exceeds 256 MiB"},
      {"not gzip", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string bytes = c.entries.empty() ? std::string("not an archive") : test::make_tarball(c.entries);
    auto r = extract_github_tarball(bytes, dir / "out", c.limits);
    ASSERT_FALSE(r);
    if (c.error.empty()) EXPECT_TRUE(r.error().display().starts_with("invalid tar entry: ")) << r.error().display();
    else EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  }
}

// A hostile publisher's members: each either fails the unpack or lands as a plain file inside the destination.
TEST(ExtractGithubTarball, HostileMembersStayInside) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;          // empty: unpacks
    std::string file, content;  // what the destination then holds
  } cases[] = {
      {"symlink then a file through it",
       {{"top/l", "../../outside", Type::symlink}, {"top/l/x", "through"}},
       "",
       "l/x",
       "through"},
      {"hard link then a file over it", {{"top/h", "/etc/passwd", Type::hardlink}, {"top/h", "mine"}}, "", "h", "mine"},
      {"duplicate members", {{"top/a", "1"}, {"top/a", "2"}}, "", "a", "2"},
      {"absolute name", {{"/top/abs", "x"}}, "", "top/abs", "x"},
      {"backslash parents", {{"top/a\\..\\..\\x", "x"}}, "unsafe relative path: a\\..\\..\\x", "", ""},
      {"bare parent", {{"top/..", "x"}}, "unsafe relative path: ..", "", ""},
      {"dot then parent", {{"top/./../x", "x"}}, "unsafe relative path: ./../x", "", ""},
      {"folder then file of one name",
       {{"top/d/", "", Type::dir}, {"top/d", "x"}},
       "archive member d is a file where a folder was unpacked",
       "",
       ""},
      {"file then a file below it",
       {{"top/f", "x"}, {"top/f/g/h", "y"}},
       "archive member f/g/h needs a folder where the file f was unpacked",
       "",
       ""},
      {"file then folder of one name",
       {{"top/f", "x"}, {"top/f/", "", Type::dir}},
       "archive member f needs a folder where the file f was unpacked",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto r = extract_github_tarball(test::make_tarball(c.entries), dir / "x/y/out");
    EXPECT_FALSE(fs::exists(dir / "x/outside")) << "escaped";
    EXPECT_FALSE(fs::exists(dir / "x/y/x"));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is_message()) << r.error().display();
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    VANTRO_ASSERT_OK(r);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "x/y/out" / c.file)));
    EXPECT_EQ(test::slurp(dir / "x/y/out" / c.file), c.content);
    for (const auto& entry : fs::recursive_directory_iterator(dir / "x/y/out"))
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
}

}  // namespace
}  // namespace vantro::marketplace
