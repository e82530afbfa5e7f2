// Titles, fences and task drafts from raw model answers.

#include "vantro/context/answer_shaping.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vantro/codec/writer.hpp"

namespace vantro::context {
namespace {

TEST(AnswerShaping, FencesAndQuotesComeOff) {
  struct Case {
    std::string_view answer, expected;
  };
  const Case cases[] = {
      {"```text\nhello\n```", "hello"},
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},  // any one-word info string goes, json included
      {"```\nFix the parser\n\nDetails\n```", "Fix the parser\n\nDetails"},
      {"``````", ""},
      {"```only an opening", "only an opening"},  // not a fence; the backticks go as end characters
      {"  \"'quoted'\"  ", "quoted"},
      {"text\nplain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(strip_code_fence(c.answer), c.expected);
  }
}

TEST(AnswerShaping, TitleIsTheFirstLineCleanedAndCutByCharacters) {
  EXPECT_EQ(clean_title_line("\n  \r\n  ## \"Fix the build\" ##\nmore", 80), "Fix the build");
  EXPECT_EQ(clean_title_line("修复构建流程", 4), "修复构建");
  EXPECT_EQ(clean_title_line(" \n ", 10), "");
  EXPECT_EQ(parse_title_answer("```json\n{\"title\": \"# Rename\", \"x\": 1}\n```", 80).value(), "Rename");
  EXPECT_EQ(parse_title_answer("{\"title\": 3}", 80).error().text, "标题模型返回了空标题");
  EXPECT_TRUE(parse_title_answer("no json", 80).error().text.starts_with("标题模型返回了无效 JSON："));
}

TEST(AnswerShaping, ModelTitlesLoseTheirControlCharacters) {
  struct Case {
    std::string_view answer, expected;
  };
  const Case cases[] = {
      {R"({"title": "Fix\tthe\u0007\u001bbuild"})", "Fix the build"},
      {R"({"title": "\u0000\r Rename \u007f\u0085"})", "Rename"},
      {R"({"title": "One\r\nTwo"})", "One"},
      {R"({"title": "修复\u009b构建"})", "修复 构建"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(parse_title_answer(c.answer, 80).value(), c.expected);
  }
  EXPECT_EQ(parse_title_answer(R"({"title": "\u0001\u0002"})", 80).error().text, "标题模型返回了空标题");
}

std::string draft(std::string_view kind, std::string_view policy = "allow", std::string prompt = "do it",
                  std::string_view once_at = "2030-01-01T00:00:00+08:00") {
  return fmt::format(
      R"({{"title":"T","prompt":"{}","schedule_kind":"{}","once_at":"{}","cron_expression":" 0 9 * * * ",)"
      R"("concurrency_policy":"{}"}})",
      prompt, kind, once_at, policy);
}

TEST(AnswerShaping, TaskDraftsAreCheckedInOrder) {
  const ScheduleCheck future_only = [](const task::Schedule& s) -> std::expected<void, std::string> {
    const auto* once = std::get_if<task::schedule::Once>(&s);
    if (once && once->at.seconds < 1'900'000'000) return std::unexpected("单次运行时间必须晚于当前时间");
    return {};
  };
  auto error = [&](const std::string& answer) {
    auto r = parse_task_draft_answer(answer, "Asia/Shanghai", "req-1", future_only);
    return r ? std::string("ok") : r.error().text;
  };
  EXPECT_EQ(error(draft("manual")), "ok");
  EXPECT_EQ(error(draft("manual", "allow", std::string(8000, 'p'))), "ok");
  EXPECT_EQ(error(draft("manual", "allow", std::string(8001, 'p'))), "Task Draft 模型返回的任务描述超过 8000 个字符");
  EXPECT_EQ(error(draft("manual", "allow", "  ")), "Task Draft 模型返回了空标题或空任务描述");
  EXPECT_EQ(error(draft("Manual")), "Task Draft 返回了未知 schedule_kind：Manual");
  EXPECT_EQ(error(draft(" once")), "Task Draft 返回了未知 schedule_kind： once");
  EXPECT_TRUE(error(draft("once", "allow", "x", "2030-01-01T00:00:00")).starts_with("Task Draft 的单次运行时间无效："));
  EXPECT_EQ(error(draft("once", "allow", "x", "2020-01-01T00:00:00Z")), "单次运行时间必须晚于当前时间");
  EXPECT_EQ(error(draft("once", "allow", "x", "3000-01-01T00:00:00Z")),
            "Task Draft 的单次运行时间无效：input is out of range");
  EXPECT_EQ(error(draft("manual", "never")), "Task Draft 返回了未知 concurrency_policy：never");
  EXPECT_TRUE(error(R"({"title":"T"})").starts_with("Task Draft 模型返回了无效 JSON：missing field `prompt`"));

  auto cron = parse_task_draft_answer(draft("cron", "replace"), "Asia/Shanghai", "req-1", future_only).value();
  EXPECT_EQ(cron.schedule, task::Schedule(task::schedule::Cron{"0 9 * * *", "Asia/Shanghai"}));
  EXPECT_EQ(cron.concurrency_policy, task::ConcurrencyPolicy::replace);
  EXPECT_EQ(cron.executor, task::ExecutorSpec(task::AgentSpec{"do it", "general"}));
  EXPECT_EQ(cron.request_id, "req-1");
}

TEST(AnswerShaping, DraftSchemaKeepsItsMemberOrder) {
  EXPECT_EQ(codec::to_json(task_draft_schema()),
            R"({"type":"object","properties":{"title":{"type":"string","minLength":1,"maxLength":80},)"
            R"("prompt":{"type":"string","minLength":1,"maxLength":8000},)"
            R"("schedule_kind":{"type":"string","enum":["manual","once","cron"]},"once_at":{"type":"string"},)"
            R"("cron_expression":{"type":"string"},)"
            R"("concurrency_policy":{"type":"string","enum":["allow","forbid","replace"]}},)"
            R"("required":["title","prompt","schedule_kind","once_at","cron_expression","concurrency_policy"],)"
            R"("additionalProperties":false})");
}

}  // namespace
}  // namespace vantro::context
