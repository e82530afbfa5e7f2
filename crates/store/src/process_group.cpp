// Rows of the process groups of running contained children.
#include "vantro/store/process_group.hpp"

#include "detail.hpp"
#include "vantro/common/clock.hpp"

namespace vantro::store {

using namespace detail;

std::expected<std::int64_t, StoreError> ProcessGroupStore::insert(const common::ProcessGroupMark& mark) {
  return guard([&] {
    Query q(conn_,
            "INSERT INTO process_group (pgid, start_ticks, owner_pid, owner_start_ticks, recorded_at)"
            " VALUES (:pgid, :start_ticks, :owner_pid, :owner_start_ticks, :ts) RETURNING id");
    q.bind(":pgid", std::int64_t{mark.group})
        .bind(":start_ticks", static_cast<std::int64_t>(mark.start_ticks))
        .bind(":owner_pid", std::int64_t{mark.owner})
        .bind(":owner_start_ticks", static_cast<std::int64_t>(mark.owner_start_ticks))
        .bind_time(":ts", clock_.now());
    if (!q.step()) raise(StoreError::corrupt("inserting a process group gave no row id"));
    const std::int64_t id = Row(q.stmt()).i64(0);
    // Stepped to its end, the statement is complete.
    (void)q.step();
    return id;
  });
}

std::expected<bool, StoreError> ProcessGroupStore::remove(std::int64_t id) {
  return guard([&] {
    Query q(conn_, "DELETE FROM process_group WHERE id = :id");
    q.bind(":id", id);
    return q.execute() == 1;
  });
}

std::expected<std::vector<ProcessGroupRow>, StoreError> ProcessGroupStore::list() {
  return guard([&] {
    Query q(conn_,
            "SELECT id, pgid, start_ticks, owner_pid, owner_start_ticks, recorded_at FROM process_group ORDER BY id");
    std::vector<ProcessGroupRow> rows;
    while (q.step()) {
      const Row r(q.stmt());
      rows.push_back(ProcessGroupRow{
          .id = r.i64("id"),
          .mark = {static_cast<pid_t>(r.i64("pgid")), static_cast<std::uint64_t>(r.i64("start_ticks")),
                   static_cast<pid_t>(r.i64("owner_pid")), static_cast<std::uint64_t>(r.i64("owner_start_ticks"))},
          .recorded_at = r.time("recorded_at"),
      });
    }
    return rows;
  });
}

}  // namespace vantro::store
