#include "yaml_blocks.hpp"

#include <gtest/gtest.h>

namespace vantro::config::detail {
namespace {

TEST(YamlBlocks, ReplacesOnlyTheKeysBlock) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    std::optional<std::string> value;
    const char* expected;
  };
  const Case cases[] = {
      {"keeps trailing comment and blank line for the next key",
       "# top\nsession:\n  god_mode: true\n  # note\n\n# about limits\nlimits:\n  max_rounds: 3\n", "session",
       "session:\n  god_mode: false\n",
       "# top\nsession:\n  god_mode: false\n  # note\n\n# about limits\nlimits:\n  max_rounds: 3\n"},
      {"comment between indented lines is replaced", "log:\n  level: info\n# old\n  to_file: true\nx: 1\n", "log",
       "log:\n  level: debug\n", "log:\n  level: debug\nx: 1\n"},
      {"commented example is no header", "# session:\n#   god_mode: true\n", "session", "session: {}\n",
       "# session:\n#   god_mode: true\n\nsession: {}\n"},
      {"header with flow value", "session: {god_mode: true}\nx: 1\n", "session", "session:\n  god_mode: false\n",
       "session:\n  god_mode: false\nx: 1\n"},
      {"key then colon without space is not a header", "session:x\n", "session", "session: {}\n",
       "session:x\n\nsession: {}\n"},
      {"only the first occurrence", "a: 1\nb: 2\na: 3\n", "a", "a: 9\n", "a: 9\nb: 2\na: 3\n"},
      {"crlf becomes lf", "a: 1\r\nb:\r\n  c: 2\r\n", "a", "a: 5\n", "a: 5\nb:\n  c: 2\n"},
      {"remove a block", "a: 1\nb:\n  c: 2\nd: 3", "b", std::nullopt, "a: 1\nd: 3\n"},
      {"remove missing key leaves text", "a: 1", "z", std::nullopt, "a: 1"},
      {"append after text without final newline", "a: 1", "z", "z: 2\n", "a: 1\n\nz: 2\n"},
      {"append to a lone newline", "\n", "z", "z: 2\n", "\n\nz: 2\n"},
      {"append to empty", "", "z", "z: 2\n", "z: 2\n"},
      {"removing the only block gives empty text", "a:\n  b: 1\n", "a", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_top_level_block(c.text, c.key, c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vantro::config::detail
