#include "vantro/common/paths.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vantro/testing/scoped_env.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

TEST(Paths, VerbatimPrefixHelpersArePureText) {
  struct Case {
    std::string_view input, stripped, simplified;
  };
  const Case cases[] = {
      {R"(\\?\C:\work)", R"(C:\work)", R"(C:\work)"},
      {R"(\\?\c:\Users\a)", R"(c:\Users\a)", R"(C:\Users\a)"},
      {R"(\\?\C:)", R"(C:)", R"(C:\)"},
      {R"(\\?\C:\a\\.\..\b)", R"(C:\a\\.\..\b)", R"(C:\a\.\..\b)"},
      {R"(\\?\UNC\srv\share\a)", R"(\\srv\share\a)", R"(\\?\UNC\srv\share\a)"},
      {R"(\\?\)", "", R"(\\?\)"},
      {R"(\\?\unc\srv)", R"(unc\srv)", R"(\\?\unc\srv)"},
      {R"(\\?\Volume{x}\a)", R"(Volume{x}\a)", R"(\\?\Volume{x}\a)"},
      {R"(C:\work)", R"(C:\work)", R"(C:\work)"},
      {R"(\\srv\share)", R"(\\srv\share)", R"(\\srv\share)"},
      {R"(a\b)", R"(a\b)", R"(a\b)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_verbatim_prefix(c.input), c.stripped) << c.input;
    EXPECT_EQ(simplify_verbatim_path(c.input), c.simplified) << c.input;
  }
}

class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(Paths, NormalizeResolvesTheExistingPrefixAndAppendsTheRest) {
  testing::TempDir tmp;
  const fs::path real_root = fs::canonical(tmp.path());
  fs::create_directories(real_root / "real" / "inner");
  fs::create_directory_symlink(real_root / "real", real_root / "link");

  EXPECT_EQ(normalize_path(tmp.path() / "link" / "inner"), real_root / "real" / "inner");
  // Resolution stops at the first missing name; ".." then removes it lexically.
  EXPECT_EQ(normalize_path(tmp.path() / "missing" / ".." / "link"), real_root / "link");
  EXPECT_EQ(normalize_path(tmp.path() / "link" / "new" / "." / "file.txt"), real_root / "real" / "new" / "file.txt");
  // ".." after a link climbs from where the link points, as the kernel would.
  EXPECT_EQ(normalize_path(tmp.path() / "link" / "inner" / ".." / ".."), real_root);
  EXPECT_EQ(normalize_path("/../../etc/../tmp"), fs::path("/tmp"));
  EXPECT_EQ(normalize_path(""), fs::path());

  // A relative path is taken against the working directory before anything else, so a leading
  // ".." climbs out of it instead of being dropped.
  CwdGuard cwd(real_root / "real" / "inner");
  EXPECT_EQ(normalize_path("../../link/x"), real_root / "real" / "x");
  EXPECT_EQ(normalize_path("../secret"), real_root / "real" / "secret");
  EXPECT_EQ(normalize_path("."), real_root / "real" / "inner");
}

TEST(Paths, AbsolutePathStringCanonicalisesOrRebuilds) {
  testing::TempDir tmp;
  const fs::path real_root = fs::canonical(tmp.path());
  fs::create_directories(real_root / "dir");
  fs::create_directory_symlink(real_root / "dir", real_root / "link");

  EXPECT_EQ(absolute_path_string(tmp.path() / "link" / "." / ".." / "dir"), (real_root / "dir").string());
  EXPECT_EQ(absolute_path_string("/no/such/./b/../c"), "/no/such/b/../c");
  EXPECT_EQ(absolute_path_string("no//such/./x"), "no/such/x");
  EXPECT_EQ(absolute_path_string("/no/such/caf\xe9"), "/no/such/caf\xEF\xBF\xBD");
  EXPECT_EQ(absolute_path_string(""), "");
}

TEST(Paths, PlainRelativePartsRefuseWhatCouldLeaveTheFolder) {
  using Parts = std::vector<std::string_view>;
  struct Case {
    std::string_view path;
    std::optional<Parts> parts;
  };
  const Case cases[] = {
      {"a/b", Parts{"a", "b"}},
      {"a\\b", Parts{"a", "b"}},
      {"a//./b/", Parts{"a", "b"}},
      {"a/b:c", Parts{"a", "b:c"}},
      {"..a/b..", Parts{"..a", "b.."}},
      {"", std::nullopt},
      {"/a", std::nullopt},
      {"\\srv\\a", std::nullopt},
      {"C:x", std::nullopt},
      {"c:\\x", std::nullopt},
      {"./a", std::nullopt},
      {".", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_relative_parts(c.path), c.parts) << c.path;
}

TEST(Paths, ExpandHomeTakesOnlyTheShorthand) {
  struct Case {
    std::optional<std::string> home;
    std::string_view text, expanded;
  };
  const Case cases[] = {
      {"/h/u", "~", "/h/u"},
      {"/h/u", "~/", "/h/u/"},
      {"/h/u/", "~/a/b", "/h/u/a/b"},
      {"/h/u", "~user/a", "~user/a"},
      {"/h/u", "~+/a", "~+/a"},
      {"/h/u", "a/~/b", "a/~/b"},
      {"/h/u", "", ""},
      {std::nullopt, "~/a", "~/a"},
      {"relative", "~/a", "~/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    vantro::testing::ScopedEnv env("HOME", c.home);
    EXPECT_EQ(expand_home(c.text), c.expanded);
  }
}

}  // namespace
}  // namespace vantro::common
