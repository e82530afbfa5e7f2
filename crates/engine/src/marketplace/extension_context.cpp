// The helpers every extension operation shares.
#include "marketplace/extension_context.hpp"

#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine::extensions {

std::unexpected<transcript::ApiError> marketplace_refusal(std::string text) {
  return std::unexpected(transcript::ApiError::invalid_argument("marketplace_invalid", std::move(text)));
}

transcript::ApiError logged_internal(std::string cause) {
  transcript::ApiError e = transcript::ApiError::internal(std::move(cause));
  telemetry::log(telemetry::Level::error, kEngineLogTarget, "extension operation failed",
                 {{"code", e.code}, {"incident_id", e.incident_id.value_or("")}, {"error", e.cause_text.value_or("")}});
  return e;
}

Reply<std::unique_ptr<marketplace::Marketplace::Lock>> take_install_lock(const ExtensionContext& ctx) {
  auto lock = ctx.market->lock_changes();
  if (!lock) return std::unexpected(marketplace::to_api_error(lock.error()));
  return std::move(*lock);
}

}  // namespace vantro::engine::extensions
