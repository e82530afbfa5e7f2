// The process-group rows through the shared handle, and the ledger that writes them.
#include "vantro/state/process_ledger.hpp"
#include "vantro/telemetry/logging.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace vantro::state {
namespace {

constexpr std::string_view kTarget = "vantro::state::db";

class StateProcessLedger final : public common::ProcessLedger {
 public:
  explicit StateProcessLedger(StateDb db) : db_(std::move(db)) {}
  StateProcessLedger(const StateProcessLedger&) = delete;
  StateProcessLedger& operator=(const StateProcessLedger&) = delete;
  ~StateProcessLedger() override {
    const std::vector<std::int64_t> ended = take_ended();
    if (ended.empty()) return;
    if (auto erased = write(ended, nullptr); !erased) {
      telemetry::log(telemetry::Level::warn, kTarget,
                     "cannot remove the process group records of ended commands: " + erased.error().message());
    }
  }

  std::optional<std::int64_t> record(const common::ProcessGroupMark& mark) override {
    std::vector<std::int64_t> ended = take_ended();
    auto id = write(ended, &mark);
    if (id) return *id;
    // Rolled back, they are removed with a later record.
    const std::lock_guard lock(mutex_);
    ended_.insert(ended_.end(), ended.begin(), ended.end());
    telemetry::log(telemetry::Level::warn, kTarget, "cannot record a command's process group: " + id.error().message(),
                   {{"pgid", std::to_string(mark.group)}});
    return std::nullopt;
  }

  // A reaped command's row goes with the next record, or when the ledger goes: a command's end then waits for
  // no commit of its own. One a crash leaves in between names an ended group, which the next start finds
  // gone, as it does every row a crash leaves.
  void erase(std::int64_t key) override {
    const std::lock_guard lock(mutex_);
    ended_.push_back(key);
  }

 private:
  std::vector<std::int64_t> take_ended() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ended_, {});
  }

  // Removes the rows of `ended` and, with a mark, adds its row, in one transaction: the new row's id (0
  // without a mark).
  std::expected<std::int64_t, store::StoreError> write(const std::vector<std::int64_t>& ended,
                                                       const common::ProcessGroupMark* mark) const {
    return db_.with([&](auto& conn, auto& clock) -> std::expected<std::int64_t, store::StoreError> {
      auto tx = store::sqlite::Transaction::begin(conn);
      if (!tx) return std::unexpected(store::StoreError::sqlite(std::move(tx.error())));
      store::ProcessGroupStore groups(conn, clock);
      for (const std::int64_t key : ended) {
        if (auto erased = groups.remove(key); !erased) return std::unexpected(std::move(erased.error()));
      }
      std::int64_t id = 0;
      if (mark != nullptr) {
        auto inserted = groups.insert(*mark);
        if (!inserted) return inserted;
        id = *inserted;
      }
      if (auto committed = tx->commit(); !committed)
        return std::unexpected(store::StoreError::sqlite(std::move(committed.error())));
      return id;
    });
  }

  StateDb db_;
  std::mutex mutex_;
  // Reaped, their rows not yet removed.
  std::vector<std::int64_t> ended_;
};

}  // namespace

std::expected<std::int64_t, store::StoreError> StateDb::process_group_record(
    const common::ProcessGroupMark& mark) const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).insert(mark); });
}

std::expected<bool, store::StoreError> StateDb::process_group_erase(std::int64_t id) const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).remove(id); });
}

std::expected<std::vector<store::ProcessGroupRow>, store::StoreError> StateDb::process_groups() const {
  return with([&](auto& conn, auto& clock) { return store::ProcessGroupStore(conn, clock).list(); });
}

std::shared_ptr<common::ProcessLedger> process_ledger(StateDb db) {
  return std::make_shared<StateProcessLedger>(std::move(db));
}

}  // namespace vantro::state
