#include "vantro/engine/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "vantro/checkpoint/error.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/transcript/error.hpp"
#include "vantro/store/error.hpp"
#include "vantro/task/store.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

using namespace engine_error;

EngineError EngineError::config(config::ConfigError e) {
  return {Config{std::make_shared<const config::ConfigError>(std::move(e))}};
}
EngineError EngineError::store(store::StoreError e) {
  return {Store{std::make_shared<const store::StoreError>(std::move(e))}};
}
EngineError EngineError::core(transcript::CoreError e) {
  return {Core{std::make_shared<const transcript::CoreError>(std::move(e))}};
}
EngineError EngineError::task(task::TaskStoreError e) {
  return {Task{std::make_shared<const task::TaskStoreError>(std::move(e))}};
}
EngineError EngineError::checkpoint(checkpoint::CheckpointError e) {
  return {Checkpoint{std::make_shared<const checkpoint::CheckpointError>(std::move(e))}};
}
EngineError EngineError::model_unavailable(std::string role, std::vector<std::string> tried) {
  return {ModelUnavailable{std::move(role), std::move(tried)}};
}
EngineError EngineError::credential_missing(std::string model, std::string credential_ref) {
  return {CredentialMissing{std::move(model), std::move(credential_ref)}};
}
EngineError EngineError::session_busy(std::string session_id) { return {SessionBusy{std::move(session_id)}}; }
EngineError EngineError::invalid_argument(std::string message) { return {InvalidArgument{std::move(message)}}; }
EngineError EngineError::state_conflict(std::string message) { return {StateConflict{std::move(message)}}; }
EngineError EngineError::not_found(std::string what) { return {NotFound{std::move(what)}}; }

std::string EngineError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Config& e) { return e.error->message(); },
          [](const Store& e) { return e.error->message(); },
          [](const Core& e) { return e.error->message(); },
          [](const Task& e) { return e.error->message(); },
          [](const Checkpoint& e) { return e.error->message(); },
          [](const ModelUnavailable& e) {
            return fmt::format("角色 {} 没有可用模型（试过：{}）", e.role, fmt::join(e.tried, ", "));
          },
          [](const CredentialMissing& e) { return fmt::format("{} 的凭据 {} 取不到", e.model, e.credential_ref); },
          [](const SessionBusy& e) { return fmt::format("会话 {} 已有正在运行的 turn", e.session_id); },
          [](const InvalidArgument& e) { return e.message; },
          [](const StateConflict& e) { return e.message; },
          [](const NotFound& e) { return "找不到 " + e.what; },
          [](const Api& e) { return e.error.message.fallback; },
      },
      value);
}

namespace {

transcript::ApiError internal(const EngineError& error) {
  transcript::ApiError e = transcript::ApiError::internal(error.message());
  if (telemetry::log_enabled(telemetry::Level::error, kEngineLogTarget))
    telemetry::log(telemetry::Level::error, kEngineLogTarget, "engine API failure",
                   {{"code", e.code}, {"incident_id", *e.incident_id}, {"error", *e.cause_text}});
  return e;
}

std::optional<transcript::ApiError> api_error_from_store(const store::StoreError& error) {
  if (auto full = error.full_disk_path()) return transcript::ApiError::disk_full(std::move(*full));
  if (auto* s = std::get_if<store::StoreError::NoSuchSession>(&error.value))
    return transcript::ApiError::not_found("session", s->session_id.to_string());
  if (auto* n = std::get_if<store::StoreError::NotFound>(&error.value))
    return transcript::ApiError::not_found(n->kind, n->id);
  return std::nullopt;
}

codec::JsonDocument string_array(const std::vector<std::string>& items) {
  codec::JsonDocument list = codec::JsonDocument::array();
  for (const auto& item : items) list.push_back(codec::JsonDocument(item));
  return list;
}

}  // namespace

transcript::ApiError api_error_from(EngineError error) {
  if (error.get<Api>()) return std::move(std::get<Api>(error.value).error);
  if (auto* c = error.get<Config>(); c && c->error->kind == config::ConfigError::Kind::Invalid)
    return transcript::ApiError::invalid_argument("config_invalid", c->error->text);
  if (auto* s = error.get<Store>())
    if (auto mapped = api_error_from_store(*s->error)) return std::move(*mapped);
  if (auto* m = error.get<ModelUnavailable>())
    return transcript::ApiError::unavailable("model_unavailable", error.message())
        .with_detail("role", m->role)
        .with_detail_value("tried", string_array(m->tried));
  if (auto* c = error.get<CredentialMissing>())
    return transcript::ApiError::unavailable("credential_missing", error.message())
        .with_detail("model", c->model)
        .with_detail("credential_ref", c->credential_ref);
  if (auto* b = error.get<SessionBusy>())
    return transcript::ApiError::conflict("session_busy", error.message()).with_detail("session_id", b->session_id);
  if (auto* i = std::get_if<InvalidArgument>(&error.value))
    return transcript::ApiError::invalid_argument("engine_invalid_argument", std::move(i->message));
  if (auto* c = std::get_if<StateConflict>(&error.value))
    return transcript::ApiError::conflict("engine_state_conflict", std::move(c->message));
  if (auto* n = error.get<NotFound>()) return transcript::ApiError::not_found("resource", n->what);
  return internal(error);
}

EngineError engine_error_from(transcript::ApiError error) { return {Api{std::move(error)}}; }

std::expected<std::string, EngineError> validate_provider_id(std::string_view id) {
  std::string trimmed = common::ascii_lower(common::trim_unicode_white_space(id));
  if (trimmed.empty()) return std::unexpected(EngineError::invalid_argument("provider id 不能为空"));
  return trimmed;
}

}  // namespace vantro::engine
