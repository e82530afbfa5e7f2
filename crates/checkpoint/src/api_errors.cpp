#include "api_errors.hpp"

#include <fmt/format.h>

#include "vantro/checkpoint/api.hpp"
#include "vantro/checkpoint/error.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::checkpoint {
namespace detail {

transcript::ApiError internal_from(std::string cause) {
  transcript::ApiError e = transcript::ApiError::internal(std::move(cause));
  telemetry::log(telemetry::Level::error, "vantro::engine", "engine API failure",
                 {{"incident_id", e.incident_id.value_or("")}, {"error", e.cause_text.value_or("")}});
  return e;
}

transcript::ApiError from_store(const store::StoreError& error) {
  if (auto* s = std::get_if<store::StoreError::NoSuchSession>(&error.value))
    return transcript::ApiError::not_found("session", s->session_id.to_string());
  if (auto* n = std::get_if<store::StoreError::NotFound>(&error.value))
    return transcript::ApiError::not_found(n->kind, n->id);
  return internal_from(error.message());
}

transcript::ApiError resource_not_found(std::string text) {
  return transcript::ApiError::not_found("resource", std::move(text));
}

transcript::ApiError engine_invalid_argument(std::string message) {
  return transcript::ApiError::invalid_argument("engine_invalid_argument", std::move(message));
}

transcript::ApiError session_busy(std::string text) {
  return transcript::ApiError::conflict("session_busy", fmt::format("会话 {} 已有正在运行的 turn", text))
      .with_detail_string("session_id", std::move(text));
}

}  // namespace detail

namespace api {
namespace {

codec::JsonDocument path_array(const std::vector<std::string>& paths) {
  codec::JsonDocument list = codec::JsonDocument::array();
  for (const auto& p : paths) list.push_back(codec::JsonDocument(p));
  return list;
}

transcript::ApiError map_checkpoint_error(const CheckpointError& error, std::string_view prefix, std::string_view kind,
                                          std::string_view changed_text) {
  if (auto* f = error.get<CheckpointError::FilesChanged>())
    return transcript::ApiError::conflict(std::string(prefix) + "_files_changed",
                                          fmt::format("{}{}", changed_text, fmt::join(f->paths, "、")))
        .with_detail_value("paths", path_array(f->paths));
  if (auto* i = error.get<CheckpointError::Invalid>())
    return transcript::ApiError::invalid_argument(std::string(prefix) + "_invalid", i->message);
  if (auto* n = error.get<CheckpointError::NotFound>()) return transcript::ApiError::not_found(kind, n->what);
  // The folder's size is the user's to change: said as it is, with the budget and the setting that raises it.
  if (auto* b = error.get<CheckpointError::BudgetExceeded>())
    return transcript::ApiError::conflict(std::string(prefix) + "_budget_exceeded", error.message())
        .with_detail_number("budget_bytes", b->budget)
        .with_detail_number("total_bytes", b->total);
  return detail::internal_from(error.message());
}

}  // namespace

transcript::ApiError from_checkpoint(const CheckpointError& error) {
  return map_checkpoint_error(error, "checkpoint", "checkpoint", "这些文件在之后被改过：");
}

transcript::ApiError revision_error_to_api(const CheckpointError& error) {
  return map_checkpoint_error(error, "revision", "revision", "这些路径在之后被改过：");
}

}  // namespace api
}  // namespace vantro::checkpoint
