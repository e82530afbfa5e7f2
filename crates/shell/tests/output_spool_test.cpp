// The capped spool with small limits: kept whole while it fits, else the start and the end with the
// omission line, cut on character boundaries, the same whatever pieces the text came in and whether it
// was held in memory first.
#include "vantro/shell/output_spool.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "vantro/testing/expected.hpp"

namespace vantro::shell {
namespace {

// The stored text of a cut output: the first line says where the cut is and how many lines there were.
std::string cut(std::string_view head, std::uint64_t left_out, std::uint64_t total, std::string_view tail,
                std::uint64_t cut_line = 3, std::uint64_t lines = 1) {
  return fmt::format(
      "\u2026 {1} characters omitted of {2} total at line {4}; {5} lines in all \u2026\n{0}"
      "\n\u2026 {1} characters omitted of {2} total; the start and the end are kept \u2026\n{3}",
      head, left_out, total, tail, cut_line, lines);
}

std::string stored_text(const SpoolResult& finished) {
  if (const auto* text = std::get_if<std::string>(&finished)) return *text;
  std::ifstream in(std::get<std::filesystem::path>(finished), std::ios::binary);
  std::stringstream stored;
  stored << in.rdbuf();
  return stored.str();
}

TEST(OutputSpool, KeepsTheStartAndTheEnd) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string stored;
  };
  // Head 4 bytes, tail 6 bytes.
  const std::vector<Case> cases{
      {"fits the head", "abc", "abc"},
      {"fits both", "abcdefghij", "abcdefghij"},
      {"one byte more", "abcdefghijk", cut("abcd", 1, 11, "fghijk")},
      {"far more", "abcdefghijklmnopqrstuvwxyz", cut("abcd", 16, 26, "uvwxyz")},
      // "é" is two bytes: it does not fit the head's last byte, and the tail starts after a cut one.
      {"characters stay whole", "abc\u00e9defghij\u00e9xyz", cut("abc", 7, 15, "j\u00e9xyz")},
      {"cut inside the tail's first character", "abcdefghi\u00e9\u20acxy", cut("abcd", 6, 13, "\u20acxy")},
      // Lines: the cut follows the head's two lines and the line that closes it; the whole counts six,
      // the last one with or without its line break.
      {"lines", "a\nb\nc\nd\ne\nf\n", cut("a\nb\n", 2, 12, "d\ne\nf\n", 5, 6)},
      {"last line open", "a\nb\nc\nd\ne\nf", cut("a\nb\n", 1, 11, "\nd\ne\nf", 5, 6)},
  };
  for (const Case& c : cases) {
    for (auto [piece, memory] :
         {std::pair<std::size_t, std::uint64_t>{1, 0}, {3, 0}, {c.text.size(), 0}, {1, 4}, {3, 4}}) {
      SCOPED_TRACE(fmt::format("{}, pieces of {}, {} bytes in memory", c.name, piece, memory));
      OutputSpool spool(4, 6, memory);
      // Pieces are decoded text, so they never split a character.
      for (std::size_t at = 0; at < c.text.size();) {
        std::size_t end = std::min(at + piece, c.text.size());
        while (end < c.text.size() && (static_cast<unsigned char>(c.text[end]) & 0xC0) == 0x80) ++end;
        spool.append(std::string_view(c.text).substr(at, end - at));
        at = end;
      }
      auto finished = spool.finish();
      VANTRO_ASSERT_OK(finished);
      EXPECT_EQ(stored_text(*finished), c.stored);
    }
  }
}

// What fits in memory never makes a file; what outgrows it is spilled whole and in order, the bytes
// held before included.
TEST(OutputSpool, HoldsSmallOutputInMemory) {
  struct Case {
    std::string_view name;
    std::vector<std::string> pieces;
    bool in_file;
  };
  const std::vector<Case> cases{
      {"nothing", {}, false},
      {"exactly the memory", {"abc", "def"}, false},
      {"one byte more", {"abc", "def", "g"}, true},
      {"one large piece", {"abcdefgh"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputSpool spool(64, 64, 6);
    std::string whole;
    for (const std::string& piece : c.pieces) {
      spool.append(piece);
      whole += piece;
    }
    auto finished = spool.finish();
    VANTRO_ASSERT_OK(finished);
    EXPECT_EQ(std::holds_alternative<std::filesystem::path>(*finished), c.in_file);
    EXPECT_EQ(stored_text(*finished), whole);
  }
}

}  // namespace
}  // namespace vantro::shell
