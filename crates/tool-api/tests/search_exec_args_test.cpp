#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/tool_api/args/shell.hpp"
#include "vantro/tool_api/args/search.hpp"

namespace vantro::tool_api::search {
namespace {

using testing::expect_args;
using testing::read_ok;

TEST(SearchArgs, GlobAndTheCaseMode) {
  using glob::Args;
  expect_args<Args>({
      {"", "missing field `pattern` at line 1 column 2"},
      {R"({"pattern":"*","case_mode":"SMART"})",
       "unknown variant `SMART`, expected one of `smart`, `sensitive`, `insensitive` at line 1 column 34"},
      {R"({"pattern":"*","case_mode":null})", "expected value at line 1 column 28"},
      {R"({"pattern":"*","case_mode":7})", "expected value at line 1 column 28"},
      {R"({"pattern":"*","case_mode":{}})", "expected value at line 1 column 29"},
      {R"({"pattern":"*","case_mode":{"smart":null,"x":1}})", "expected value at line 1 column 40"},
      {R"({"pattern":"*","case_mode":{"smart":1}})", "invalid type: integer `1`, expected unit at line 1 column 37"},
      {R"({"pattern":"*","max_results":null,"max_results":0})", "duplicate field `max_results` at line 1 column 47"},
      {R"({"pattern":"*","max_results":0,"extra":[]})", "ok"},
      {R"(["*","src"])", "invalid length 4, expected struct Args with 5 elements at line 1 column 11"},
      {R"(["*",null,"sensitive",true,null])", "ok"},
  });
  Args a = read_ok<Args>(R"({"pattern":"*","case_mode":{"insensitive":null}})");
  EXPECT_EQ(a.case_mode, CaseMode::insensitive);
  EXPECT_EQ(read_ok<Args>(R"({"pattern":"*"})").case_mode, CaseMode::smart);
  EXPECT_EQ(read_ok<Args>(R"({"pattern":"*","max_results":null})").max_results, std::nullopt);
}

TEST(SearchArgs, ListDirAndGrep) {
  expect_args<list_dir::Args>({
      {"", "ok"},
      {"[null]", "invalid length 2, expected struct Args with 5 elements at line 1 column 6"},
      {"[null,true,3,null]", "ok"},
      {R"({"max_depth":-3})", "invalid value: integer `-3`, expected usize at line 1 column 15"},
  });
  list_dir::Args l = read_ok<list_dir::Args>(" ");
  EXPECT_FALSE(l.path || l.recursive || l.max_depth || l.max_entries || l.include_ignored);

  expect_args<grep::Args>({
      {"{}", "missing field `pattern` at line 1 column 2"},
      {R"({"pattern":"*","context_lines":null})", "invalid type: null, expected usize at line 1 column 35"},
      {R"({"pattern":"*","max_matches":-1})", "invalid value: integer `-1`, expected usize at line 1 column 31"},
      {R"({"pattern":"*","max_matches":5000})", "ok"},
      {R"(["a",null,null])", "invalid length 7, expected struct Args with 8 elements at line 1 column 15"},
      {R"({"pattern":"a","pattern":"b"})", "duplicate field `pattern` at line 1 column 24"},
  });
  grep::Args g = read_ok<grep::Args>(R"(["a",null,null,"smart",2,false,true,null])");
  EXPECT_EQ(g.context_lines, 2u);
  EXPECT_TRUE(g.include_ignored);
  EXPECT_EQ(read_ok<grep::Args>(R"({"pattern":"a"})").context_lines, 0u);
}

TEST(ExecArgs, Shell) {
  using tool_api::shell::Args;
  expect_args<Args>({
      {"", "missing field `command` at line 1 column 2"},
      {R"({"command":"ls","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {R"({"command":"ls","timeout_ms":"30000"})", "invalid type: string \"30000\", expected u64 at line 1 column 36"},
      {R"({"command":"ls","timeout_ms":120000})", "ok"},
      {R"({"command":"ls","background":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 35"},
      {R"(["ls",null,null,null])", "ok"},
      {R"(["ls",null,null])", "invalid length 3, expected struct Args with 5 elements at line 1 column 16"},
  });
  EXPECT_EQ(read_ok<Args>(R"({"command":"ls","timeout_ms":120000})").timeout_ms, 120000u);
}

}  // namespace
}  // namespace vantro::tool_api::search
