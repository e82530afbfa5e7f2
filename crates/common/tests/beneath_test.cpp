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

}  // namespace
}  // namespace vantro::common
