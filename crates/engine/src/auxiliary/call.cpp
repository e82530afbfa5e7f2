// One auxiliary model call: the request, the single retry without answer format, the answer's text blocks,
// the usage row, the time limit, and the classification of provider failures.

#include <variant>

#include "../deadline.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/usage.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::engine {
namespace {

constexpr std::string_view kCallFailed = "辅助模型调用失败：";
constexpr std::string_view kAnswerFailed = "辅助模型响应失败：";

transcript::RetryPolicy retry_hint(const llm::LlmError& error) {
  if (error.retry_after_ms) return transcript::retry_policy::After{*error.retry_after_ms};
  if (error.retryable) return transcript::retry_policy::Immediate{};
  return transcript::retry_policy::Never{};
}

struct CallIds {
  common::TurnId turn = common::TurnId::generate();
  common::RoundId round = common::RoundId::generate();
};

llm::ChatRequest build_request(const AuxiliaryCall& call, const RoutedModel& model, const CallIds& ids,
                               const std::optional<llm::ResponseFormat>& format) {
  llm::ChatRequest request;
  request.model = model.model.wire_model;
  request.system = call.system;
  request.messages.push_back({transcript::Speaker::User, {transcript::TextPart{call.user_text}}, std::nullopt});
  request.meta = {call.session_id.to_string(), ids.turn.to_string(), ids.round.to_string(), call.purpose};
  request.response_format = format;
  request.params = model.model.default_params;
  if (call.max_tokens > 0) request.max_output_tokens = call.max_tokens;
  request.thinking.mode = llm::ThinkingMode::Off;
  return request;
}

void record_usage(const AuxiliaryCall& call, const RoutedModel& model, const CallIds& ids,
                  const llm::UsageReport& report, const state::StateDb& db) {
  auto event = usage_event_of(model, report, call.session_id, std::nullopt, ids.round, call.purpose);
  if (auto written = db.usage_record(std::move(event)); !written)
    telemetry::log(telemetry::Level::warn, "vantro::auxiliary", "辅助模型用量写入失败：" + written.error().message());
}

std::expected<llm::ProviderStreamPtr, EngineError> open_stream(const AuxiliaryCall& call, const RoutedModel& model,
                                                               const CallIds& ids, std::stop_token stop) {
  auto format = call.response_format;
  auto stream = model.client->stream(build_request(call, model, ids, format), stop);
  // Only a request the provider refused as such may be the answer format's fault.
  if (!stream && format && stream.error().kind == llm::LlmErrorKind::BadRequest && !stop.stop_requested()) {
    telemetry::log(telemetry::Level::warn, "vantro::auxiliary",
                   "上游拒绝了 response_format，摘掉后重试：" + stream.error().display(),
                   {{"purpose", call.purpose.as_str()}});
    stream = model.client->stream(build_request(call, model, ids, std::nullopt), stop);
  }
  if (!stream) return std::unexpected(model_call_error(kCallFailed, stream.error()));
  return std::move(*stream);
}

std::expected<std::string, EngineError> read_answer(llm::ProviderStream& stream, const AuxiliaryCall& call,
                                                    const RoutedModel& model, const CallIds& ids,
                                                    const state::StateDb& db) {
  std::string answer;
  while (auto item = stream.next()) {
    if (!*item) return std::unexpected(model_call_error(kAnswerFailed, item->error()));
    if (const auto* end = std::get_if<llm::BlockEnd>(&**item)) {
      if (const auto* text = std::get_if<llm::TextBlock>(&end->block)) answer += text->text;
    } else if (const auto* usage = std::get_if<llm::Usage>(&**item)) {
      record_usage(call, model, ids, usage->report, db);
    }
  }
  return answer;
}

}  // namespace

EngineError model_call_error(std::string_view prefix, const llm::LlmError& error) {
  std::string text = std::string(prefix) + error.display();
  using K = llm::LlmErrorKind;
  switch (error.kind) {
    case K::BadRequest:
    case K::ContextLengthExceeded:
    case K::ContentPolicy: return EngineError::invalid_argument(std::move(text));
    case K::Auth: {
      auto denied = transcript::ApiError::invalid_argument("model_auth_failed", std::move(text));
      denied.category = transcript::ErrorCategory::PermissionDenied;
      return engine_error_from(std::move(denied));
    }
    case K::Quota:
      return engine_error_from(transcript::ApiError::unavailable("model_quota_exhausted", std::move(text)));
    case K::RateLimit:
    case K::Server:
    case K::Network:
    case K::Aborted: break;
  }
  auto unavailable = transcript::ApiError::unavailable("model_call_unavailable", std::move(text));
  unavailable.retry = retry_hint(error);
  return engine_error_from(std::move(unavailable));
}

std::expected<std::string, EngineError> run_auxiliary_call(AuxiliaryCall call, const RoutedModel& model,
                                                           const state::StateDb& db, std::chrono::milliseconds limit,
                                                           std::stop_token stop) {
  const CallIds ids;
  std::stop_source cancel;
  std::stop_callback relay(stop, [&cancel] { cancel.request_stop(); });
  std::expected<std::string, EngineError> answer;
  bool expired = false;
  {
    Deadline deadline(cancel, limit);
    auto stream = open_stream(call, model, ids, cancel.get_token());
    answer = stream ? read_answer(**stream, call, model, ids, db) : std::unexpected(std::move(stream.error()));
    expired = deadline.expired();
  }
  if (expired) {
    const auto seconds = (limit.count() + 999) / 1000;
    auto late = transcript::ApiError::unavailable("model_call_timeout",
                                                  "辅助模型调用超时（" + std::to_string(seconds) + " 秒）");
    late.retry = transcript::retry_policy::Immediate{};
    return std::unexpected(engine_error_from(std::move(late)));
  }
  // A stopped stream may end like a finished one; its text is not an answer.
  if (cancel.stop_requested() && answer)
    return std::unexpected(model_call_error(kCallFailed, llm::LlmError::aborted()));
  return answer;
}

}  // namespace vantro::engine
