#include "vantro/task/records.hpp"

#include <gtest/gtest.h>

namespace vantro::task {
namespace {

TEST(TaskRecords, ProcessExecutorDefaultsAndKeyOrder) {
  auto spec = from_json<ExecutorSpec>(R"({"program":"make","kind":"process"})");
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(to_json(*spec), R"({"kind":"process","program":"make","args":[],"cwd":null,"env":{}})");
  ProcessSpec p{.program = "x"};
  p.env["B"] = "2";
  p.env["A"] = "1";
  EXPECT_EQ(to_json(ExecutorSpec{p}),
            R"({"kind":"process","program":"x","args":[],"cwd":null,"env":{"A":"1","B":"2"}})");
}

TEST(TaskRecords, InstantsAreReadInAnyOffsetAndWrittenInUtc) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (auto c : {Case{"2025-03-04T13:00:00+08:00", "2025-03-04T05:00:00Z"},
                 Case{"2025-03-04 05:00:00.5Z", "2025-03-04T05:00:00.500Z"},
                 Case{"2025-03-04T05:00:00.000001Z", "2025-03-04T05:00:00.000001Z"},
                 Case{"2025-03-04T05:00:00.000000001Z", "2025-03-04T05:00:00.000000001Z"}}) {
    auto s = from_json<Schedule>(std::string(R"({"kind":"once","at":")") + c.in + "\"}");
    ASSERT_TRUE(s) << c.in << ": " << s.error();
    EXPECT_EQ(to_json(*s), std::string(R"({"kind":"once","at":")") + c.out + "\"}");
  }
  EXPECT_FALSE(from_json<Schedule>(R"({"kind":"once","at":"2025-03-04T05:00:00"})"));
}

TEST(TaskRecords, WhatReadsAndWhatFails) {
  struct Case {
    std::string json;
    bool reads;
  };
  // Schedules, executors, triggers and results in one table: the tag rules and required members.
  const Case schedules[] = {{R"({"kind":"manual","at":"x","extra":1})", true},
                            {R"({"kind":"Manual"})", false},
                            {R"({"at":"2025-03-04T05:00:00Z"})", false},
                            {R"({"kind":"cron","expression":"* * * * *"})", false},
                            {R"({"kind":"manual","kind":"manual"})", false}};
  for (const auto& c : schedules) EXPECT_EQ(from_json<Schedule>(c.json).has_value(), c.reads) << c.json;

  const Case executors[] = {{R"({"kind":"agent","prompt":"p","agent":"a"})", true},
                            {R"({"kind":"agent","prompt":"p"})", false},
                            {R"({"kind":"agent","agent":"a"})", false},
                            {R"({"kind":"process","program":"p","args":null})", false}};
  for (const auto& c : executors) EXPECT_EQ(from_json<ExecutorSpec>(c.json).has_value(), c.reads) << c.json;

  const std::string sid = "\"0195a1b2-0000-7000-8000-000000000001\"";
  const Case triggers[] = {
      {R"({"kind":"tool","session_id":)" + sid + R"(,"turn_id":)" + sid + R"(,"call_id":"c"})", true},
      {R"({"kind":"tool","session_id":)" + sid + R"(,"turn_id":)" + sid + "}", false}};
  for (const auto& c : triggers) EXPECT_EQ(from_json<TaskTrigger>(c.json).has_value(), c.reads) << c.json;

  const Case results[] = {{R"({"kind":"process","output_chars":3})", true},
                          {R"({"kind":"process","exit_code":null,"output_object_id":null,"output_chars":0})", true},
                          {R"({"kind":"process","exit_code":0})", false},
                          {R"({"kind":"process","exit_code":2147483648,"output_chars":0})", false},
                          {R"({"kind":"agent","child_session_id":)" + sid + "}", true}};
  for (const auto& c : results) EXPECT_EQ(from_json<TaskResult>(c.json).has_value(), c.reads) << c.json;
}

TEST(TaskRecords, StateTextsAreExact) {
  for (auto text : kTaskStateTexts) {
    auto s = parse_task_state(text);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(as_str(*s), text);
  }
  EXPECT_FALSE(parse_task_state("Queued"));
  EXPECT_FALSE(parse_task_state("queued "));
  EXPECT_TRUE(is_live(TaskState::needs_input));
  EXPECT_TRUE(is_terminal(TaskState::succeeded));
}

}  // namespace
}  // namespace vantro::task
