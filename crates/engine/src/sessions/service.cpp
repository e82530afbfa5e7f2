#include <algorithm>
#include <unordered_map>

#include "vantro/engine/router.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry_search.hpp"
#include "views.hpp"

namespace vantro::engine {

using namespace sessions;

namespace {

std::expected<api::WorkspaceSummary, EngineError> resolve(const WorkspaceResolver& workspaces,
                                                          const api::WorkspaceSelector& selector) {
  auto summary = workspaces(selector);
  if (!summary) return std::unexpected(engine_error_from(std::move(summary.error())));
  return std::move(*summary);
}

bool any_model_declared(const config::AppConfig& config) {
  return std::any_of(config.providers.begin(), config.providers.end(),
                     [](const auto& provider) { return !provider.second.models.empty(); });
}

api::ModelSelection select_model(const Router* router, const std::optional<std::string>& pinned) {
  api::ModelSelection out{.model_ref = pinned};
  if (!router) return out;
  const auto snapshot = router->config();
  out.models_configured = any_model_declared(snapshot->config);
  auto routed = router->select_model(common::Purpose{common::Purpose::Kind::Main, {}}, pinned);
  if (!routed) return out;
  const auto chosen = routed->reference();
  out.model_ref = chosen;
  out.has_usable_credential = true;
  if (pinned && *pinned == chosen) out.source = api::ModelSelectionSource::session;
  else if (snapshot->config.default_model && *snapshot->config.default_model == chosen)
    out.source = api::ModelSelectionSource::default_model;
  else out.source = api::ModelSelectionSource::first_usable;
  return out;
}

}  // namespace

SessionService::SessionService(SessionServiceOptions options) : options_(std::move(options)) {
  if (!options_.workspaces) options_.workspaces = stored_workspace_resolver(options_.db);
}

Reply<api::SessionPage> SessionService::session_list(const api::SessionListReq& req) {
  return reply_of([&]() -> std::expected<api::SessionPage, EngineError> {
    auto workspace = resolve(options_.workspaces, req.workspace);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto& db = *options_.db;
    auto rows = db.with([&](auto& conn, auto& clock) {
      return store::SessionStore(conn, clock)
          .list({.workspace_id = workspace->workspace_id,
                 .include_sub_agents = req.include_sub_agents,
                 .include_archived = req.include_archived,
                 .include_task_sessions = false});
    });
    if (!rows) return std::unexpected(EngineError::store(std::move(rows.error())));
    auto stats = db.with([&](auto& conn, auto& clock) {
      return store::EntryStore(conn, clock).workspace_session_stats(workspace->workspace_id);
    });
    if (!stats) return std::unexpected(EngineError::store(std::move(stats.error())));
    struct Keyed {
      store::Timestamp key;
      api::SessionSummary summary;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows->size());
    for (const auto& row : *rows) {
      std::optional<store::SessionStats> own;
      if (auto it = stats->find(row.session_id); it != stats->end()) own = it->second;
      auto summary = session_summary(db, row, own);
      if (!summary) return std::unexpected(std::move(summary.error()));
      keyed.push_back({own ? own->last_at : row.created_at, std::move(*summary)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
    const std::size_t skip = std::min<std::size_t>(req.offset.value_or(0), keyed.size());
    const std::size_t take = std::min<std::size_t>(req.limit.value_or(keyed.size()), keyed.size() - skip);
    api::SessionPage out{.total = keyed.size()};
    out.items.reserve(take);
    for (std::size_t i = skip; i < skip + take; ++i) out.items.push_back(std::move(keyed[i].summary));
    return out;
  }());
}

Reply<api::SessionOpened> SessionService::session_open(const api::SessionOpenReq& req) {
  return reply_of([&]() -> std::expected<api::SessionOpened, EngineError> {
    auto workspace = resolve(options_.workspaces, req.workspace);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    const auto& db = *options_.db;
    store::SessionRow row;
    if (req.session_id) {
      auto found = session_or_not_found(db, *req.session_id);
      if (!found) return std::unexpected(std::move(found.error()));
      if (found->workspace_id != workspace->workspace_id) {
        return std::unexpected(engine_error_from(transcript::ApiError::invalid_argument(
            "session_workspace_mismatch", std::string("会话 ") + req.session_id->to_string() + " 不属于 workspace " +
                                              workspace->workspace_id.to_string())));
      }
      row = std::move(*found);
    } else {
      auto created = db.with([&](auto& conn, auto& clock) {
        return store::SessionStore(conn, clock).create({.workspace_id = workspace->workspace_id});
      });
      if (!created) return std::unexpected(EngineError::store(std::move(created.error())));
      row = std::move(*created);
    }
    auto summary = session_summary(db, row);
    if (!summary) return std::unexpected(std::move(summary.error()));
    api::SessionOpened out;
    out.session = std::move(*summary);
    // Only the last entry is read; a failure leaves the field out.
    if (auto last = db.with(
            [&](auto& conn, auto& clock) { return store::EntrySearch(conn, clock).last_turn_id(row.session_id); }))
      out.last_turn_id = *last;
    if (options_.running_turns) out.turn = options_.running_turns->running_turn_of(row.session_id);
    out.exec_cwd = row.exec_cwd.value_or(workspace->root);
    auto pending =
        db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(row.session_id); });
    if (!pending) return std::unexpected(EngineError::store(std::move(pending.error())));
    for (const auto& waiting : *pending) out.pending_submissions.push_back(pending_submission(waiting));
    out.model = select_model(options_.router.get(), row.model_ref);
    out.workspace = std::move(*workspace);
    out.edit_protection = api::EditProtection::active;
    return out;
  }());
}

Reply<api::TranscriptPage> SessionService::session_transcript(const api::TranscriptReq& req) {
  return reply_of([&]() -> std::expected<api::TranscriptPage, EngineError> {
    auto row = session_or_not_found(*options_.db, req.session_id);
    if (!row) return std::unexpected(std::move(row.error()));
    std::optional<common::TurnId> running;
    if (options_.running_turns) {
      if (auto turn = options_.running_turns->running_turn_of(req.session_id)) running = turn->turn_id;
    } else if (auto lock = options_.db->session_lock_get(req.session_id); lock && *lock) {
      running = (*lock)->turn_id;
    }
    return transcript_page(*options_.db, *options_.objects, req.session_id, req.after_turn_seq, req.offset, req.limit,
                           running);
  }());
}

}  // namespace vantro::engine
