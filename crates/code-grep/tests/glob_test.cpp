// Glob translation: the path dialect of the glob tool and the gitignore dialect of ignore files.
#include <gtest/gtest.h>

#include "vantro/code_grep/glob.hpp"

namespace vantro::code_grep {
namespace {

struct MatchCase {
  std::string_view glob;
  std::string_view path;
  bool expected;
};

TEST(Glob, PathDialectMatchesWholeRelativePaths) {
  const MatchCase cases[] = {
      {"*.rs", "a.rs", true},
      {"*.rs", "src/b.rs", false},
      {"**/*.rs", "a.rs", true},
      {"**/*.rs", "src/x/b.rs", true},
      {"src/**/*.{js,ts}", "src/a.js", true},
      {"src/**/*.{js,ts}", "src/x/y/b.ts", true},
      {"src/**/*.{js,ts}", "src/c.json", false},
      {"src/**", "src/x/y", true},
      {"**", "anything/at/all", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[^a]", "/", false},
      {"src\\*.rs", "src/a.rs", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"{a,b}/c", "b/c", true},
      {"x,y", "x,y", true},
      {"(a|b).txt", "(a|b).txt", true},
      {"(a|b).txt", "a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " ~ " + std::string(c.path));
    auto m = GlobMatcher::compile(c.glob, GlobDialect::path, true);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->matches(c.path), c.expected);
  }
}

// Globs of everything and of a plain ending skip the automaton; the table holds their edges and the near
// forms that must still go to it (a folded ending: RE2 folds k with the Kelvin sign).
TEST(Glob, PlainShapesMatchAsTheirExpressions) {
  struct Case {
    std::string_view glob;
    bool sensitive;
    std::string_view path;
    bool expected;
  };
  const Case cases[] = {
      {"**/*", true, "a", true},          {"**/*", true, "a/\xff.c", true},
      {"**/*.c", true, "\xff.c", true},   {"**/*", false, ".hidden/x/y.z", true},
      {"**/**", true, "a/b", true},       {"**/**/*", true, "a/b/c", true},
      {"**/*.h", true, "b.h", true},      {"**/*.h", true, "a/b/.h", true},
      {"**/*.h", true, "a/b.hpp", false}, {"**/*.h", true, "a.h/b", false},
      {"**/*.H", true, "a/b.h", false},   {"*.h", true, ".h", true},
      {"*.h", true, "a/b.h", false},      {"**/*.c", false, "A/B.C", true},
      {"*.k", false, "x.\u212A", true},   {"**/*.{c,h}", true, "a/b.h", true},
      {"**/a*", true, "x/ab", true},      {"**/a*", true, "x/ba", false},
      {"*", true, "a/b", false},
  };
  for (const auto& c : cases) {
    for (auto dialect : {GlobDialect::path, GlobDialect::gitignore}) {
      SCOPED_TRACE(std::string(c.glob) + " ~ " + std::string(c.path));
      auto m = GlobMatcher::compile(c.glob, dialect, c.sensitive);
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->matches(c.path), c.expected);
    }
  }
}

TEST(Glob, PathDialectFaultsNameThePatternAndTheFault) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a**b", "invalid use of **; must be one path component"},
      {"src/**x", "invalid use of **; must be one path component"},
      {"[ab", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
  };
  for (const auto& [glob, fault] : cases) {
    auto m = GlobMatcher::compile(glob, GlobDialect::path, true);
    ASSERT_FALSE(m) << glob;
    EXPECT_EQ(m.error(), "error parsing glob '" + std::string(glob) + "': " + std::string(fault));
  }
}

TEST(Glob, CaseFoldingAndGitignoreEscapes) {
  auto folded = GlobMatcher::compile("readme*", GlobDialect::path, false);
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_TRUE(folded->matches("README.md"));
  auto exact = GlobMatcher::compile("README*", GlobDialect::path, true);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_FALSE(exact->matches("readme.md"));

  auto escaped = GlobMatcher::compile("\\*.txt", GlobDialect::gitignore, true);
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_TRUE(escaped->matches("*.txt"));
  EXPECT_FALSE(escaped->matches("a.txt"));
  // In gitignore lines a "**" inside a component is a plain star.
  auto loose = GlobMatcher::compile("a**b", GlobDialect::gitignore, true);
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_TRUE(loose->matches("axyb"));
}

TEST(Glob, HostilePatternsCompileToLinearMatchers) {
  // A backtracking matcher takes exponential time on this; the compiled automaton answers at once.
  std::string glob;
  for (int i = 0; i < 40; ++i) glob += "*a";
  auto m = GlobMatcher::compile(glob + "b", GlobDialect::path, true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace vantro::code_grep
