#pragma once
// The answers of the one-shot model calls (titles, commit messages, task drafts) made clean values or
// clear errors. Deterministic; the only outside call is the schedule check the caller passes in.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vantro/codec/document.hpp"
#include "vantro/task/records.hpp"

namespace vantro::context {

// An answer that cannot be used; the engine reports it as an invalid argument.
struct AnswerError {
  std::string text;
  const std::string& message() const { return text; }
};

// The first non-blank line, without surrounding white space, quotes, apostrophes, backticks and number
// signs, cut to `limit` characters. Empty when there is no such line.
std::string clean_title_line(std::string_view text, std::size_t limit);

// The answer without surrounding white space, a code fence around it (with a one-word info string such
// as json or text), and quotes, apostrophes or backticks at its ends.
std::string strip_code_fence(std::string_view text);

// The `title` member of a JSON answer, cleaned; an answer that is no JSON or gives no title fails.
[[nodiscard]] std::expected<std::string, AnswerError> parse_title_answer(std::string_view answer, std::size_t limit);

struct TaskDraft {
  std::string title;
  task::ExecutorSpec executor;  // an agent executor with the profile "general"
  task::Schedule schedule;
  task::ConcurrencyPolicy concurrency_policy = task::ConcurrencyPolicy::allow;
  std::string request_id;  // the caller's identifier, unchanged
};

// The task-job schedule validation (a once time must lie ahead, a cron expression must parse); its
// error is the message shown.
using ScheduleCheck = std::function<std::expected<void, std::string>(const task::Schedule&)>;

[[nodiscard]] std::expected<TaskDraft, AnswerError> parse_task_draft_answer(std::string_view answer,
                                                                            std::string_view timezone,
                                                                            std::string request_id,
                                                                            const ScheduleCheck& check);

// The JSON Schema sent as the task-draft request's response format ("task_job_draft").
codec::JsonDocument task_draft_schema();

}  // namespace vantro::context
