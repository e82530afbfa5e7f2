// The daemon's console in either language; the engine's starter notes in English words, any other note as
// the engine gave it.
#include "src/console_words.hpp"

#include <gtest/gtest.h>

namespace vantro::daemon {
namespace {

TEST(ConsoleWords, ConfigNotesInTheSessionsLanguage) {
  struct Case {
    bool english;
    std::string_view warning;
    std::string_view printed;
  };
  const Case cases[] = {
      {true, "已写入默认配置 /h/config/models.yaml",
       "configuration note: wrote the starter configuration /h/config/models.yaml"},
      {true, "写不了默认配置（不影响运行）：Permission denied",
       "configuration note: could not write the starter configuration (running anyway): Permission denied"},
      {true, "some other note", "configuration note: some other note"},
      {false, "已写入默认配置 /h/config/models.yaml", "配置提示：已写入默认配置 /h/config/models.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    EXPECT_EQ(ConsoleWords{c.english}.config_note(c.warning), c.printed);
  }
  EXPECT_EQ(ConsoleWords{false}.assembly_failed("x"), "engine 装配失败：x");
  EXPECT_EQ(ConsoleWords{true}.assembly_failed("x"), "the engine could not be put together: x");
}

}  // namespace
}  // namespace vantro::daemon
