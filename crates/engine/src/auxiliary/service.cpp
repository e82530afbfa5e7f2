// The auxiliary service: its threads, and the task-job draft.

#include <date/tz.h>
#include <fmt/format.h>

#include "tasks/job_checks.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/context/answer_shaping.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/session.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {
namespace {

constexpr std::size_t kMaxInstructionChars = 12000;
constexpr std::uint32_t kDraftMaxTokens = 1200;

// RFC 3339 local time with the zone's offset (+00:00, never Z) and only the fractional digits needed.
std::string local_rfc3339(const date::time_zone& zone, std::chrono::system_clock::time_point now) {
  const auto info = zone.get_info(std::chrono::floor<std::chrono::seconds>(now));
  const auto local = std::chrono::floor<std::chrono::nanoseconds>(now) + info.offset;
  const auto nanos = (local - std::chrono::floor<std::chrono::seconds>(local)).count();
  std::string out = date::format("%FT%T", std::chrono::floor<std::chrono::seconds>(local));
  if (nanos != 0) {
    auto digits = fmt::format("{:09}", nanos);
    if (nanos % 1'000'000 == 0) digits.resize(3);
    else if (nanos % 1000 == 0) digits.resize(6);
    out += "." + digits;
  }
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
  const auto magnitude = minutes < 0 ? -minutes : minutes;
  out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out;
}

std::string draft_instructions(const store::WorkspaceRow& workspace, std::string_view now, std::string_view zone) {
  std::string text;
  auto line = [&text](std::string_view part) {
    if (!text.empty()) text += '\n';
    text += part;
  };
  line("Convert the user's natural-language request into a reviewable background Agent Job draft.");
  line(fmt::format("Workspace: {} ({})", workspace.name, workspace.path));
  line(fmt::format("Current local time: {}", now));
  line(fmt::format("IANA timezone: {}", zone));
  line("");
  line("Rules:");
  line("- Write title and prompt in the user's language.");
  line(
      "- The prompt must be self-contained and executable by an unattended coding agent. State the goal, relevant "
      "scope, checks to perform, expected output, and safe stopping conditions. Tell it to inspect the workspace "
      "rather than inventing project details.");
  line("- Do not ask follow-up questions and do not put schedule instructions inside prompt.");
  line("- Use schedule_kind=manual unless the user explicitly requests a time or recurrence.");
  line("- For once, put an RFC 3339 UTC timestamp in once_at and leave cron_expression empty.");
  line(
      fmt::format("- For cron, use exactly five fields (minute hour day-of-month month day-of-week) in "
                  "cron_expression, interpreted in {}, and leave once_at empty.",
                  zone));
  line("- For manual, leave both once_at and cron_expression empty.");
  line(
      "- Use concurrency_policy=forbid by default. Use replace only when the newest run should supersede stale "
      "work; use allow only when overlapping runs are explicitly desired.");
  line("- Return only the requested JSON object.");
  line("Example (manual schedule):");
  line("{");
  line(R"("title": "每日安全检查",)");
  line(R"("prompt": "Inspect the workspace for failing tests and dependency risks, then write a short report.",)");
  line(R"("schedule_kind": "manual",)");
  line(R"("once_at": "",)");
  line(R"("cron_expression": "",)");
  line(R"("concurrency_policy": "forbid")");
  line("}");
  return text;
}

}  // namespace

AuxiliaryService::AuxiliaryService(std::shared_ptr<const state::StateDb> db, std::shared_ptr<const Router> router,
                                   std::shared_ptr<const Hub> hub, AuxiliaryOptions options)
    : db_(std::move(db)), router_(std::move(router)), hub_(std::move(hub)), options_(options) {}

AuxiliaryService::~AuxiliaryService() {
  shutdown_.request_stop();
  std::lock_guard lock(threads_mutex_);
  threads_.clear();
}

std::expected<std::string, EngineError> AuxiliaryService::call(AuxiliaryCall request, const RoutedModel& model) {
  return run_auxiliary_call(std::move(request), model, *db_, options_.call_limit, shutdown_.get_token());
}

Reply<api::TaskJobDraft> AuxiliaryService::task_job_draft(const api::TaskJobDraftReq& req) {
  const std::string instruction(common::trim_unicode_white_space(req.instruction));
  if (instruction.empty())
    return std::unexpected(transcript::ApiError::invalid_argument("task_job_draft_invalid", "任务要求不能为空"));
  if (common::char_count(instruction) > kMaxInstructionChars)
    return std::unexpected(
        transcript::ApiError::invalid_argument("task_job_draft_invalid", "任务要求不能超过 12000 个字符"));
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(req.timezone);
  } catch (const std::exception&) {
    return std::unexpected(
        transcript::ApiError::invalid_argument("task_job_draft_timezone_invalid", "未知 IANA 时区：" + req.timezone));
  }
  auto created = db_->task_session_create(req.workspace_id);
  if (!created) return std::unexpected(api_error_from(EngineError::store(std::move(created.error()))));
  const auto session = created->session.session_id;
  auto drafted = draft_for(*created, instruction, req.timezone, *zone);
  if (drafted) return drafted;
  // A draft that failed leaves no empty task session behind.
  auto removed = db_->with([&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).remove(session); });
  if (!removed)
    telemetry::log(telemetry::Level::warn, "vantro::auxiliary",
                   "草稿失败后删除任务会话失败：" + removed.error().message(), {{"session_id", session.to_string()}});
  return drafted;
}

Reply<api::TaskJobDraft> AuxiliaryService::draft_for(const state::TaskSession& created, const std::string& instruction,
                                                     const std::string& timezone, const date::time_zone& zone) {
  const auto& session = created.session.session_id;
  auto model = router_->select_model(common::Purpose{common::Purpose::Kind::Utility, {}}, std::nullopt);
  if (!model) return std::unexpected(api_error_from(std::move(model.error())));
  const auto now = db_->clock().now();
  AuxiliaryCall request;
  request.system.push_back({draft_instructions(created.workspace, local_rfc3339(zone, now), timezone), false});
  request.user_text = instruction;
  request.response_format = llm::JsonSchemaFormat{"task_job_draft", context::task_draft_schema(), true};
  request.purpose = common::Purpose{common::Purpose::Kind::Utility, {}};
  request.session_id = session;
  request.max_tokens = kDraftMaxTokens;
  auto answer = call(std::move(request), *model);
  if (!answer) return std::unexpected(api_error_from(std::move(answer.error())));
  const context::ScheduleCheck ahead = [now](const task::Schedule& schedule) -> std::expected<void, std::string> {
    const auto* once = std::get_if<task::schedule::Once>(&schedule);
    if (once && once->at.to_sys() <= now) return std::unexpected("单次运行时间必须晚于当前时间");
    return {};
  };
  auto draft = context::parse_task_draft_answer(*answer, timezone, session.to_string(), ahead);
  if (!draft) return std::unexpected(api_error_from(EngineError::invalid_argument(std::move(draft.error().text))));
  if (auto titled = db_->session_set_title(session, draft->title, store::TitleSource::draft); !titled)
    return std::unexpected(api_error_from(EngineError::store(std::move(titled.error()))));
  api::TaskJobDraft out;
  out.task_session_id = session;
  out.title = std::move(draft->title);
  // The interface's form, which task_job_create reads back ("profile"), not the stored one ("agent").
  out.executor = tasks::job_executor_view(draft->executor);
  out.schedule = tasks::job_schedule_view(draft->schedule);
  out.concurrency_policy = tasks::job_policy_view(draft->concurrency_policy);
  return out;
}

}  // namespace vantro::engine
