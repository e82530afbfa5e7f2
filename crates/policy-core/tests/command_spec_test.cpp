#include <gtest/gtest.h>

#include "vantro/policy_core/command_spec.hpp"

using namespace vantro::policy_core;

namespace {
// "name/kind/value", or "none".
std::string show(const char* command, std::string_view word) {
  const CommandSpec* spec = spec_for(command);
  auto m = match_flag(word, spec ? spec->flags : std::span<const FlagSpec>{});
  if (!m) return "none";
  return std::string(m->name) + "/" + std::to_string(static_cast<int>(m->kind)) + "/" +
         (m->value ? std::string(*m->value) : "-");
}
}  // namespace

TEST(CommandSpecs, FlagMatching) {
  struct Case {
    const char* command;
    const char* word;
    const char* result;
  };
  const Case cases[] = {
      {"rm", "-rf", "<flag-cluster>/0/-"},
      {"rm", "-rx", "none"},
      {"shred", "-n5", "-n/1/5"},
      {"shred", "-n", "-n/1/-"},
      {"truncate", "--size=10", "--size/1/10"},
      {"truncate", "--size=", "--size/1/"},
      {"rm", "--force=yes", "--force/0/yes"},
      {"cp", "-rt", "none"},
      {"rm", "-", "none"},
      {"rm", "r", "none"},
      {"rm", "-r\xC3\xA9", "none"},
      {"cat", "-n", "none"},
      {"touch", "--reference=x", "--reference/2/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.command, c.word), c.result) << c.command << " " << c.word;
  EXPECT_EQ(spec_for("RM"), nullptr);
  EXPECT_EQ(spec_for("/bin/rm"), nullptr);
  EXPECT_TRUE(spec_for("rsync")->delete_flags_check);
  EXPECT_FALSE(spec_for("head")->strict);
  ASSERT_NE(wrapper_for("timeout"), nullptr);
  EXPECT_EQ(wrapper_for("timeout")->skip_operands, 1u);
  EXPECT_TRUE(wrapper_for("doas")->escalates);
  EXPECT_TRUE(wrapper_for("xargs")->dynamic_args);
  EXPECT_EQ(match_flag("-i", wrapper_for("xargs")->flags)->kind, FlagKind::switch_);
  EXPECT_EQ(match_flag("-I", wrapper_for("xargs")->flags)->kind, FlagKind::value);
  EXPECT_EQ(match_flag("-o", wrapper_for("time")->flags)->kind, FlagKind::output);
  EXPECT_EQ(wrapper_for("nohup")->flags.size(), 0u);
  EXPECT_EQ(wrapper_for("ls"), nullptr);
}
