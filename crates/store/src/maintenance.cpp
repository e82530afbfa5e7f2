#include "vantro/store/maintenance.hpp"

#include "detail.hpp"

namespace vantro::store {

using namespace detail;

std::expected<bool, StoreError> MaintenanceStore::claim(std::string_view task, std::chrono::nanoseconds min_interval,
                                                        Timestamp now) {
  return guard([&] {
    // The write lock is taken before the mark is read, so two processes cannot both see an old mark.
    auto tx = must(sqlite::Transaction::begin(conn_, sqlite::Transaction::Kind::immediate));
    std::optional<Timestamp> last;
    {
      Query q(conn_, "SELECT last_run_at FROM maintenance WHERE task = :task");
      q.bind(":task", task);
      if (q.step()) {
        auto text = q.stmt().text(0);
        if (text) last = parse_rfc3339(*text);
      }
    }
    // A mark slightly ahead is another process's claim whose clock was read a moment after ours; only a
    // mark further ahead than the interval is a clock once set wrong, and counts as stale.
    if (last && (*last <= now ? now - *last : *last - now) < min_interval) {
      must(tx.commit());
      return false;
    }
    Query q(conn_,
            "INSERT INTO maintenance (task, last_run_at) VALUES (:task, :now)"
            " ON CONFLICT(task) DO UPDATE SET last_run_at = :now");
    q.bind(":task", task).bind(":now", format_rfc3339(now));
    q.execute();
    must(tx.commit());
    return true;
  });
}

}  // namespace vantro::store
