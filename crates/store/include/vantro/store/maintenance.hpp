#pragma once

#include <chrono>
#include <expected>
#include <string_view>

#include "vantro/store/error.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::store {

namespace sqlite {
class Connection;
}

// Per-task marks of when background maintenance last started, shared by every process using the file.
class MaintenanceStore {
 public:
  explicit MaintenanceStore(sqlite::Connection& conn) : conn_(conn) {}

  // True when the caller should run `task` now (and the new start is recorded), false when it started less
  // than `min_interval` ago. A mark more than `min_interval` in the future counts as stale, so a clock once set
  // wrong cannot hold the task off until that date; a nearer one is a concurrent claim and holds.
  [[nodiscard]] std::expected<bool, StoreError> claim(std::string_view task, std::chrono::nanoseconds min_interval,
                                                      Timestamp now);

 private:
  sqlite::Connection& conn_;
};

}  // namespace vantro::store
