#include "vantro/store/write_fence.hpp"

#include "detail.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::store {

using namespace detail;

std::expected<void, StoreError> WriteFence::check(sqlite::Connection& conn) const {
  return guard([&] {
    if (!lost()) {
      Query q(conn, "SELECT 1 FROM session_locks WHERE session_id = :session_id AND holder_id = :holder_id");
      q.bind(":session_id", session_.to_string()).bind(":holder_id", holder_.to_string());
      if (q.step()) return;
      if (!lost_.exchange(true)) {
        telemetry::log(telemetry::Level::warn, "vantro::store",
                       "the session's lock was taken over: the turn stops and stores nothing more",
                       {{"session", session_.to_string()}, {"holder", holder_.to_string()}});
        on_lost_.request_stop();
      }
    }
    raise(StoreError::not_found("session_lock", session_.to_string() + " held by " + holder_.to_string()));
  });
}

std::expected<void, StoreError> check_write_fence(sqlite::Connection& conn) {
  const WriteFence* fence = conn.write_fence();
  if (fence == nullptr) return {};
  return fence->check(conn);
}

}  // namespace vantro::store
