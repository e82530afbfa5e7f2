#include "vantro/llm/diagnostics.hpp"

#include <fmt/format.h>

#include "vantro/telemetry/logging.hpp"
#include "limits.hpp"

namespace vantro::llm {
namespace {

std::string request_id_text(const std::optional<std::string>& id) {
  return id ? "Some(\"" + *id + "\")" : std::string("None");
}

}  // namespace

void log_request_failure(std::string_view phase, const ChatRequest& request, const LlmError& error) {
  constexpr std::string_view kTarget = "vantro::llm";
  if (!telemetry::log_enabled(telemetry::Level::error, kTarget)) return;
  std::string params = request_summary(request);
  if (params.size() > kMaxLoggedRequestBytes) {
    params = std::string(cut_at_char_boundary(params, kMaxLoggedRequestBytes));
    params += "…[truncated]";
  }
  const std::string message = fmt::format("LLM 请求失败（{}）：{}", phase, redact_secrets(error.display()));
  const std::string kind(kind_name(error.kind));
  const std::string retryable = error.retryable ? "true" : "false";
  const std::string request_id = request_id_text(error.request_id);
  if (error.status) {
    telemetry::log(telemetry::Level::error, kTarget, message,
                   {{"phase", std::string(phase)},
                    {"model", request.model},
                    {"session_id", request.meta.session_id},
                    {"turn_id", request.meta.turn_id},
                    {"round_id", request.meta.round_id},
                    {"purpose", request.meta.purpose.as_str()},
                    {"kind", kind},
                    {"retryable", retryable},
                    {"status", std::to_string(*error.status)},
                    {"request_id", request_id},
                    {"params", params}});
  } else {
    telemetry::log(telemetry::Level::error, kTarget, message,
                   {{"phase", std::string(phase)},
                    {"model", request.model},
                    {"session_id", request.meta.session_id},
                    {"turn_id", request.meta.turn_id},
                    {"round_id", request.meta.round_id},
                    {"purpose", request.meta.purpose.as_str()},
                    {"kind", kind},
                    {"retryable", retryable},
                    {"request_id", request_id},
                    {"params", params}});
  }
}

}  // namespace vantro::llm
