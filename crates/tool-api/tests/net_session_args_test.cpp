#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/tool_api/args/net.hpp"
#include "vantro/tool_api/args/session.hpp"

namespace vantro::tool_api {
namespace {

using testing::args_outcome;
using testing::expect_args;
using testing::read_ok;

TEST(NetArgs, WebFetchAndWebSearch) {
  expect_args<net::web_fetch::Args>({
      {R"({})", "missing field `url` at line 1 column 2"},
      {R"({"url":"https://x","other":{"a":1}})", "ok"},
      {R"({"url":null})", "invalid type: null, expected a string at line 1 column 11"},
  });
  expect_args<net::web_search::Args>({
      {R"({"query":"q","num_results":null})", "ok"},
      {R"({"query":"q","num_results":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 29"},
      {R"({"query":"q","num_results":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
      {R"({"query":"q","num_results":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 30"},
      {R"({"query":"q","fresh":null})", "invalid type: null, expected a boolean at line 1 column 25"},
      {R"({"query":"q","mode":"turbo"})", "ok"},
      {R"(["q"])", "invalid length 1, expected struct Args with 5 elements at line 1 column 5"},
      {R"(["q",null,null])", "invalid length 4, expected struct Args with 5 elements at line 1 column 15"},
      {R"(["q",8,"fast",true,100])", "ok"},
  });
  auto s = read_ok<net::web_search::Args>(R"(["q",8,"fast",true,100])");
  EXPECT_EQ(s.num_results, 8u);
  EXPECT_EQ(s.mode, "fast");
  EXPECT_TRUE(s.fresh);
  EXPECT_EQ(s.max_chars, 100u);
}

TEST(SessionArgs, AskUser) {
  using tool_api::session::ask_user::Args;
  using tool_api::session::ask_user::ResponseType;
  expect_args<Args>({
      {R"({"question":"q"})", "ok"},
      {R"({"question":"q","options":null})", "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"question":"q","options":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 29"},
      {R"({"question":"q","options":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {R"({"question":"q","response_type":"radio"})",
       "unknown variant `radio`, expected one of `text`, `select`, `multi_select` at line 1 column 39"},
      {R"({"question":"q","response_type":null})", "expected value at line 1 column 33"},
      {R"({"question":"q","response_type":{"select":null}})", "ok"},
      {R"({"question":"q","response_type":{"select":"x"}})",
       "invalid type: string \"x\", expected unit at line 1 column 45"},
      {R"({"question":"q","response_type":{"select":null)", "EOF while parsing an object at line 1 column 46"},
      {R"({"question":"q","response_type":{1:null}})", "key must be a string at line 1 column 34"},
      {R"({"question":"q","response_type":)", "EOF while parsing a value at line 1 column 32"},
      {R"(["q"])", "invalid length 3, expected struct Args with 4 elements at line 1 column 5"},
  });
  Args a = read_ok<Args>(R"({"question":"q"})");
  EXPECT_EQ(a.response_type, ResponseType::text);
  EXPECT_TRUE(a.options.empty());
  EXPECT_EQ(a.placeholder, std::nullopt);
  EXPECT_EQ(read_ok<Args>(R"({"question":"q","response_type":{"select":null}})").response_type, ResponseType::select);
}

TEST(SessionArgs, MemoryUpdate) {
  using namespace session::memory_update;
  expect_args<Args>({
      {R"({"operation":"add"})", "ok"},
      {R"({"operation":"delete"})",
       "unknown variant `delete`, expected one of `add`, `update`, `remove` at line 1 column 21"},
      {R"({"operation":"add","scope":null})", "ok"},
      {R"({"operation":"add","scope":"project"})",
       "unknown variant `project`, expected `global` or `workspace` at line 1 column 36"},
      {R"({"operation":"add","category":"preference"})", "ok"},
      {R"({"operation":"add","category":"note"})",
       "unknown variant `note`, expected one of `preference`, `correction`, `goal`, `reference` at line 1 column 36"},
      {R"({"operation":"update","memory_id":42})", "invalid type: integer `42`, expected a string at line 1 column 36"},
      {R"({"operation":"update","memory_id":"42"})", "malformed MemoryId: \"42\" at line 1 column 38"},
      {R"({"operation":"update","memory_id":null})", "ok"},
      {R"({"fact":"f"})", "missing field `operation` at line 1 column 12"},
      {R"({"operation":null})", "expected value at line 1 column 14"},
      {R"(["add"])", "ok"},
      {R"([])", "invalid length 0, expected struct Args with 6 elements at line 1 column 2"},
  });
  Args only = read_ok<Args>(R"(["add"])");
  EXPECT_EQ(only.operation, MemoryOperation::add);
  EXPECT_FALSE(only.scope || only.category || only.memory_id || only.fact || only.source_quote);
  Args full = read_ok<Args>(
      R"({"operation":"update","scope":"global","category":{"goal":null},"memory_id":"0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b","fact":"f","source_quote":"q"})");
  EXPECT_EQ(full.scope, MemoryScope::global);
  EXPECT_EQ(full.category, MemoryCategory::goal);
  ASSERT_TRUE(full.memory_id);
  EXPECT_EQ(full.memory_id->to_string(), "0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b");
}

TEST(SessionArgs, SkillAndWorktrees) {
  expect_args<tool_api::session::skill::Args>({
      {R"({"name":"review"})", "ok"},
      {R"(["review"])", "invalid length 1, expected struct Args with 2 elements at line 1 column 10"},
  });
  EXPECT_THAT(args_outcome<tool_api::session::skill::Args>(R"({"name":"review","args":{}})"),
              ::testing::StartsWith("invalid type: map, expected a string at line 1 column "));
  EXPECT_EQ(read_ok<tool_api::session::skill::Args>(R"({"name":"review"})").args, std::nullopt);

  expect_args<tool_api::session::enter_worktree::EnterArgs>({
      {R"()", "ok"},
      {R"([])", "invalid length 0, expected struct EnterArgs with 1 element at line 1 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
  });
  expect_args<tool_api::session::exit_worktree::ExitArgs>({
      {R"({})", "missing field `action` at line 1 column 2"},
      {R"({"action":"delete"})", "ok"},
      {R"(["keep"])", "ok"},
      {R"([])", "invalid length 0, expected struct ExitArgs with 2 elements at line 1 column 2"},
      {R"({"action":"keep","discard_changes":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
  });
  EXPECT_FALSE(read_ok<tool_api::session::exit_worktree::ExitArgs>(R"({"action":"remove"})").discard_changes);
}

}  // namespace
}  // namespace vantro::tool_api
