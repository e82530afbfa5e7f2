// The shared install file operations: the relative-path rule, the copy, the swap and the JSON writer.
#include "vantro/marketplace/file_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "kill_after_rename.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CheckRelativePath, PlainNamesOnly) {
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {"a/b", ""},
      {"a\\b", ""},
      {"a//b", ""},
      {"a/./b", ""},
      {"a/b/", ""},
      {"", "unsafe relative path: "},
      {"../a", "unsafe relative path: ../a"},
      {"a/../b", "unsafe relative path: a/../b"},
      {"a\\..\\b", "unsafe relative path: a\\..\\b"},
      {"./a", "unsafe relative path: ./a"},
      {"/a", "unsafe relative path: /a"},
      {"\\a", "unsafe relative path: \\a"},
      {"C:\\a", "unsafe relative path: C:\\a"},
      {"C:a", "unsafe relative path: C:a"},
      {"a/zero\u200Bwidth", "path contains invisible control characters"},
      {"a/new\nline", "path contains invisible control characters"},
      {"a/\xFF\x01", ""},  // a name that is not UTF-8 is not searched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = check_relative_path(c.path);
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
  }
}

TEST(CopyDirectory, CopiesTreeSkipsGitAndRefusesLinks) {
  testing::TempDir dir;
  dir.write("src/a.txt", "A");
  dir.write("src/sub/b.txt", "B");
  dir.write("src/.git/HEAD", "ref");
  VANTRO_ASSERT_OK(copy_directory(dir / "src", dir / "out/deep"));
  EXPECT_EQ(slurp(dir / "out/deep/a.txt"), "A");
  EXPECT_EQ(slurp(dir / "out/deep/sub/b.txt"), "B");
  EXPECT_FALSE(fs::exists(dir / "out/deep/.git"));

  for (const char* link_name : {"sub/evil", ".git"}) {
    SCOPED_TRACE(link_name);
    testing::TempDir d2;
    d2.write("src/sub/b.txt", "B");
    fs::create_symlink("/etc", d2 / "src" / link_name);
    auto r = copy_directory(d2 / "src", d2 / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "symbolic links are not allowed: " + (d2 / "src" / link_name).string());
  }
}

TEST(ReplaceDirectory, SwapsRemovesStaleBackupAndRollsBack) {
  testing::TempDir dir;
  dir.write("staged/new.txt", "new");
  VANTRO_ASSERT_OK(replace_directory(dir / "staged", dir / "target"));  // no target yet
  EXPECT_EQ(slurp(dir / "target/new.txt"), "new");

  dir.write("staged2/newer.txt", "newer");
  dir.write(backup_path_for(dir / "target").filename().string() + "/stale.txt", "stale");
  VANTRO_ASSERT_OK(replace_directory(dir / "staged2", dir / "target"));
  EXPECT_EQ(slurp(dir / "target/newer.txt"), "newer");
  EXPECT_FALSE(fs::exists(dir / "target/new.txt"));
  EXPECT_FALSE(fs::exists(backup_path_for(dir / "target")));
  EXPECT_FALSE(fs::exists(dir / "staged2"));

  // The final rename fails (the staged folder is gone): the old target comes back.
  auto failed = replace_directory(dir / "missing", dir / "target");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<MarketplaceError::Io>(failed.error().value));
  EXPECT_EQ(slurp(dir / "target/newer.txt"), "newer");
  EXPECT_NE(backup_path_for(dir / "foo.a"), backup_path_for(dir / "foo.b"));
}

TEST(ReplaceDirectory, AKillAtAnyStepLeavesAWholeBundleInPlace) {
  for (int kill_after = 1; kill_after <= 3; ++kill_after) {
    SCOPED_TRACE(kill_after);
    testing::TempDir dir;
    dir.write("target/f.txt", "old");
    dir.write("staged/f.txt", "new");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test::kill_after_renames(kill_after);
      (void)replace_directory(dir / "staged", dir / "target");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (kill_after == 1) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "the hook never fired";
    }
    const std::string left = slurp(dir / "target/f.txt");
    EXPECT_TRUE(left == "old" || left == "new") << "target holds '" << left << "'";
    if (!WIFSIGNALED(status)) {
      EXPECT_EQ(left, "new");
      EXPECT_FALSE(fs::exists(dir / "staged"));
    }
  }
}

TEST(WriteJsonValue, PrettyCreatesParentsAndKeepsOldFileOnFailure) {
  testing::TempDir dir;
  const auto doc = codec::parse_json(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(doc);
  VANTRO_ASSERT_OK(write_json_value(dir / "x/y/v.json", *doc));
  EXPECT_EQ(slurp(dir / "x/y/v.json"), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}");

  auto no_parent = write_json_value("v.json", *doc);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().display(), "path has no parent");

  // A folder that refuses new entries: the write fails and the old file stays whole.
  ::chmod((dir / "x/y").c_str(), 0500);
  auto refused = write_json_value(dir / "x/y/v.json", codec::JsonDocument("other"));
  ::chmod((dir / "x/y").c_str(), 0700);
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(slurp(dir / "x/y/v.json").substr(0, 1), "{");
  }

  VANTRO_ASSERT_OK(write_mcp_definition_file(dir / "m.json", "srv", codec::JsonDocument("def")));
  EXPECT_EQ(slurp(dir / "m.json"), "{\n  \"mcpServers\": {\n    \"srv\": \"def\"\n  }\n}");
}

TEST(CheckDiskSpace, RequiredSaturatesAndHugeSizesFail) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(required_disk_space(0, true), std::uint64_t{64} << 20);
  EXPECT_EQ(required_disk_space(10, false), 10 + (std::uint64_t{320} << 20));
  EXPECT_EQ(required_disk_space(kMax - 5, false), kMax);
  testing::TempDir dir;
  VANTRO_ASSERT_OK(check_disk_space(dir / "not/yet", 1, true));
  auto r = check_disk_space(dir.path(), kMax - 5, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("not enough disk space to install runtime: need at least " +
                                              std::to_string(kMax) + " bytes, only "));
}

}  // namespace
}  // namespace vantro::marketplace
