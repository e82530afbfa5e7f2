// The search's fast paths (class-run prefilter, plain literal alternations) against the automaton alone:
// generated patterns over generated files must find the same lines at the same columns. A "(?s)" prefix
// changes nothing within a line but turns both fast paths off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>

#include "vantro/code_grep/search.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "../src/required_windows.hpp"

namespace vantro::code_grep {
namespace {

using Found = std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>;

Found found(const std::filesystem::path& root, const std::string& pattern, bool sensitive) {
  SearchOptions options;
  options.case_sensitive = sensitive;
  options.limit = 1000000;
  auto out = search(root, pattern, options);
  EXPECT_TRUE(out) << pattern << ": " << (out ? "" : out.error().message());
  Found hits;
  if (!out) return hits;
  for (const auto& h : out->hits) hits.emplace_back(h.path, h.line_number, h.column);
  std::sort(hits.begin(), hits.end());
  return hits;
}

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&from)[N]) {
    return from[below(N)];
  }

  // Text mostly of the bytes patterns name, with multi-byte characters (the Kelvin sign among them), CR
  // and tabs.
  std::string line(std::size_t length) {
    static constexpr std::string_view kPieces[] = {"a",      "b",      "k",  "s",  "z",  "x", "Q", "K",   "S",  "0",
                                                   "1",      "9",      "_",  "-",  "(",  ".", " ", "\t",  "\r", "é",
                                                   "\u212A", "\u017F", "ab", "zq", "x9", "|", "$", "\xff"};
    std::string out;
    while (out.size() < length) out += pick(kPieces);
    return out;
  }

  std::string pattern(int depth = 0) {
    std::string out;
    std::size_t parts = 1 + below(4);
    for (std::size_t i = 0; i < parts; ++i) out += quantified(depth);
    return out;
  }

  std::string top_pattern() {
    std::string out = pattern();
    while (below(4) == 0) out += "|" + (below(6) == 0 ? std::string() : pattern());
    return out;
  }

  std::string literal_alternation() {
    static constexpr std::string_view kLiterals[] = {"a",  "ab", "zq", "x9", "k",  "K",  "é",   "\u212A", "-(",
                                                     "9_", " b", "\t", "s_", "ba", "aa", "zzz", "Q-"};
    std::string out(pick(kLiterals));
    for (std::size_t n = below(9); n > 0; --n) out += "|" + std::string(pick(kLiterals));
    return out;
  }

 private:
  std::string atom(int depth) {
    static constexpr std::string_view kAtoms[] = {
        "a",      "b",      "k",   "s",   "z",     "x",      "Q",      "K",    "0",     "9",    "_",
        "-",      " ",      "\\(", "\\.", "\\-",   "\\|",    "\\$",    ".",    "\\d",   "\\w",  "\\s",
        "\\b",    "\\D",    "\\W", "\\S", "[a-c]", "[^a]",   "[0-9x]", "[-(]", "[A-Z]", "[ks]", "[_\\d]",
        "[\\w-]", "[^\\s]", "^",   "$",   "é",     "[a-zé]", "\\t",    "[]a]", "a{2,}", "\\x41"};
    if (depth < 2 && below(6) == 0) {
      std::string group = below(2) == 0 ? "(" : "(?:";
      group += pattern(depth + 1);
      while (below(2) == 0) group += "|" + (below(5) == 0 ? std::string() : pattern(depth + 1));
      return group + ")";
    }
    return std::string(pick(kAtoms));
  }

  std::string quantified(int depth) {
    static constexpr std::string_view kQuantifiers[] = {"*",     "+",    "?",  "{2}",  "{1,3}",
                                                        "{0,2}", "{3,}", "+?", "{17}", "{2,20}"};
    std::string out = atom(depth);
    if (below(3) == 0 && out != "^" && out != "$" && out != "\\b") out += pick(kQuantifiers);
    return out;
  }

  std::mt19937 rng_;
};

// Files around the reader's 64 KiB buffer and the 16 and 32 byte probes: short lines, lines longer than a
// buffer, a last line without its end, CRLF ends, a NUL that ends the text.
void write_files(testing::TempDir& dir, Generator& gen) {
  std::string many;
  while (many.size() < 40 * 1024) {
    std::size_t length = gen.below(8) == 0 ? 60 + gen.below(100) : gen.below(40);
    many += gen.line(length) + (gen.below(5) == 0 ? "\r\n" : "\n");
  }
  many += gen.line(70 * 1024) + "\n" + gen.line(50);
  dir.write("many.txt", many + gen.line(31));
  dir.write("short.txt", gen.line(1 + gen.below(40)));
  dir.write("nul.txt", gen.line(500) + "\n" + gen.line(30) + std::string(1, '\0') + gen.line(300));
  dir.write("one.txt", gen.line(33) + "\n");
}

TEST(FastPaths, GeneratedPatternsFindWhatTheAutomatonFinds) {
  Generator gen(20261219);
  testing::TempDir dir;
  write_files(dir, gen);
  int compared = 0;
  for (int round = 0; round < 120; ++round) {
    std::string pattern = round % 4 == 0 ? gen.literal_alternation() : gen.top_pattern();
    bool sensitive = round % 4 == 0 || gen.below(3) != 0;
    auto fast = search(dir.path(), pattern, {});
    if (!fast) continue;  // Not valid for the automaton either.
    SCOPED_TRACE(pattern + (sensitive ? "" : " (folded)"));
    auto plain = found(dir.path(), "(?s)" + pattern, sensitive);
    ASSERT_EQ(found(dir.path(), pattern, sensitive), plain);
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

// Patterns and files at the fast paths' edges: past their limits, windows longer than a line or cut by the
// file's end, many alternatives, binary data.
TEST(FastPaths, EdgesFindWhatTheAutomatonFinds) {
  using namespace std::string_literals;
  std::string ten_thousand, nine;
  for (int i = 0; i < 10000; ++i) ten_thousand += (i ? "|w" : "w") + std::to_string(i * 7);
  for (int i = 0; i < 9; ++i) nine += (i ? "|q" : "q") + std::to_string(i);
  std::string long_run = "[xz]{200}";
  struct Case {
    std::string pattern;
    std::string text;
  };
  const Case cases[] = {
      {ten_thousand, "w69993 w7\nw1\nnone\nxw70\n"},
      {"(?:" + ten_thousand + ")_", "w69993_ w7\nw1_\nxw70_"},
      {nine, "q8\nq9\n q0"},
      {long_run, std::string(199, 'x') + "\n" + std::string(200, 'z') + "\n" + std::string(201, 'x')},
      {"[a-c]{40}", std::string(39, 'a') + "\n" + std::string(39, 'b')},
      {"q_[0-9]{2}x", "q_1\nq_12"},
      {"q_[0-9]{2}x", std::string(40, ' ') + "q_12"},
      {"q_[0-9]{2}x", "q_12x"},
      {"\\(z[0-9]|k[0-9]", "a\0\\(z1\n\\(z1"s},
      {"\\(z[0-9]|k[0-9]", std::string(33, ' ') + "k1\n" + std::string(2, '\0') + "k2"},
      {"abcdefghijkl|wxyz_7", "abcdefXhijkl\nabcdefghijkX\nabcdefghijkl\nwxyz_8\nwxyZ_7\n wxyz_7"},
      {"[@%]", "ab\n%"},
      {"[@%]x?", "%"},
      {"ab|cd",
       "\xff\xfe"
       "a\0b\0\n\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    testing::TempDir dir;
    dir.write("a.txt", c.text);
    dir.write("b.txt", c.text + "\n" + c.text);
    ASSERT_EQ(found(dir.path(), c.pattern, true), found(dir.path(), "(?s)" + c.pattern, true));
  }
}

// Every window is probed at each position of the text: a pattern of many rare alternatives made the search
// many times slower than the automaton alone, and reading a long pattern cost more than its RE2 compile.
TEST(FastPaths, ManyBranchesAndLongPatternsGoToTheAutomaton) {
  auto alternatives = [](int n) {
    std::string out = "@[0-9]%";
    for (int i = 1; i < n; ++i) out += "|@[0-9]{" + std::to_string(i % 3 + 1) + "}%";
    return out;
  };
  EXPECT_EQ(detail::required_windows(alternatives(8), true).value_or(std::vector<detail::Window>{}).size(), 8u);
  EXPECT_FALSE(detail::required_windows(alternatives(9), true));
  EXPECT_FALSE(detail::required_windows(alternatives(10000), true));
  std::string run;
  while (run.size() <= 1024) run += "[a-c]@";
  EXPECT_FALSE(detail::required_windows(run, true));
}

}  // namespace
}  // namespace vantro::code_grep
