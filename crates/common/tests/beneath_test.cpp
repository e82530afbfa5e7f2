#include "vantro/common/beneath.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

TEST(OpenBeneath, ComponentsDropEmptyAndDotOnly) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(path_components(""), Parts{});
  EXPECT_EQ(path_components("a//./b/"), (Parts{"a", "b"}));
  EXPECT_EQ(path_components("./../a"), (Parts{"..", "a"}));
}

TEST(OpenBeneath, WalksAndCreatesRealFoldersOnly) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "ws/real");
  fs::create_directories(tmp.path() / "outside");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "ws/link");
  fs::create_directory_symlink("real", tmp.path() / "ws/near");
  tmp.write("ws/file", "x");
  UniqueFd root(::open((tmp.path() / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());

  EXPECT_TRUE(open_beneath(root.get(), "real"));
  EXPECT_TRUE(open_beneath(root.get(), ""));
  auto made = open_beneath(root.get(), "new/deeper", {.create = true});
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "ws/new/deeper"));

  struct Case {
    std::string_view rel;
    bool create;
    std::string walked;
    int err;
  };
  const Case cases[] = {
      {"link/sub", true, "link", ELOOP},  // never created through the link either
      {"near", false, "near", ELOOP},     // a link that stays inside is still a link
      {"file/sub", true, "file", ENOTDIR},     {"real/../real", false, "real/..", EINVAL},
      {"missing/x", false, "missing", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = open_beneath(root.get(), c.rel, {.create = c.create});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().walked, c.walked);
    EXPECT_EQ(r.error().code.value(), c.err);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}

// Readers follow the links a tree holds inside itself, and nothing that leads out of it.
TEST(OpenBeneath, FollowingStaysInsideTheHeldFolder) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "ws/real");
  tmp.write("ws/real/f", "x");
  tmp.write("outside/f", "x");
  fs::create_directory_symlink("real", tmp.path() / "ws/near");
  fs::create_directory_symlink("../outside", tmp.path() / "ws/up");
  fs::create_directory_symlink(tmp.path() / "ws/real", tmp.path() / "ws/absolute");
  UniqueFd root(::open((tmp.path() / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  struct Case {
    std::string_view rel;
    bool follow;
    int err;  // 0: opened
  };
  const Case cases[] = {
      {"real/f", true, 0},
      {"near/f", true, 0},
      {"near/../real/f", true, 0},
      {"", true, 0},
      {"near/f", false, ELOOP},
      {"up/f", true, EXDEV},
      {"../outside/f", true, EXDEV},
      {"absolute/f", true, EXDEV},
      {"/etc/hostname", true, EXDEV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = open_beneath_following(root.get(), c.rel, O_RDONLY, c.follow);
    EXPECT_EQ(r ? 0 : r.error().value(), c.err);
  }
  auto opened = open_beneath_following(root.get(), "near/f", O_RDONLY);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened_path(opened->get()), (fs::canonical(tmp.path()) / "ws/real/f").string());
}

// A path reaches the folders through links outside them, and stops there: what is left is the caller's
// to open beneath the folder.
TEST(OpenBeneath, WalkToFoldersStopsWhereAPathEntersOne) {
  testing::TempDir tmp;
  const fs::path real = fs::canonical(tmp.path());
  fs::create_directories(real / "ws/sub");
  fs::create_directories(real / "elsewhere");
  fs::create_directory_symlink(real / "ws", real / "alias");
  fs::create_directory_symlink("alias", real / "hop");
  fs::create_directory_symlink("loop2", real / "loop1");
  fs::create_directory_symlink("loop1", real / "loop2");
  const std::vector<std::string> roots{(real / "ws").string()};
  const std::string proc_root = "/proc/self/root" + real.string();
  struct Case {
    std::string path;
    std::optional<std::string> root;
    std::string rest;
  };
  const Case cases[] = {
      {(real / "alias/sub/f").string(), roots[0], "sub/f"},
      {(real / "hop/sub/../f").string(), roots[0], "sub/../f"},
      {proc_root + "/ws/sub", roots[0], "sub"},
      {(real / "alias/../elsewhere").string(), roots[0], "../elsewhere"},
      {(real / "elsewhere/../elsewhere/x").string(), std::nullopt, (real / "elsewhere/x").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto walked = walk_to_folders(roots, c.path);
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(walked->root, c.root);
    EXPECT_EQ(walked->rest, c.rest);
  }
  auto looped = walk_to_folders(roots, (real / "loop1/x").string());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().value(), ELOOP);
}

}  // namespace
}  // namespace vantro::common
