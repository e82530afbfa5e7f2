// The checks of user texts: the field validator, repository references, identifiers and folder paths.
#include "vantro/marketplace/validation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vantro/testing/temp_dir.hpp"

namespace vantro::marketplace {
namespace {

// The cleaned text, or "error: <text>".
template <class T>
std::string outcome(const std::expected<T, MarketplaceError>& r) {
  if (!r) return "error: " + r.error().display();
  if constexpr (std::is_same_v<T, std::string>) return *r;
  return "ok";
}

TEST(ValidateTextField, TrimsBomsAndRefusesLengthThenControls) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"  abc  ", 10, "abc"},
      {bom + bom + "abc", 10, "abc"},
      {bom + " abc", 10, " abc"},  // white space after the mark is not trimmed again
      {" \t \u3000", 10, ""},
      {"\tabc\t", 10, "abc"},
      {"a b", 10, "a b"},
      {"a\tb", 10, "error: MCP URL contains invisible control characters"},
      {"a\u200Bb", 10, "error: MCP URL contains invisible control characters"},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "error: MCP URL is too long"},
      {"abcd\t", 4, "abcd"},
      {"ab\tcd", 4, "error: MCP URL is too long"},  // length is judged first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(validate_text_field(c.text, "MCP URL", c.limit)), c.expected);
  }
}

std::string render(const std::expected<GithubSource, MarketplaceError>& r) {
  if (!r) return "error: " + r.error().display();
  return r->owner + "|" + r->repository + "|" + r->git_ref.value_or("-") + "|" + r->subpath.value_or("-");
}

TEST(ParseGithubSource, AcceptedFormsAndFailures) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"owner/repo", "owner|repo|-|-"},
      {"owner/repo.git", "owner|repo|-|-"},
      {"owner/repo.git.git", "owner|repo|-|-"},
      {"owner/repo@stable#docs/skills", "owner|repo|stable|docs/skills"},
      {"owner/repo#x@y", "owner|repo|-|x@y"},
      {"owner/repo/a/b", "owner|repo|-|a/b"},
      {"owner/repo/x#c/d", "owner|repo|-|c/d"},
      {"owner/repo@", "owner|repo|-|-"},
      {"owner/repo@main%00", "owner|repo|main%00|-"},
      {"owner/repo@feature/x y", "owner|repo|feature/x y|-"},
      {"https://github.com/owner/repo.git/", "owner|repo|-|-"},
      {"https://github.com/owner//repo", "owner|repo|-|-"},
      {"http://github.com/owner/repo", "owner|repo|-|-"},
      {"https://github.com/owner/repo/issues/5", "owner|repo|-|-"},
      {"https://github.com/owner/repo/tree/main", "owner|repo|main|-"},
      {"https://github.com/owner/repo/blob/v1/skills/a", "owner|repo|v1|skills/a"},
      {"git@github.com:owner/repo.git", "owner|repo|-|-"},
      {"owner//repo", "error: invalid GitHub repository"},
      {"owner/..", "error: invalid GitHub repository"},
      {"owner/...git", "error: invalid GitHub repository"},
      {"https://github.com/owner/./tree/main", "error: invalid GitHub repository"},
      {"../repo", "error: invalid GitHub owner"},
      {"owner/repo%2F..", "error: invalid GitHub repository"},
      {"word", "error: repository must be owner/repository"},
      {"https://github.com/", "error: GitHub URL needs owner/repository"},
      {"HTTPS://GITHUB.COM/owner/repo", "error: invalid GitHub owner"},  // read as a short form
      {"own er/repo", "error: invalid GitHub owner"},
      {"owner/repo#../x", "error: unsafe relative path: ../x"},
      {"owner/repo@ma\tin", "error: repository contains invisible control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(parse_github_source(c.text)), c.expected);
  }
}

TEST(ValidateGithubSource, RefControlCharacters) {
  GithubSource source{"o", "r", std::string("a\x7F"), std::nullopt};
  auto r = validate_github_source(source);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Git ref contains control characters");
}

TEST(ValidateIdentifier, CharactersAndLimit) {
  const std::string refused = "error: identifier may only contain letters, digits, '-', '_', '.', and '@'";
  std::string three_byte_43;
  for (int i = 0; i < 43; ++i) three_byte_43 += "\u4E00";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"team@tools", "team@tools"},
      {" my-skill_1.0 ", "my-skill_1.0"},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), "error: identifier is too long"},
      {three_byte_43, "error: identifier is too long"},
      {".hidden", refused},
      {"a b", refused},
      {"", refused},
      {"a/b", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(validate_identifier(c.text)), c.expected);
  }
}

TEST(ValidateFolderPath, CanonicalFolderOrRefusal) {
  testing::TempDir dir;
  dir.write("a/file.txt", "x");
  std::filesystem::create_symlink(dir / "a", dir / "link");
  auto folder = validate_folder_path("  " + (dir / "a").string() + "/. ");
  ASSERT_TRUE(folder) << folder.error().display();
  EXPECT_EQ(*folder, std::filesystem::canonical(dir / "a"));
  // A link to a folder resolves to the folder itself.
  auto through = validate_folder_path((dir / "link").string());
  ASSERT_TRUE(through) << through.error().display();
  EXPECT_EQ(*through, *folder);

  const std::string file = (dir / "a/file.txt").string();
  auto not_dir = validate_folder_path(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().display(), "not a directory: " + file);
  auto missing = validate_folder_path((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<MarketplaceError::Io>(missing.error().value));
}

}  // namespace
}  // namespace vantro::marketplace
