#pragma once
// What a turn's writes are conditional on: the session's lock row naming the holder that runs the turn. Each
// fenced write reads that row inside its own transaction, so a holder whose lock was taken over while it was
// stopped (past the lock's age) stores nothing more of its turn, and its turn is stopped.

#include <atomic>
#include <expected>
#include <stop_token>

#include "vantro/common/ids.hpp"
#include "vantro/store/error.hpp"

namespace vantro::store {

namespace sqlite {
class Connection;
}

class WriteFence {
 public:
  // `on_lost`: the turn's stop source, asked to stop when a write finds the lock gone.
  WriteFence(common::SessionId session, common::HolderId holder, std::stop_source on_lost)
      : session_(session), holder_(holder), on_lost_(std::move(on_lost)) {}

  const common::SessionId& session() const { return session_; }
  const common::HolderId& holder() const { return holder_; }
  bool lost() const { return lost_.load(std::memory_order_relaxed); }

  // Inside the write's transaction: passes while the lock row names this holder. Once it did not, every later
  // check fails without reading (a lock once taken over never comes back).
  [[nodiscard]] std::expected<void, StoreError> check(sqlite::Connection& conn) const;

 private:
  common::SessionId session_;
  common::HolderId holder_;
  mutable std::stop_source on_lost_;
  mutable std::atomic<bool> lost_{false};
};

// The check of the fence the connection's current user set, if any: the one call every fenced writer makes.
[[nodiscard]] std::expected<void, StoreError> check_write_fence(sqlite::Connection& conn);

}  // namespace vantro::store
