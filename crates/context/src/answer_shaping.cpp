// Title, commit-message and task-draft answers: fences, quotes and headings removed, drafts checked.

#include "vantro/context/answer_shaping.hpp"

#include <fmt/format.h>

#include "vantro/codec/codec.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::context {
namespace {

struct RawTaskJobDraft {
  std::string title;
  std::string prompt;
  std::string schedule_kind;
  std::string once_at;
  std::string cron_expression;
  std::string concurrency_policy;
};
constexpr auto describe(codec::tag_t<RawTaskJobDraft>) {
  using namespace codec;
  using T = RawTaskJobDraft;
  return record<T>("RawTaskJobDraft", required("title", &T::title), required("prompt", &T::prompt),
                   required("schedule_kind", &T::schedule_kind), required("once_at", &T::once_at),
                   required("cron_expression", &T::cron_expression),
                   required("concurrency_policy", &T::concurrency_policy));
}

std::unexpected<AnswerError> fail(std::string text) { return std::unexpected(AnswerError{std::move(text)}); }

std::string_view trim(std::string_view t) { return common::trim_unicode_white_space(t); }

bool is_info_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '+' || c == '.' || c == '#';
}

// Drops a one-word info string that stands right after an opening fence, with its line end.
std::string_view drop_info_string(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && is_info_char(t[n])) ++n;
  if (n == 0) return t;
  if (t.substr(n).starts_with("\r\n")) return t.substr(n + 2);
  if (t.substr(n).starts_with("\n")) return t.substr(n + 1);
  return t;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// A title is shown on one line in lists: each run of control characters becomes one space, line feeds
// excepted (they still end the first line).
std::string controls_as_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const std::size_t n = std::max<std::size_t>(1, common::decode_utf8(text, at, cp));
    if (cp != U'\n' && is_control(cp)) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out.append(text.substr(at, n));
      in_run = false;
    }
    at += n;
  }
  return out;
}

}  // namespace

std::string clean_title_line(std::string_view text, std::size_t limit) {
  std::string_view line;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view candidate =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (candidate.ends_with('\r')) candidate.remove_suffix(1);
    if (!trim(candidate).empty()) {
      line = candidate;
      break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Repeated, so that a heading wrapped in number signs, blanks and quotes keeps only its words.
  std::string_view cleaned = trim(line);
  for (std::string_view before; before != cleaned;) {
    before = cleaned;
    cleaned = trim(common::trim_chars(cleaned, "\"'`#"));
  }
  return common::first_chars(cleaned, limit);
}

std::string strip_code_fence(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() >= 6 && t.starts_with("```") && t.ends_with("```")) {
    t = drop_info_string(t.substr(3, t.size() - 6));
  }
  t = trim(t);
  if (t.size() >= 5 && t.starts_with("text\n")) t.remove_prefix(5);
  t = trim(t);
  return std::string(trim(common::trim_chars(t, "\"'`")));
}

std::expected<std::string, AnswerError> parse_title_answer(std::string_view answer, std::size_t limit) {
  auto doc = codec::parse_json(strip_code_fence(answer));
  if (!doc) return fail("标题模型返回了无效 JSON：" + doc.error().message());
  const codec::JsonDocument* title = doc->is_object() ? doc->find("title") : nullptr;
  std::string cleaned =
      clean_title_line(controls_as_spaces(title && title->is_string() ? title->as_string() : ""), limit);
  if (cleaned.empty()) return fail("标题模型返回了空标题");
  return cleaned;
}

std::expected<TaskDraft, AnswerError> parse_task_draft_answer(std::string_view answer, std::string_view timezone,
                                                              std::string request_id, const ScheduleCheck& check) {
  auto raw = codec::read_json<RawTaskJobDraft>(strip_code_fence(answer));
  if (!raw) return fail("Task Draft 模型返回了无效 JSON：" + raw.error().message());
  TaskDraft draft;
  draft.title = clean_title_line(raw->title, 80);
  const std::string prompt(trim(raw->prompt));
  if (prompt.empty() || draft.title.empty()) return fail("Task Draft 模型返回了空标题或空任务描述");
  if (common::char_count(prompt) > 8000) return fail("Task Draft 模型返回的任务描述超过 8000 个字符");
  if (raw->schedule_kind == "manual") {
    draft.schedule = task::schedule::Manual{};
  } else if (raw->schedule_kind == "once") {
    // Read as an instant the scheduler counts in, so a time past the year 2262 is refused here.
    auto at = codec::read_json<std::chrono::sys_time<std::chrono::nanoseconds>>(
        codec::write_json(std::string(trim(raw->once_at))));
    if (!at) return fail("Task Draft 的单次运行时间无效：" + at.error().text());
    draft.schedule = task::schedule::Once{codec::Timestamp::from_sys(*at)};
  } else if (raw->schedule_kind == "cron") {
    draft.schedule = task::schedule::Cron{std::string(trim(raw->cron_expression)), std::string(timezone)};
  } else {
    return fail("Task Draft 返回了未知 schedule_kind：" + raw->schedule_kind);
  }
  if (check) {
    if (auto ok = check(draft.schedule); !ok) return fail(std::move(ok.error()));
  }
  const auto& names = task::kConcurrencyPolicyTexts;
  const auto policy = std::find(names.begin(), names.end(), raw->concurrency_policy);
  if (policy == names.end()) return fail("Task Draft 返回了未知 concurrency_policy：" + raw->concurrency_policy);
  draft.concurrency_policy = static_cast<task::ConcurrencyPolicy>(policy - names.begin());
  draft.executor = task::AgentSpec{prompt, "general"};
  draft.request_id = std::move(request_id);
  return draft;
}

codec::JsonDocument task_draft_schema() {
  using codec::JsonDocument;
  auto text = [](std::uint64_t min, std::uint64_t max) {
    return JsonDocument::object(
        {{"type", "string"}, {"minLength", JsonDocument(min)}, {"maxLength", JsonDocument(max)}});
  };
  auto choice = [](std::initializer_list<std::string_view> names) {
    JsonDocument list = JsonDocument::array();
    for (std::string_view n : names) list.push_back(JsonDocument(n));
    return JsonDocument::object({{"type", "string"}, {"enum", std::move(list)}});
  };
  auto plain = [] { return JsonDocument::object({{"type", "string"}}); };
  JsonDocument required = JsonDocument::array();
  for (std::string_view n : {"title", "prompt", "schedule_kind", "once_at", "cron_expression", "concurrency_policy"})
    required.push_back(JsonDocument(n));
  return JsonDocument::object({
      {"type", "object"},
      {"properties", JsonDocument::object({{"title", text(1, 80)},
                                           {"prompt", text(1, 8000)},
                                           {"schedule_kind", choice({"manual", "once", "cron"})},
                                           {"once_at", plain()},
                                           {"cron_expression", plain()},
                                           {"concurrency_policy", choice({"allow", "forbid", "replace"})}})},
      {"required", std::move(required)},
      {"additionalProperties", false},
  });
}

}  // namespace vantro::context
