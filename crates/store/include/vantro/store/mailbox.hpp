#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ids.hpp"
#include "vantro/store/delivery.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}
namespace vantro::objects {
class ObjectStore;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

// One pending submission: accepted input not yet delivered into its session's transcript.
struct MailboxRow {
  common::SubmissionId submission_id;
  common::SessionId session_id;
  std::string client_request_id;
  std::string parts;  // compact JSON text, never looked into
  std::optional<std::string> model_ref;
  Delivery delivery = Delivery::queue;
  Timestamp created_at;

  friend bool operator==(const MailboxRow&, const MailboxRow&) = default;
};

class MailboxStore {
 public:
  MailboxStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // Idempotent on (session, client request id) while the row is pending: a repeat returns the stored row
  // unchanged, also when another process wrote it first.
  [[nodiscard]] std::expected<MailboxRow, StoreError> enqueue(const common::SessionId& session_id,
                                                              std::string_view client_request_id,
                                                              std::string_view parts,
                                                              const std::optional<std::string>& model_ref,
                                                              Delivery delivery);
  [[nodiscard]] std::expected<std::optional<MailboxRow>, StoreError> find(const common::SubmissionId& id);
  [[nodiscard]] std::expected<MailboxRow, StoreError> get(const common::SubmissionId& id);
  // Oldest first.
  [[nodiscard]] std::expected<std::vector<MailboxRow>, StoreError> list(const common::SessionId& session_id);
  // Sessions holding input, the one whose input waited longest first.
  [[nodiscard]] std::expected<std::vector<common::SessionId>, StoreError> sessions_with_pending();
  [[nodiscard]] std::expected<bool, StoreError> set_delivery(const common::SubmissionId& id, Delivery delivery);
  [[nodiscard]] std::expected<bool, StoreError> remove(const common::SubmissionId& id);
  // Appends the entries and deletes the row atomically; joins a caller's transaction.
  [[nodiscard]] std::expected<StoredEntry, StoreError> consume(const common::SubmissionId& id, const NewEntry& first,
                                                               const std::vector<NewEntry>& rest);
  // A turn's input: appends the entries (large data moved into `objects`) and deletes the delivered rows,
  // together or not at all, so a message is never lost between the mailbox and the transcript. A row
  // that is gone fails it with the submission's not-found error and writes nothing, so a withdrawn
  // message never runs. Joins a caller's transaction.
  [[nodiscard]] std::expected<std::vector<StoredEntry>, StoreError> consume_all(
      const std::vector<common::SubmissionId>& ids, const std::vector<NewEntry>& entries,
      const objects::ObjectStore& objects);
  // Takes back what `turn` consumed when it stored nothing but its input and the steering it took before its
  // first round (a turn cancelled before any answer):
  // its entries go and `rows` wait again, ahead of the rows that came since. False, and nothing changed, once
  // the turn stored anything else. Joins a caller's transaction.
  [[nodiscard]] std::expected<bool, StoreError> give_back(const common::SessionId& session, const common::TurnId& turn,
                                                          const std::vector<MailboxRow>& rows);

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
