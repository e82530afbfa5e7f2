// Which "Prefer" values ask for a preference: the list's elements, their values and parameters, quoted
// values holding the list's separators, and names that only look alike.
#include <gtest/gtest.h>

#include "src/prefer_header.hpp"

namespace vantro::daemon::test {
namespace {

TEST(PreferHeaderTest, OnlyAnElementsOwnTokenNamesThePreference) {
  const struct {
    const char* value;
    bool names;
  } cases[] = {
      {"board", true},
      {"BOARD", true},
      {" \tboard\t ", true},
      {"respond-async, board", true},
      {",, board ,", true},
      {"board=1", true},
      {"board ; x=1", true},
      {R"(board="a, b")", true},
      {R"(wait="1", board)", true},
      {R"(wait="\"", board)", true},
      {"", false},
      {"boards", false},
      {"wait=board", false},
      {"wait=1; board", false},
      {R"("board")", false},
      {R"(wait="1, board")", false},
      {R"(return="minimal, board; x")", false},
      {R"(handling="\", board=1")", false},
      {R"(wait="1, board)", false},
      {"wait=\"\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefer_names(c.value, "board"), c.names) << c.value;
  }
}

}  // namespace
}  // namespace vantro::daemon::test
