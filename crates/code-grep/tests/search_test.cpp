// The code search on small fixture trees: limits, context, encodings, binary data, filters and errors.
#include <gtest/gtest.h>

#include <map>

#include "vantro/code_grep/search.hpp"
#include "vantro/code_grep/walk.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::code_grep {
namespace {

SearchOutcome run(const std::filesystem::path& root, std::string_view pattern, SearchOptions options = {}) {
  auto out = search(root, pattern, options);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? std::move(*out) : SearchOutcome{};
}

std::vector<std::uint64_t> numbers(const std::vector<ContextLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const auto& l : lines) out.push_back(l.line_number);
  return out;
}

std::string numbered_lines(int n, const std::vector<int>& matching) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    bool hit = std::find(matching.begin(), matching.end(), i) != matching.end();
    text += (hit ? "match " : "line ") + std::to_string(i) + "\n";
  }
  return text;
}

TEST(Search, SetupErrorsCarryTheirDisplayTexts) {
  testing::TempDir dir;
  auto bad = search(dir.path(), "(unclosed", {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid regex: "));
  auto missing = search(dir / "nope", "x", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("walk failed: "));
  EXPECT_NE(missing.error().message().find((dir / "nope").string()), std::string::npos);
  SearchOptions glob;
  glob.include = "[oops";
  EXPECT_FALSE(search(dir.path(), "x", glob));
  auto flag = std::make_shared<std::atomic<bool>>(true);
  SearchOptions cancelled;
  cancelled.cancel = flag;
  auto stopped = search(dir.path(), "x", cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "search cancelled");
}

TEST(Search, LimitStopsTheFileAndMarksTruncation) {
  testing::TempDir dir;
  dir.write("a.txt", numbered_lines(10, {1, 3, 5, 7, 9}));
  SearchOptions options;
  options.limit = 3;
  options.context_lines = 1;
  auto out = run(dir.path(), "match", options);
  ASSERT_EQ(out.hits.size(), 3u);
  EXPECT_TRUE(out.truncated);
  EXPECT_TRUE(out.hits[2].after.empty());

  testing::TempDir exact;
  exact.write("b.txt", numbered_lines(5, {1, 2, 3}));
  options.context_lines = 0;
  EXPECT_TRUE(run(exact.path(), "match", options).truncated);
}

TEST(Search, ContextLinesAreDeliveredOnce) {
  testing::TempDir dir;
  dir.write("a.txt", numbered_lines(10, {5, 7}));
  SearchOptions options;
  options.context_lines = 2;
  auto out = run(dir.path(), "match", options);
  ASSERT_EQ(out.hits.size(), 2u);
  EXPECT_EQ(numbers(out.hits[0].before), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(numbers(out.hits[0].after), (std::vector<std::uint64_t>{6}));
  EXPECT_TRUE(out.hits[1].before.empty());
  EXPECT_EQ(numbers(out.hits[1].after), (std::vector<std::uint64_t>{8, 9}));
  EXPECT_EQ(out.hits[0].before[0].text, "line 3");
}

TEST(Search, ContextAndLineNumbersSpanReadBlocks) {
  testing::TempDir dir;
  // Far more than one read block, with matches right after block-sized stretches.
  std::string text;
  for (int i = 1; i <= 60000; ++i)
    text += (i % 20000 == 0 ? "needle " : "filler text line ") + std::to_string(i) + "\n";
  dir.write("big.txt", text);
  SearchOptions options;
  options.context_lines = 2;
  auto out = run(dir.path(), "needle", options);
  ASSERT_EQ(out.hits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t n = 20000 * (i + 1);
    EXPECT_EQ(out.hits[i].line_number, n);
    EXPECT_EQ(out.hits[i].text, "needle " + std::to_string(n));
    EXPECT_EQ(numbers(out.hits[i].before), (std::vector<std::uint64_t>{n - 2, n - 1}));
    EXPECT_EQ(out.hits[i].before[1].text, "filler text line " + std::to_string(n - 1));
  }
  EXPECT_EQ(numbers(out.hits[0].after), (std::vector<std::uint64_t>{20001, 20002}));
}

TEST(Search, FilesOnlyGivesOneHitPerFile) {
  testing::TempDir dir;
  dir.write("a.txt", numbered_lines(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  SearchOptions options;
  options.files_only = true;
  options.context_lines = 3;
  auto out = run(dir.path(), "match", options);
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_EQ(out.hits[0].line_number, 1u);
  EXPECT_TRUE(out.hits[0].before.empty() && out.hits[0].after.empty());
}

// Many more files than the searchers hold at once: the hits still come in walk order, and a limit that falls
// inside a file cuts it as a search of one file after another would.
TEST(Search, ManyFilesKeepWalkOrderAndLimits) {
  testing::TempDir dir;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 80; ++f) {
      dir.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", numbered_lines(6, {1, 3, 5}));
    }
  }
  std::vector<std::string> walked;
  WalkVisitor visitor;
  visitor.visit = [&](const WalkEntry& e) {
    if (e.kind == EntryKind::file) walked.emplace_back(e.path);
    return WalkStep::next;
  };
  ASSERT_TRUE(walk_tree(dir.path(), {}, visitor));
  ASSERT_EQ(walked.size(), 480u);

  SearchOptions options;
  options.limit = 100'000;
  options.context_lines = 1;
  auto all = run(dir.path(), "match", options);
  ASSERT_EQ(all.hits.size(), 3 * walked.size());
  EXPECT_FALSE(all.truncated);
  for (std::size_t i = 0; i < all.hits.size(); ++i) {
    ASSERT_EQ(all.hits[i].path, walked[i / 3]);
    ASSERT_EQ(all.hits[i].line_number, 1 + 2 * (i % 3));
    ASSERT_EQ(numbers(all.hits[i].after), (std::vector<std::uint64_t>{2 + 2 * (i % 3)}));
  }

  for (std::size_t limit : {1u, 200u, 301u, 1439u}) {
    options.limit = limit;
    auto cut = run(dir.path(), "match", options);
    ASSERT_EQ(cut.hits.size(), limit);
    EXPECT_TRUE(cut.truncated);
    for (std::size_t i = 0; i + 1 < limit; ++i) ASSERT_EQ(cut.hits[i].after, all.hits[i].after);
    EXPECT_EQ(cut.hits.back().path, all.hits[limit - 1].path);
    EXPECT_EQ(cut.hits.back().line_number, all.hits[limit - 1].line_number);
    EXPECT_TRUE(cut.hits.back().after.empty()) << limit;
  }

  SearchOptions files;
  files.files_only = true;
  files.limit = 250;
  auto listed = run(dir.path(), "match", files);
  ASSERT_EQ(listed.hits.size(), 250u);
  for (std::size_t i = 0; i < 250; ++i) ASSERT_EQ(listed.hits[i].path, walked[i]);
}

// More matches than the window may hold before the walk waits for them to be merged: none is lost or moved.
TEST(Search, MatchesPastTheHeldBoundKeepWalkOrder) {
  testing::TempDir dir;
  constexpr std::size_t kFiles = 34, kLines = 8000;
  std::string text;
  for (std::size_t i = 0; i < kLines; ++i) text += "m\n";
  for (std::size_t f = 0; f < kFiles; ++f) dir.write("f" + std::to_string(100 + f) + ".txt", text);
  std::vector<std::string> walked;
  WalkVisitor visitor;
  visitor.visit = [&](const WalkEntry& e) {
    if (e.kind == EntryKind::file) walked.emplace_back(e.path);
    return WalkStep::next;
  };
  ASSERT_TRUE(walk_tree(dir.path(), {}, visitor));
  // Past the total, past the held bound yet short of the total, and far below the bound.
  for (const std::size_t limit : {std::size_t{1'000'000}, std::size_t{270'000}, std::size_t{300}}) {
    SCOPED_TRACE(limit);
    SearchOptions options;
    options.limit = limit;
    auto all = run(dir.path(), "m", options);
    ASSERT_EQ(all.hits.size(), std::min(limit, kFiles * kLines));
    EXPECT_EQ(all.truncated, limit < kFiles * kLines);
    for (std::size_t i = 0; i < all.hits.size(); ++i) {
      ASSERT_EQ(all.hits[i].path, walked[i / kLines]) << i;
      ASSERT_EQ(all.hits[i].line_number, i % kLines + 1) << i;
    }
  }
}

// Line numbers counted many bytes at a time: lines of every length around the block widths, so that a
// newline falls at each offset within a block, stretches long enough to fill the byte counters, CRLF
// ends and a last line without one, each against a count taken byte by byte.
TEST(Search, LineNumbersAgreeWithAByteByByteCount) {
  testing::TempDir dir;
  const std::vector<std::size_t> stretches{0, 1, 2, 5, 31, 32, 33, 64, 300, 9000, 1};
  std::map<std::string, std::vector<std::uint64_t>> expected;
  for (std::size_t length = 0; length <= 70; ++length) {
    for (const std::string end : {"\n", "\r\n"}) {
      const std::string name = "l" + std::to_string(length) + (end.size() == 1 ? "n" : "r") + ".txt";
      std::string text;
      std::uint64_t line = 1;
      for (std::size_t stretch : stretches) {
        for (std::size_t i = 0; i < stretch; ++i, ++line) text += std::string(length, 'a') + end;
        text += "NEEDLE" + std::string(length % 7, 'b') + end;
        expected[name].push_back(line++);
      }
      text += std::string(length, 'a') + "\nNEEDLE";
      expected[name].push_back(line + 1);
      dir.write(name, text);
    }
  }
  SearchOptions options;
  options.limit = 100'000;
  const auto out = run(dir.path(), "NEEDLE", options);
  std::map<std::string, std::vector<std::uint64_t>> found;
  for (const auto& hit : out.hits)
    found[std::filesystem::path(hit.path).filename().string()].push_back(hit.line_number);
  EXPECT_EQ(found, expected);
}

TEST(Search, EncodingsBinaryDataAndLineEnds) {
  testing::TempDir dir;
  dir.write("nul.txt", std::string("abc\n\0abc\n", 9));
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("x\nhello\n")) utf16 += std::string{c, '\0'};
  dir.write("wide.txt", utf16);
  dir.write("bare.txt", utf16.substr(2));
  dir.write("crlf.txt", "foo\r\nbar\r\n");
  dir.write("bom.txt", "\xEF\xBB\xBFstart here\n");

  auto abc = run(dir / "nul.txt", "abc");
  ASSERT_EQ(abc.hits.size(), 1u);
  EXPECT_EQ(abc.hits[0].line_number, 1u);
  auto hello = run(dir.path(), "hello");
  ASSERT_EQ(hello.hits.size(), 1u);
  EXPECT_EQ(hello.hits[0].path, (dir / "wide.txt").string());
  EXPECT_EQ(hello.hits[0].line_number, 2u);
  EXPECT_EQ(run(dir / "crlf.txt", "^foo").hits.size(), 1u);
  EXPECT_EQ(run(dir / "crlf.txt", "^foo$").hits.size(), 0u);
  EXPECT_EQ(run(dir / "crlf.txt", "^foo").hits[0].text, "foo");
  EXPECT_EQ(run(dir / "bom.txt", "^start").hits.size(), 1u);
}

// A UTF-16 file larger than one read: surrogate pairs cut by read boundaries, line numbers and context across
// them, and an odd trailing byte.
TEST(Search, Utf16AcrossReadBoundaries) {
  testing::TempDir dir;
  std::string utf16 = "\xFF\xFE";
  auto add = [&](std::u16string_view text) {
    for (char16_t unit : text) utf16 += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  };
  constexpr int kRows = 30000;
  for (int i = 1; i <= kRows; ++i) {
    std::string n = std::to_string(i);
    add(u"\U0001F600 row ");
    add(std::u16string(n.begin(), n.end()));
    add(u"\n");
  }
  dir.write("wide.txt", utf16 + "x");
  SearchOptions options;
  options.limit = kRows + 1;
  auto all = run(dir.path(), "^\U0001F600 row [0-9]+$", options);
  ASSERT_EQ(all.hits.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(all.hits.back().line_number, static_cast<std::uint64_t>(kRows));
  options.limit = 10;
  options.context_lines = 2;
  auto last = run(dir.path(), "row 29999$", options);
  ASSERT_EQ(last.hits.size(), 1u);
  EXPECT_EQ(last.hits[0].line_number, 29999u);
  ASSERT_EQ(last.hits[0].before.size(), 2u);
  EXPECT_EQ(last.hits[0].before[1].text, "\U0001F600 row 29998");
  ASSERT_EQ(last.hits[0].after.size(), 1u);
  EXPECT_EQ(last.hits[0].after[0].line_number, 30000u);
}

TEST(Search, ColumnIsTheFirstMatchOnTheLineWithoutItsEnd) {
  testing::TempDir dir;
  dir.write("a.txt", "xx ab ab ab\nend$\nlast line");
  EXPECT_EQ(run(dir.path(), "ab").hits[0].column, 3u);
  // Of several literals, the one that starts leftmost, whatever their order in the pattern.
  EXPECT_EQ(run(dir.path(), "b a|ab").hits[0].column, 3u);
  EXPECT_EQ(run(dir.path(), "b a|nothing").hits[0].column, 4u);
  auto anchored = run(dir.path(), "line$");
  ASSERT_EQ(anchored.hits.size(), 1u);
  EXPECT_EQ(anchored.hits[0].column, 5u);
  // The end anchor matches before the line break too: the column points at the match, not at 0.
  EXPECT_EQ(run(dir.path(), "ab$").hits[0].column, 9u);
}

// An empty match can fall after the last line break, where no line stands; only real empty lines match.
TEST(Search, EmptyMatchesFindOnlyRealEmptyLines) {
  testing::TempDir dir;
  dir.write("a.txt", "a\n");
  dir.write("b.txt", "a\n\nb\n");
  for (std::string_view pattern : {"^$", "$^", "^\\s*$"}) {
    SCOPED_TRACE(pattern);
    auto out = run(dir.path(), pattern);
    ASSERT_EQ(out.hits.size(), 1u);
    EXPECT_EQ(out.hits[0].path, (dir.path() / "b.txt").string());
    EXPECT_EQ(out.hits[0].line_number, 2u);
  }
}

TEST(Search, PatternsNeverMatchAcrossLines) {
  testing::TempDir dir;
  dir.write("a.txt", "alpha\nbeta\n");
  for (std::string_view pattern : {"alpha\\sbeta", "a[^x]b", "(?s)a.b", "alpha\\nbeta"}) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(run(dir.path(), pattern).hits.empty());
  }
  // Each line is matched alone, so \A and \z anchor at its ends.
  EXPECT_EQ(run(dir.path(), "\\Abeta\\z").hits.size(), 1u);
  SearchOptions fold;
  fold.case_sensitive = false;
  EXPECT_EQ(run(dir.path(), "BETA", fold).hits.size(), 1u);
}

// The literal strings looked for before the automaton runs must never hide a matching line: letters in
// either case, at every offset, with case folds that leave ASCII, and under patterns whose strings are
// alternatives or all required.
TEST(Search, LiteralPrefiltersKeepEveryMatchingLine) {
  testing::TempDir dir;
  std::string text;
  for (int pad = 0; pad < 40; ++pad) text += std::string(static_cast<std::size_t>(pad), '.') + "NeEdLe_x\n";
  text += "is_err\nIS_ERR(p)\nPTR_ERR\nabc..def\nabcdef\n";
  text += "\u212Aelvin\nmi\u017Fty\nkelvin\n";
  dir.write("a.txt", text);
  SearchOptions fold;
  fold.case_sensitive = false;
  fold.limit = 1000;
  auto needles = run(dir.path(), "needle_x", fold);
  ASSERT_EQ(needles.hits.size(), 40u);
  for (std::size_t pad = 0; pad < 40; ++pad) EXPECT_EQ(needles.hits[pad].column, pad);
  // The Kelvin sign folds to k and the long s to s, though neither is ASCII.
  EXPECT_EQ(run(dir.path(), "kelvin", fold).hits.size(), 2u);
  EXPECT_EQ(run(dir.path(), "misty", fold).hits.size(), 1u);
  EXPECT_EQ(run(dir.path(), "(?i)Kelvin").hits.size(), 2u);
  EXPECT_EQ(run(dir.path(), "\\x{212A}elvin").hits.size(), 1u);

  SearchOptions exact;
  exact.limit = 1000;
  auto errors = run(dir.path(), "IS_ERR|PTR_ERR|ERR_PTR", exact);
  ASSERT_EQ(errors.hits.size(), 2u);
  EXPECT_EQ(errors.hits[0].line_number, 42u);
  EXPECT_EQ(errors.hits[1].line_number, 43u);
  auto both = run(dir.path(), "abc\\w*def", exact);
  ASSERT_EQ(both.hits.size(), 1u);
  EXPECT_EQ(both.hits[0].text, "abcdef");
}

// Patterns without required strings are prefiltered by runs of byte classes. "(?s)" changes nothing within a
// line but turns the prefilter off, so each pattern must find exactly what its prefixed form finds: at every
// offset of the vector probe, at the end of a file, with letters in either case and the Kelvin sign.
TEST(Search, ClassRunPrefilterKeepsEveryMatchingLine) {
  testing::TempDir dir;
  std::string text;
  std::uint32_t state = 12345;
  const std::string_view alphabet = "abvkszqx_019( K-";
  for (int line = 0; line < 3000; ++line) {
    state = state * 1103515245u + 12345u;
    std::size_t length = (state >> 16) % 90;
    for (std::size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      std::size_t pick = (state >> 16) % (alphabet.size() + 1);
      text += pick == alphabet.size() ? std::string("\u212A") : std::string(1, alphabet[pick]);
    }
    text += '\n';
    if (line % 70 == 0) text += std::string(static_cast<std::size_t>(line / 70), ' ') + "zz_9_ab( qabx qzvx k12 -12\n";
  }
  text += "ab_v01(";
  dir.write("a.txt", text);
  const std::string_view patterns[] = {
      "[a-z]+_v[0-9]{2}\\(|[a-z]+_[0-9]+_[a-z]+\\(",
      "v[0-9]{2}\\(",
      "x\\d\\d",
      "q(ab|zv)x",
      "q(a|zv)x",
      "\\bz[0-9]_",
      "[^a]x9",
      "k\\d\\d",
      "a{2}\\d",
      "[-(]\\d{2}",
      "_v01\\($",
      "zx?\\d_",
      "q[0-9]*_k",
      "[A-Z]\\d_",
  };
  for (bool sensitive : {true, false}) {
    for (std::string_view pattern : patterns) {
      SCOPED_TRACE(std::string(pattern) + (sensitive ? "" : " (folded)"));
      SearchOptions options;
      options.case_sensitive = sensitive;
      options.limit = 100000;
      auto filtered = run(dir.path(), pattern, options);
      auto plain = run(dir.path(), "(?s)" + std::string(pattern), options);
      ASSERT_EQ(filtered.hits.size(), plain.hits.size());
      EXPECT_FALSE(plain.hits.empty());
      for (std::size_t i = 0; i < plain.hits.size(); ++i) {
        EXPECT_EQ(filtered.hits[i].line_number, plain.hits[i].line_number);
        EXPECT_EQ(filtered.hits[i].column, plain.hits[i].column);
      }
    }
  }
}

TEST(Search, NameFiltersSensitiveFilesAndInclude) {
  testing::TempDir dir;
  dir.write(".git/config", "needle");
  dir.write(".env", "needle");
  dir.write("id_rsa", "needle");
  dir.write("src/main.rs", "needle");
  dir.write("src/lib/a.ts", "needle");
  dir.write("src/lib/a.rs", "needle");
  dir.write("node_modules/m.js", "needle");
  SearchOptions options;
  options.include_ignored = true;
  options.skip_dir_names = {"node_modules"};
  EXPECT_EQ(run(dir.path(), "needle", options).hits.size(), 3u);
  options.include = "*.rs";
  EXPECT_EQ(run(dir.path(), "needle", options).hits.size(), 2u);
  options.include = "src/**/*.{js,ts}";
  auto ts = run(dir.path(), "needle", options);
  ASSERT_EQ(ts.hits.size(), 1u);
  EXPECT_EQ(ts.hits[0].path, (dir / "src/lib/a.ts").string());
  // A sensitive file is read only when it is the root itself; an include glob does not reach it.
  options.include = ".env";
  EXPECT_TRUE(run(dir.path(), "needle", options).hits.empty());
  EXPECT_EQ(run(dir / ".env", "needle").hits.size(), 1u);
}

TEST(Search, UnreadableFilesAreCounted) {
  testing::TempDir dir;
  const testing::PermissionsBind bind;
  ASSERT_TRUE(bind);
  auto file = dir.write("locked.txt", "needle");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_EQ(run(dir.path(), "needle").unreadable_files, 1u);
}

TEST(Search, SymbolsLabelHitsOfSourceFiles) {
  testing::TempDir dir;
  dir.write("cart.ts", "class Cart {\n  run(items) {\n    this.save(items);\n  }\n}\n");
  dir.write("main.rs", "fn save() {}\n");
  SearchOptions options;
  options.with_symbols = true;
  auto out = run(dir.path(), "save", options);
  ASSERT_EQ(out.hits.size(), 2u);
  for (const auto& hit : out.hits) {
    if (hit.path.ends_with("cart.ts")) {
      EXPECT_EQ(hit.role, MatchRole::call);
      ASSERT_TRUE(hit.symbol);
      EXPECT_EQ(hit.symbol->qualified_name, "Cart.run");
    } else {
      EXPECT_EQ(hit.role, MatchRole::no_outline);
      EXPECT_FALSE(hit.symbol);
    }
  }
}

}  // namespace
}  // namespace vantro::code_grep
