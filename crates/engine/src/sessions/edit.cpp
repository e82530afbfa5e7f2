#include <filesystem>
#include <system_error>

#include "vantro/common/utf8.hpp"
#include "vantro/config/app_config.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/permissions/grants.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/telemetry/logging.hpp"
#include "views.hpp"
#include "log_target.hpp"
#include "credentials/credential_candidates.hpp"

namespace vantro::engine {

using namespace sessions;

namespace {

// A folder that cannot be removed is only logged: the session itself is gone.
void remove_folder(const std::filesystem::path& folder, const char* warning) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return;
  std::filesystem::remove_all(folder, ec);
  if (ec) telemetry::log(telemetry::Level::warn, kEngineLogTarget, warning + ec.message(), {{"path", folder.string()}});
}

transcript::ApiError unknown_model(const std::string& reference) {
  return transcript::ApiError::invalid_argument("session_model_unknown", std::string("未知模型：") + reference)
      .with_detail("model_ref", reference);
}

std::expected<api::SessionSummary, EngineError> fresh_summary(const state::StateDb& db,
                                                              const common::SessionId& session) {
  auto row = session_or_not_found(db, session);
  if (!row) return std::unexpected(std::move(row.error()));
  return session_summary(db, *row);
}

}  // namespace

Reply<api::SessionSummary> SessionService::session_rename(const api::SessionRenameReq& req) {
  const auto& db = *options_.db;
  return reply_of([&]() -> std::expected<api::SessionSummary, EngineError> {
    if (auto row = session_or_not_found(db, req.session_id); !row) return std::unexpected(std::move(row.error()));
    const auto title = common::trim_unicode_white_space(req.title);
    // A user title replaces any other; an empty one clears whatever title there is.
    if (title.empty()) {
      auto cleared = db.with(
          [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).clear_title(req.session_id); });
      if (!cleared) return std::unexpected(EngineError::store(std::move(cleared.error())));
    } else if (auto written = db.session_set_title(req.session_id, title, store::TitleSource::user); !written) {
      return std::unexpected(EngineError::store(std::move(written.error())));
    }
    return fresh_summary(db, req.session_id);
  }());
}

Reply<void> SessionService::session_delete(const common::SessionId& session_id) {
  const auto& db = *options_.db;
  if (auto row = session_or_not_found(db, session_id); !row) return std::unexpected(api_error_from(row.error()));
  // A running turn would go on writing into the deleted session: refuse while one holds it.
  auto removed = db.with(
      [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).remove_unless_locked(session_id); });
  if (!removed) return std::unexpected(api_error_from(EngineError::store(std::move(removed.error()))));
  if (!*removed) return std::unexpected(api_error_from(EngineError::session_busy(session_id.to_string())));
  if (options_.grants)
    remove_folder(options_.grants->session_grants_folder(session_id), "会话删了，但它的授权目录没删掉：");
  if (!options_.attachments_dir.empty())
    remove_folder(options_.attachments_dir / session_id.to_string(), "会话删了，但它的附件目录没删掉：");
  return {};
}

Reply<api::SessionSummary> SessionService::session_set_model(const common::SessionId& session_id,
                                                             const std::string& model_ref) {
  const auto& db = *options_.db;
  return reply_of([&]() -> std::expected<api::SessionSummary, EngineError> {
    if (auto row = session_or_not_found(db, session_id); !row) return std::unexpected(std::move(row.error()));
    const std::string reference(common::trim_unicode_white_space(model_ref));
    // Nothing left unpins the model rather than storing a reference no turn could use.
    std::optional<std::string_view> pinned;
    if (!reference.empty()) {
      if (options_.router) {
        const auto snapshot = options_.router->config();
        if (!snapshot->config.resolve_model(reference, provider_key_candidate_texts))
          return std::unexpected(engine_error_from(unknown_model(reference)));
      } else if (!config::is_model_ref_text(reference)) {
        return std::unexpected(engine_error_from(unknown_model(reference)));
      }
      pinned = reference;
    }
    auto written = db.with(
        [&](auto& conn, auto& clock) { return store::SessionStore(conn, clock).set_model_ref(session_id, pinned); });
    if (!written) return std::unexpected(EngineError::store(std::move(written.error())));
    return fresh_summary(db, session_id);
  }());
}

}  // namespace vantro::engine
