#include "vantro/llm/diagnostics.hpp"

#include "log.hpp"

namespace vantro::llm {
namespace {

constexpr std::size_t kSummaryLimit = 0x20000;

std::string request_id_text(const std::optional<std::string>& id) {
  return id ? "Some(\"" + *id + "\")" : std::string("None");
}

}  // namespace

void log_request_failure(std::string_view phase, const ChatRequest& request, const LlmError& error) {
  auto logger = detail::llm_logger();
  if (!logger->should_log(spdlog::level::err)) return;
  std::string params = request_summary(request);
  if (params.size() > kSummaryLimit) {
    params = std::string(cut_at_char_boundary(params, kSummaryLimit));
    params += "…[truncated]";
  }
  std::string status;
  if (error.status) status = " status=" + std::to_string(*error.status);
  logger->error("[vantro::llm] LLM 请求失败（{}）：{} phase={} model={} session_id={} turn_id={} round_id={} purpose={} "
                "kind={} retryable={}{} request_id={} params={}",
                phase, redact_secrets(error.display()), phase, request.model, request.meta.session_id,
                request.meta.turn_id, request.meta.round_id, request.meta.purpose.as_str(), kind_name(error.kind),
                error.retryable, status,
                request_id_text(error.request_id), params);
}

}  // namespace vantro::llm
