#include <gtest/gtest.h>

#include "args_cases.hpp"
#include "vantro/tool_api/args/file.hpp"

namespace vantro::tool_api::file {
namespace {

using testing::expect_args;
using testing::read_ok;

TEST(FileArgs, ReadFile) {
  using read_file::Args;
  expect_args<Args>({
      {R"({"path":"a","start_line":null,"end_line":20})", "ok"},
      {R"({"path":"a","start_line":0})", "ok"},
      {R"({"path":"a","start_line":"5"})", "invalid type: string \"5\", expected usize at line 1 column 28"},
      {R"({"path":"a","start_line":-1})", "invalid value: integer `-1`, expected usize at line 1 column 27"},
      {R"({"path":"a","start_line":1.0})", "invalid type: floating point `1.0`, expected usize at line 1 column 28"},
      {R"(["a"])", "invalid length 1, expected struct Args with 3 elements at line 1 column 5"},
      {R"(["a",null,null])", "ok"},
      {R"(["a",null,null,1])", "trailing characters at line 1 column 16"},
      {"null", "invalid type: null, expected struct Args at line 1 column 4"},
      {"", "missing field `path` at line 1 column 2"},
      {R"({"path":"a","path":"a"})", "duplicate field `path` at line 1 column 18"},
  });
  Args a = read_ok<Args>(R"({"path":"a","start_line":null,"end_line":20})");
  EXPECT_EQ(a.start_line, std::nullopt);
  EXPECT_EQ(a.end_line, 20u);
  // What the model reads.
  EXPECT_EQ(parse_tool_args<Args>(" \n").error().message(),
            "invalid arguments: missing field `path` at line 1 column 2");
}

TEST(FileArgs, WriteEditCopyMoveDelete) {
  expect_args<write_file::Args>({
      {R"({"path":"a","content":""})", "ok"},
      {R"({"path":"a"})", "missing field `content` at line 1 column 12"},
      {R"({"path":"a","content":"x","append":null})", "invalid type: null, expected a boolean at line 1 column 39"},
      {R"(["a","b"])", "ok"},
      {R"(["a"])", "invalid length 1, expected struct Args with 3 elements at line 1 column 5"},
  });
  EXPECT_FALSE(read_ok<write_file::Args>(R"(["a","b"])").append);

  expect_args<edit::Args>({
      {R"({"path":"a","old_string":"x","new_string":""})", "ok"},
      {R"({"path":"a"})", "missing field `old_string` at line 1 column 12"},
      {R"(["a","b"])", "invalid length 2, expected struct Args with 4 elements at line 1 column 9"},
  });

  expect_args<copy_file::Args>({
      {R"({"path":"a","to":"b","overwrite":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 39"},
  });
  expect_args<move_file::Args>({
      {R"({"path":"a","to":"b","recursive":true})", "ok"},
      {R"({"path":"a"})", "missing field `to` at line 1 column 12"},
  });

  expect_args<delete_file::Args>({
      {" \t\r\n", "missing field `path` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Args with 1 element at line 1 column 2"},
      {R"({"path":"a","path":"a"})", "duplicate field `path` at line 1 column 18"},
  });
}

}  // namespace
}  // namespace vantro::tool_api::file
