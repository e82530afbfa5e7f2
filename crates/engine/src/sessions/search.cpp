#include <algorithm>
#include <unordered_map>

#include "snippet.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/session_service.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/entry_search.hpp"
#include "views.hpp"

namespace vantro::engine {

using namespace sessions;

namespace {

constexpr std::uint32_t kDefaultSearchLimit = 50;
// Entries written before the index existed are indexed this many per hold of the store's lock.
constexpr std::int64_t kBacklogBatch = 2000;
// A query with more indexed matches than this is common: scanning the sessions in order stops sooner. Past
// a few thousand matches, counting them in the index costs more than the scan that finds the hits.
constexpr std::size_t kCandidateCap = 5000;
// Trigrams: shorter queries cannot be looked up in the index.
constexpr std::size_t kIndexedQueryChars = 3;
// The index only picks candidates, which are then checked against the whole query: a phrase of thousands
// of trigrams would hold the store for many seconds, so only the query's start is looked up.
constexpr std::size_t kLookedUpQueryChars = 64;

using Candidates = std::unordered_map<common::SessionId, std::vector<std::int64_t>>;

api::TranscriptEntryKind kind_of(store::SearchKind kind) {
  switch (kind) {
    case store::SearchKind::user: return api::TranscriptEntryKind::user;
    case store::SearchKind::text: return api::TranscriptEntryKind::text;
    case store::SearchKind::steering: break;
  }
  return api::TranscriptEntryKind::steering;
}

// Where to search: the workspaces in order, or one session.
struct Scope {
  std::vector<common::WorkspaceId> workspaces;
  std::optional<store::SessionRow> session;
};

class Search {
 public:
  Search(const state::StateDb& db, std::string query, std::size_t limit)
      : db_(db), query_(std::move(query)), query_chars_(common::char_count(query_)), limit_(limit) {}

  std::expected<std::vector<api::SessionSearchHit>, EngineError> run(const Scope& scope) {
    if (limit_ == 0) return hits_;
    // The index's query syntax has no form for a NUL: such a query is answered by the scan.
    if (query_chars_ >= kIndexedQueryChars && query_.find('\0') == std::string::npos) {
      const std::string looked_up = common::first_chars(query_, kLookedUpQueryChars);
      auto found = from_store(db_.with([&](auto& conn, auto& clock) {
        return store::EntrySearch(conn, clock).candidates(looked_up, kCandidateCap);
      }));
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found) {
        candidates_.emplace();
        for (const auto& [session, seq] : **found) (*candidates_)[session].push_back(seq);
        for (auto& [session, seqs] : *candidates_) std::sort(seqs.begin(), seqs.end());
      }
    }
    for (const auto& workspace : scope.workspaces) {
      std::vector<store::SessionRow> sessions;
      if (scope.session) {
        sessions.push_back(*scope.session);
      } else {
        auto listed = from_store(db_.with([&](auto& conn, auto& clock) {
          return store::SessionStore(conn, clock).list({.workspace_id = workspace});
        }));
        if (!listed) return std::unexpected(std::move(listed.error()));
        sessions = std::move(*listed);
      }
      for (const auto& session : sessions) {
        auto done = search_session(session);
        if (!done) return std::unexpected(std::move(done.error()));
        if (*done) return std::move(hits_);
      }
    }
    return std::move(hits_);
  }

 private:
  // True once the limit is reached.
  std::expected<bool, EngineError> search_session(const store::SessionRow& session) {
    std::vector<store::SearchRow> rows;
    if (candidates_) {
      auto it = candidates_->find(session.session_id);
      if (it == candidates_->end()) return false;
      for (auto seq : it->second) {
        auto row = from_store(db_.with([&](auto& conn, auto& clock) {
          return store::EntrySearch(conn, clock).entry_match(session.session_id, seq, query_);
        }));
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row) rows.push_back(std::move(**row));
        if (rows.size() + hits_.size() >= limit_) break;
      }
    } else {
      auto found = from_store(db_.with([&](auto& conn, auto& clock) {
        return store::EntrySearch(conn, clock).session_matches(session.session_id, query_, limit_ - hits_.size());
      }));
      if (!found) return std::unexpected(std::move(found.error()));
      rows = std::move(*found);
    }
    if (rows.empty()) return false;
    auto summary = summary_of(session);
    if (!summary) return std::unexpected(std::move(summary.error()));
    for (auto& row : rows) {
      const auto at = row.folded.find(query_);
      if (at == std::string::npos) continue;
      hits_.push_back(api::SessionSearchHit{
          .session = *summary,
          .turn_seq = static_cast<std::uint32_t>(row.turn_seq),
          .kind = kind_of(row.kind),
          .at = wire_time(row.at),
          .snippet = snippet_of(row.text, row.folded, at, query_chars_),
      });
      if (hits_.size() >= limit_) return true;
    }
    return false;
  }

  // Only the sessions with hits need their statistics: reading them for the whole workspace would read
  // every entry of every session in it. A session without message turns counts as one without statistics.
  std::expected<api::SessionSummary, EngineError> summary_of(const store::SessionRow& session) {
    auto stats = from_store(db_.with(
        [&](auto& conn, auto& clock) { return store::EntrySearch(conn, clock).session_stats(session.session_id); }));
    if (!stats) return std::unexpected(std::move(stats.error()));
    if (*stats && (*stats)->turns == 0) stats->reset();
    return session_summary(db_, session, *stats);
  }

  const state::StateDb& db_;
  std::string query_;
  std::size_t query_chars_;
  std::size_t limit_;
  std::optional<Candidates> candidates_;
  std::vector<api::SessionSearchHit> hits_;
};

}  // namespace

Reply<std::vector<api::SessionSearchHit>> SessionService::session_search(const api::SessionSearchReq& req) {
  const auto query = store::fold_for_search(common::trim_unicode_white_space(req.query));
  if (query.empty()) return std::vector<api::SessionSearchHit>{};
  const auto& db = *options_.db;
  auto result = [&]() -> std::expected<std::vector<api::SessionSearchHit>, EngineError> {
    Scope scope;
    if (req.session_id) {
      auto row = session_or_not_found(db, *req.session_id);
      if (!row) return std::unexpected(std::move(row.error()));
      if (req.workspace) {
        auto resolved = options_.workspaces(*req.workspace);
        if (!resolved) return std::unexpected(engine_error_from(std::move(resolved.error())));
        if (resolved->workspace_id != row->workspace_id) {
          return std::unexpected(engine_error_from(
              transcript::ApiError::invalid_argument("session_workspace_mismatch", "session 不属于指定 workspace")));
        }
      }
      scope.workspaces.push_back(row->workspace_id);
      scope.session = std::move(*row);
    } else if (req.workspace) {
      auto resolved = options_.workspaces(*req.workspace);
      if (!resolved) return std::unexpected(engine_error_from(std::move(resolved.error())));
      scope.workspaces.push_back(resolved->workspace_id);
    } else {
      auto listed = from_store(db.workspace_list(false));
      if (!listed) return std::unexpected(std::move(listed.error()));
      for (const auto& w : *listed) scope.workspaces.push_back(w.workspace_id);
    }
    if (options_.objects) {
      for (;;) {
        auto left = from_store(db.with([&](auto& conn, auto& clock) {
          return store::EntrySearch(conn, clock).index_backlog(*options_.objects, kBacklogBatch);
        }));
        if (!left) return std::unexpected(std::move(left.error()));
        if (*left == 0) break;
      }
    }
    return Search(db, query, req.limit.value_or(kDefaultSearchLimit)).run(scope);
  }();
  return reply_of(std::move(result));
}

}  // namespace vantro::engine
