#include "vantro/store/mailbox.hpp"

#include "detail.hpp"
#include "json_columns.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/common/clock.hpp"
#include "vantro/store/write_fence.hpp"

namespace vantro::store {

using namespace detail;
using common::SessionId;
using common::SubmissionId;

namespace {

constexpr const char* kMailboxColumns =
    "submission_id, session_id, client_request_id, parts, model_ref, delivery, created_at";

std::string select(std::string_view where) {
  return std::string("SELECT ") + kMailboxColumns + " FROM mailbox WHERE " + std::string(where);
}

MailboxRow read_mailbox_row(const Row& r) {
  int parts = r.index("parts");
  read_json_column(r, parts);  // unreadable parts fail the read
  return MailboxRow{
      .submission_id = r.id<SubmissionId>("submission_id"),
      .session_id = r.id<SessionId>("session_id"),
      .client_request_id = r.text("client_request_id"),
      .parts = r.text(parts),
      .model_ref = r.opt_text("model_ref"),
      .delivery = r.enum_at<Delivery>(r.index("delivery"), "Delivery", kDeliveryTexts),
      .created_at = r.time("created_at"),
  };
}

std::optional<MailboxRow> find_by_request(sqlite::Connection& conn, const SessionId& session,
                                          std::string_view client_request_id) {
  Query q(conn, select("session_id = :session_id AND client_request_id = :client_request_id"));
  q.bind(":session_id", session.to_string()).bind(":client_request_id", client_request_id);
  if (!q.step()) return std::nullopt;
  return read_mailbox_row(Row(q.stmt()));
}

}  // namespace

std::expected<MailboxRow, StoreError> MailboxStore::enqueue(const SessionId& session_id,
                                                            std::string_view client_request_id, std::string_view parts,
                                                            const std::optional<std::string>& model_ref,
                                                            Delivery delivery) {
  return guard([&] {
    if (auto found = find_by_request(conn_, session_id, client_request_id)) return std::move(*found);
    auto parsed = codec::parse_json(parts);
    if (!parsed) raise(StoreError::json(std::move(parsed.error())));
    // Another process may insert the same request between the lookup and here: ignore the conflict on
    // (session, request) and read back whichever row won.
    Query q(conn_,
            "INSERT INTO mailbox (submission_id, session_id, client_request_id, parts, model_ref, delivery, created_at)"
            " VALUES (:submission_id, :session_id, :client_request_id, :parts, :model_ref, :delivery, :created_at)"
            " ON CONFLICT (session_id, client_request_id) DO NOTHING");
    q.bind(":submission_id", SubmissionId::generate().to_string())
        .bind(":session_id", session_id.to_string())
        .bind(":client_request_id", client_request_id)
        .bind(":parts", parts)
        .bind(":model_ref", model_ref)
        .bind(":delivery", delivery_text(delivery))
        .bind_time(":created_at", clock_.now());
    q.execute();
    auto row = find_by_request(conn_, session_id, client_request_id);
    if (!row) raise(StoreError::not_found("submission", std::string(client_request_id)));
    return std::move(*row);
  });
}

std::expected<std::optional<MailboxRow>, StoreError> MailboxStore::find(const SubmissionId& id) {
  return guard([&]() -> std::optional<MailboxRow> {
    Query q(conn_, select("submission_id = :submission_id"));
    q.bind(":submission_id", id.to_string());
    if (!q.step()) return std::nullopt;
    return read_mailbox_row(Row(q.stmt()));
  });
}

std::expected<MailboxRow, StoreError> MailboxStore::get(const SubmissionId& id) {
  auto found = find(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(StoreError::not_found("submission", id.to_string()));
  return std::move(**found);
}

std::expected<std::vector<MailboxRow>, StoreError> MailboxStore::list(const SessionId& session_id) {
  return guard([&] {
    Query q(conn_, select("session_id = :session_id ORDER BY id"));
    q.bind(":session_id", session_id.to_string());
    std::vector<MailboxRow> rows;
    while (q.step()) rows.push_back(read_mailbox_row(Row(q.stmt())));
    return rows;
  });
}

std::expected<std::vector<SessionId>, StoreError> MailboxStore::sessions_with_pending() {
  return guard([&] {
    Query q(conn_, "SELECT session_id FROM mailbox GROUP BY session_id ORDER BY MIN(id)");
    std::vector<SessionId> ids;
    while (q.step()) ids.push_back(Row(q.stmt()).id_at<SessionId>(0));
    return ids;
  });
}

std::expected<bool, StoreError> MailboxStore::set_delivery(const SubmissionId& id, Delivery delivery) {
  return guard([&] {
    Query q(conn_, "UPDATE mailbox SET delivery = :delivery WHERE submission_id = :submission_id");
    q.bind(":delivery", delivery_text(delivery)).bind(":submission_id", id.to_string());
    return q.execute() == 1;
  });
}

std::expected<bool, StoreError> MailboxStore::remove(const SubmissionId& id) {
  return guard([&] {
    Query q(conn_, "DELETE FROM mailbox WHERE submission_id = :submission_id");
    q.bind(":submission_id", id.to_string());
    return q.execute() == 1;
  });
}

std::expected<StoredEntry, StoreError> MailboxStore::consume(const SubmissionId& id, const NewEntry& first,
                                                             const std::vector<NewEntry>& rest) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    EntryStore entries(conn_, clock_);
    auto stored = must(entries.insert(first, false));
    {
      Query q(conn_, "DELETE FROM mailbox WHERE submission_id = :submission_id");
      q.bind(":submission_id", id.to_string());
      if (q.execute() != 1) raise(StoreError::not_found("submission", id.to_string()));
    }
    for (const auto& e : rest) must(entries.insert(e, false));
    must(tx.commit());
    return stored;
  });
}

std::expected<std::vector<StoredEntry>, StoreError> MailboxStore::consume_all(const std::vector<SubmissionId>& ids,
                                                                              const std::vector<NewEntry>& entries,
                                                                              const objects::ObjectStore& objects) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    must(check_write_fence(conn_));  // also when no entry comes with the rows
    EntryStore store(conn_, clock_);
    std::vector<StoredEntry> stored;
    for (const auto& e : entries) stored.push_back(must(store.append(e, objects)));
    for (const auto& id : ids) {
      Query q(conn_, "DELETE FROM mailbox WHERE submission_id = :submission_id");
      q.bind(":submission_id", id.to_string());
      // Withdrawn, or taken by another turn, since the delivery read it: its text is in the entries.
      if (q.execute() != 1) raise(StoreError::not_found("submission", id.to_string()));
    }
    must(tx.commit());
    return stored;
  });
}

std::expected<bool, StoreError> MailboxStore::give_back(const SessionId& session, const common::TurnId& turn,
                                                        const std::vector<MailboxRow>& rows) {
  return guard([&] {
    auto tx = must(sqlite::Transaction::begin_unless_open(conn_));
    must(check_write_fence(conn_));
    Query done(conn_,
               "SELECT COUNT(*) FROM session_entry WHERE session_id = :session_id AND turn_id = :turn_id"
               " AND kind NOT IN ('user', 'steering', 'task_update', 'skill_load', 'event')");
    done.bind(":session_id", session.to_string()).bind(":turn_id", turn.to_string());
    if (!done.step() || must(done.stmt().int64(0)) != 0) return false;
    Query drop(conn_, "DELETE FROM session_entry WHERE session_id = :session_id AND turn_id = :turn_id");
    drop.bind(":session_id", session.to_string()).bind(":turn_id", turn.to_string());
    drop.execute();
    // Ahead of whatever arrived meanwhile, in their old order: they were waiting first.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      Query q(conn_,
              "INSERT INTO mailbox (id, submission_id, session_id, client_request_id, parts, model_ref, delivery,"
              " created_at) VALUES ((SELECT COALESCE(MIN(id), 1) - 1 FROM mailbox), :submission_id, :session_id,"
              " :client_request_id, :parts, :model_ref, :delivery, :created_at) ON CONFLICT DO NOTHING");
      q.bind(":submission_id", row->submission_id.to_string())
          .bind(":session_id", row->session_id.to_string())
          .bind(":client_request_id", row->client_request_id)
          .bind(":parts", row->parts)
          .bind(":model_ref", row->model_ref)
          .bind(":delivery", delivery_text(row->delivery))
          .bind_time(":created_at", row->created_at);
      q.execute();
    }
    must(tx.commit());
    return true;
  });
}

}  // namespace vantro::store
