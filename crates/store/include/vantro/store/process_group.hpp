#pragma once
// The process groups of running contained children (common/process_ledger.hpp), written down so that a
// start after a crash can end what is left of them. A row lives from the child's start to its reap.

#include <cstdint>
#include <expected>
#include <vector>

#include "vantro/common/process_ledger.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::common {
class Clock;
}

namespace vantro::store {

namespace sqlite {
class Connection;
}

struct ProcessGroupRow {
  std::int64_t id = 0;
  common::ProcessGroupMark mark;
  Timestamp recorded_at;

  friend bool operator==(const ProcessGroupRow&, const ProcessGroupRow&) = default;
};

class ProcessGroupStore {
 public:
  ProcessGroupStore(sqlite::Connection& conn, const common::Clock& clock) : conn_(conn), clock_(clock) {}

  // The new row's id.
  [[nodiscard]] std::expected<std::int64_t, StoreError> insert(const common::ProcessGroupMark& mark);
  // False when there was no such row.
  [[nodiscard]] std::expected<bool, StoreError> remove(std::int64_t id);
  // Oldest first.
  [[nodiscard]] std::expected<std::vector<ProcessGroupRow>, StoreError> list();

 private:
  sqlite::Connection& conn_;
  const common::Clock& clock_;
};

}  // namespace vantro::store
