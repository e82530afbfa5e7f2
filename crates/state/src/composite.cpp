// Operations of the handle that combine several store operations in one hold of the lock.

#include <vector>

#include "vantro/codec/codec.hpp"
#include "vantro/common/paths.hpp"
#include "vantro/common/uuid.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/timestamp.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::state {

using store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

namespace {

constexpr std::string_view kLogTarget = "vantro::state::db";

std::unexpected<StoreError> sqlite_failure(store::sqlite::SqliteError e) {
  return std::unexpected(StoreError::sqlite(std::move(e)));
}

Result<std::optional<store::WorkspaceRow>> find_by_path_text(store::sqlite::Connection& conn,
                                                             const common::Clock& clock, const std::string& path) {
  std::optional<common::WorkspaceId> id;
  {
    auto stmt = conn.prepare_cached("SELECT workspace_id FROM workspaces WHERE path = :path");
    if (!stmt) return sqlite_failure(std::move(stmt.error()));
    if (auto b = (*stmt)->bind(":path", path); !b) return sqlite_failure(std::move(b.error()));
    auto has_row = (*stmt)->step();
    if (!has_row) return sqlite_failure(std::move(has_row.error()));
    if (!*has_row) return std::optional<store::WorkspaceRow>{};
    auto text = (*stmt)->text(0);
    if (!text) return sqlite_failure(std::move(text.error()));
    auto parsed = common::WorkspaceId::from_str(*text);
    if (!parsed) return sqlite_failure(store::sqlite::conversion_failure(0, "workspace_id", parsed.error().message()));
    id = *parsed;
  }
  // The row itself is read by the workspace store's own reader, so both lookups return the same shape.
  return store::WorkspaceStore(conn, clock).find(*id);
}

// One write of a batch, taken back alone when it fails.
template <class Op>
Result<void> apply_item(store::sqlite::Connection& conn, Op&& op) {
  if (auto r = conn.execute_batch("SAVEPOINT catalogue_item"); !r) return sqlite_failure(std::move(r.error()));
  auto done = op();
  if (!done) (void)conn.execute_batch("ROLLBACK TO catalogue_item");
  if (auto r = conn.execute_batch("RELEASE catalogue_item"); !r && done) return sqlite_failure(std::move(r.error()));
  return done;
}

}  // namespace

Result<std::optional<store::WorkspaceRow>> StateDb::workspace_find_by_path(const std::filesystem::path& path) const {
  const std::string text = common::absolute_path_string(path);
  return with([&](auto& conn, auto& clock) { return find_by_path_text(conn, clock, text); });
}

Result<OpenedWorkspace> StateDb::workspace_open_path(const std::filesystem::path& path,
                                                     const std::optional<std::string>& name,
                                                     const std::optional<std::vector<std::string>>& tools) const {
  const std::string text = common::absolute_path_string(path);
  return with([&](auto& conn, auto& clock) -> Result<OpenedWorkspace> {
    auto found = find_by_path_text(conn, clock, text);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return OpenedWorkspace{std::move(**found), false};

    std::string display;
    if (name) display = std::string(common::trim_unicode_white_space(*name));
    if (display.empty()) display = store::WorkspaceStore::default_name(text);
    std::optional<std::string> tools_json;
    if (tools) tools_json = codec::write_json(*tools);

    auto stmt = conn.prepare_cached(
        "INSERT OR IGNORE INTO workspaces (workspace_id, name, path, created_at, tools)"
        " VALUES (:workspace_id, :name, :path, :ts, :tools)");
    if (!stmt) return sqlite_failure(std::move(stmt.error()));
    for (auto r :
         {(*stmt)->bind(":workspace_id", common::WorkspaceId::generate().to_string()), (*stmt)->bind(":name", display),
          (*stmt)->bind(":path", text), (*stmt)->bind(":ts", store::format_timestamp(store::Timestamp(clock.now()))),
          (*stmt)->bind(":tools", tools_json)})
      if (!r) return sqlite_failure(std::move(r.error()));
    auto inserted = (*stmt)->execute();
    if (!inserted) return sqlite_failure(std::move(inserted.error()));

    // Another process may have registered the path first; its row is the one to return.
    auto again = find_by_path_text(conn, clock, text);
    if (!again) return std::unexpected(std::move(again.error()));
    if (!*again) return std::unexpected(StoreError::corrupt("登记 " + text + " 之后读不回来"));
    return OpenedWorkspace{std::move(**again), *inserted == 1};
  });
}

Result<std::optional<common::SessionId>> StateDb::workspace_busy_session(const common::WorkspaceId& workspace) const {
  return with([&](auto& conn, auto& clock) -> Result<std::optional<common::SessionId>> {
    auto locks = store::LockStore(conn, clock).list();
    if (!locks) return std::unexpected(std::move(locks.error()));
    store::SessionStore sessions(conn, clock);
    for (const auto& lock : *locks) {
      auto session = sessions.get(lock.session_id);
      if (!session) return std::unexpected(std::move(session.error()));
      if (*session && (*session)->workspace_id == workspace) return lock.session_id;
    }
    return std::nullopt;
  });
}

Result<void> StateDb::session_rewind(const common::SessionId& session, std::int64_t keep) const {
  return with([&](auto& conn, auto& clock) -> Result<void> {
    // One transaction: a failure while cutting the transcript must not lose the queued input.
    auto tx = store::sqlite::Transaction::begin(conn, store::sqlite::Transaction::Kind::immediate);
    if (!tx) return sqlite_failure(std::move(tx.error()));
    store::MailboxStore mailbox(conn, clock);
    auto pending = mailbox.list(session);
    if (!pending) return std::unexpected(std::move(pending.error()));
    // The cut drops what waited for the turns it removes; a submission accepted after the cut took the
    // session's lock was meant for the transcript as the cut leaves it.
    auto held = store::LockStore(conn, clock).get(session);
    if (!held) return std::unexpected(std::move(held.error()));
    for (const auto& row : *pending) {
      if (*held && row.created_at > (*held)->acquired_at) continue;
      if (auto r = mailbox.remove(row.submission_id); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = store::EntryStore(conn, clock).truncate_after(session, keep); !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = tx->commit(); !r) return sqlite_failure(std::move(r.error()));
    return {};
  });
}

void StateDb::runtime_recover_downloads() const {
  auto r = with([&](auto& conn, auto& clock) { return store::ExtensionStore(conn, clock).recover_interrupted(); });
  if (!r)
    telemetry::log(telemetry::Level::warn, kLogTarget, "恢复中断的第三方运行时下载状态失败：" + r.error().message());
}

namespace {

// One pass of the catalogue refresh in one transaction (a commit per row would take the write lock a dozen
// times at every start); each row under its own savepoint, so that a failing one is taken back alone.
class CatalogueRefresh {
 public:
  CatalogueRefresh(store::sqlite::Connection& conn, const common::Clock& clock,
                   const std::vector<store::CatalogEntry>& entries, const std::vector<store::GroupDefinition>& groups)
      : conn_(conn),
        extensions_(conn, clock),
        entries_(entries),
        groups_(groups),
        refused_(entries.size() + groups.size(), false) {}

  // A failure that ends the whole transaction (a full disk, an I/O error) takes back the rows before it; the rest
  // written one by one outside it would leave half a refresh. The pass begins again without the failing row, so
  // that every good row still applies; each new pass has one row fewer, so the passes end.
  void run() {
    while (!pass()) {
    }
  }

 private:
  // False when a failure ended the transaction.
  bool pass() {
    auto tx = store::sqlite::Transaction::begin(conn_);
    if (!tx) {
      telemetry::log(telemetry::Level::warn, kLogTarget, "刷新第三方运行时 catalog 失败：" + tx.error().message());
      return true;
    }
    for (std::size_t i = 0; i < refused_.size(); ++i) {
      if (refused_[i] || item_applied(i)) continue;
      refused_[i] = true;
      if (!conn_.in_transaction()) return false;
    }
    if (auto r = tx->commit(); !r)
      telemetry::log(telemetry::Level::warn, kLogTarget, "刷新第三方运行时 catalog 失败：" + r.error().message());
    return true;
  }

  // Entries first, then the groups that name them.
  bool item_applied(std::size_t index) {
    return index < entries_.size() ? entry_applied(entries_[index]) : group_applied(groups_[index - entries_.size()]);
  }

  bool entry_applied(const store::CatalogEntry& entry) {
    auto r = apply_item(conn_, [&] { return extensions_.upsert_catalog_entry(entry); });
    if (!r)
      telemetry::log(telemetry::Level::warn, kLogTarget, "刷新第三方运行时 catalog 失败：" + r.error().message(),
                     {{"extension", entry.extension_id}});
    return r.has_value();
  }

  bool group_applied(const store::GroupDefinition& group) {
    auto r = apply_item(conn_, [&] { return extensions_.upsert_group(group); });
    if (!r)
      telemetry::log(telemetry::Level::warn, kLogTarget, "刷新第三方运行时分组失败：" + r.error().message(),
                     {{"extension_group", group.group_id}});
    return r.has_value();
  }

  store::sqlite::Connection& conn_;
  store::ExtensionStore extensions_;
  const std::vector<store::CatalogEntry>& entries_;
  const std::vector<store::GroupDefinition>& groups_;
  std::vector<bool> refused_;
};

}  // namespace

void StateDb::runtime_catalog_apply(const std::vector<store::CatalogEntry>& entries,
                                    const std::vector<store::GroupDefinition>& groups) const {
  with([&](auto& conn, auto& clock) { CatalogueRefresh(conn, clock, entries, groups).run(); });
}

}  // namespace vantro::state
