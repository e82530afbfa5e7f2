// The process-group rows through the shared handle, and the ledger that writes them.
#include "vantro/state/process_ledger.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::state {
namespace {

constexpr std::string_view kTarget = "vantro::state::db";

class StateProcessLedger final : public common::ProcessLedger {
 public:
  explicit StateProcessLedger(StateDb db) : db_(std::move(db)) {}

  std::optional<std::int64_t> record(const common::ProcessGroupMark& mark) override {
    auto id = db_.process_group_record(mark);
    if (id) return *id;
    telemetry::log(telemetry::Level::warn, kTarget, "cannot record a command's process group: " + id.error().message(),
                   {{"pgid", std::to_string(mark.group)}});
    return std::nullopt;
  }

  void erase(std::int64_t key) override {
    if (auto erased = db_.process_group_erase(key); !erased) {
      telemetry::log(telemetry::Level::warn, kTarget,
                     "cannot remove a command's process group record: " + erased.error().message(),
                     {{"id", std::to_string(key)}});
    }
  }

 private:
  StateDb db_;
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
